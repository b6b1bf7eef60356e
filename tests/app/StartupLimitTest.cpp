// The program's entry under memory limits, run in a child process (the entry ends its process):
// short of what start-up needs it says why in one line and ends with status 1; given the figure
// that line names, it starts. Under the sanitizers a limit set before the program starts breaks
// the sanitizer itself, so the child is this test program, which sets its limit once running and
// then calls the program's entry. The child's boxes are answered by a user of its own, so that a
// box (the 3D window's where there is no OpenGL) never stops it. A save beyond the file-size limit
// is run the same way: the program started, a save under a small limit.
#include "gui/Gui.h"
#include "gui/Startup.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/System.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"
#include "view3d/Opengllib.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace
{
const char *const WithinData = "--start-within-data-beyond-now";
const char *const FailingWindow = "--start-failing-at-window";
const char *const UnderLimit = "--start-under-limit";
const char *const SavingBeyondFileSize = "--start-saving-beyond-file-size";

struct Ended {
    int Status = -1;
    bool Crashed = false;
    std::string Said;               // standard output and error together, less the boxes and Qt's log
    std::vector<std::string> Boxes; // the message boxes the child showed, in order
    std::string QtLog;              // Qt's own warnings (a platform without some feature, say)
};

// The child's user: each box goes to standard error as one line "box: <text>" (line breaks as
// "\n") and is answered with the first of Yes, OK, Cancel and No it offers.
class AnsweringUser : public platform::MessageService
{
public:
    void ShowMessage(const std::string &text) override { Say(text); }
    int MessageDlg(const std::string &text, TMsgDlgType, unsigned buttons) override
    {
        Say(text);
        const std::pair<unsigned, int> answers[] = {
            {mbYes, mrYes}, {mbOK, mrOk}, {mbCancel, mrCancel}, {mbNo, mrNo}};
        for (const auto &[button, result] : answers)
            if (buttons & button)
                return result;
        return mrNone;
    }

private:
    static void Say(const std::string &text)
    {
        std::string line = "box: ";
        for (char c : text)
            line += c == '\n' ? std::string("\\n") : std::string(1, c);
        line += '\n';
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
};

// Extra: variables of the child's environment beyond this process's.
Ended RunChild(const QStringList &Arguments, const std::vector<std::pair<QString, QString>> &Extra = {})
{
    QProcess child;
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path()); // else Qt warns of its absence
    for (const auto &[name, value] : Extra)
        env.insert(name, value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), Arguments);
    Ended ended;
    // A backstop far beyond a normal run: a child that hangs is killed and the test fails.
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        ended.Said = "(killed: never ended) " + child.readAll().toStdString();
        return ended;
    }
    ended.Crashed = child.exitStatus() == QProcess::CrashExit;
    ended.Status = child.exitCode();
    for (const QString &line : QString::fromStdString(child.readAll().toStdString()).split('\n')) {
        if (line.startsWith("box: "))
            ended.Boxes.push_back(line.mid(5).replace("\\n", "\n").toStdString());
        else if (line.startsWith("qt: "))
            ended.QtLog += line.mid(4).toStdString() + "\n";
        else if (!line.isEmpty())
            ended.Said += line.toStdString() + "\n";
    }
    return ended;
}

// What the program shows, once, where it cannot make an OpenGL context.
const std::vector<std::string> &OpenGLMissingBoxes()
{
    static const std::vector<std::string> boxes = {
        "OpenGL Initialisation Error: render context is NULL",
        "OpenGL Initialisation Error: 3D Window could not be opened successfully\n\nThe problem here rests "
        "with the sorry heap of transistors in front of you, not the application: try updating your OpenGL "
        "drivers."};
    return boxes;
}

// The boxes of a start-up that built the 3D window: none where OpenGL works, else the 3D window's
// two, once; then those Later says.
void ExpectOnlyTheOpenGLBoxes(const Ended &e, const std::vector<std::string> &Later = {})
{
    ASSERT_GE(e.Boxes.size(), Later.size());
    EXPECT_EQ(std::vector<std::string>(e.Boxes.end() - Later.size(), e.Boxes.end()), Later);
    const std::vector<std::string> boxes(e.Boxes.begin(), e.Boxes.end() - Later.size());
    const bool xcb = QGuiApplication::platformName() == "xcb";
    if (xcb && testsupport::GLRequired()) {
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else if (!xcb || !boxes.empty()) {
        EXPECT_EQ(boxes, OpenGLMissingBoxes());
    }
}

// A folder for the child's program files (the windows read and write theirs there).
struct ProgramDir : testsupport::TempDir {
    ProgramDir()
    {
        testsupport::WriteFile(
            File("SegmentsDefault.txt"),
            testsupport::ReadFile(std::string(ARBOLYX_SOURCE_DIR) + "/app/SegmentsDefault.txt"));
    }
};

int ProcessorsHere()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

bool SanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

TEST(StartupLimit, DataLimitBelowTheNeedEndsWithOneLine)
{
    const Ended e = RunChild({WithinData, QString::number(16 << 20)});
    EXPECT_FALSE(e.Crashed) << e.Said;
    EXPECT_EQ(e.Status, 1) << e.Said;
    EXPECT_TRUE(e.Boxes.empty()) << e.Boxes.front();
    const QRegularExpression line("^Arbolyx could not start: its data-size limit \\(RLIMIT_DATA\\) of (\\d+) "
                                  "MB is less than the (\\d+) MB "
                                  "it needs to start on \\d+ processors?\\n$");
    const auto match = line.match(QString::fromStdString(e.Said));
    ASSERT_TRUE(match.hasMatch()) << e.Said;
    EXPECT_LT(match.captured(1).toLongLong(), match.captured(2).toLongLong());
}

// Without memory for a window, nothing of the user's exists yet and Qt's clean-up is not safe: the
// process ends at once (its teardown, which says so, never runs), with one line and status 1.
TEST(StartupLimit, NoMemoryForAWindowEndsAtOnceWithOneLine)
{
    const QRegularExpression line(
        "^Arbolyx could not start: this machine could not give the memory to make its "
        "windows \\(initialisation stage \\d+\\)\\n$");
    // The first window, the 3D window (after the main window), the last.
    ProgramDir dir;
    for (const int window : {0, 1, 13}) {
        SCOPED_TRACE(window);
        const Ended e =
            RunChild({FailingWindow, QString::number(window), QString::fromStdString(dir.Path())});
        EXPECT_FALSE(e.Crashed) << e.Said;
        EXPECT_EQ(e.Status, 1) << e.Said;
        EXPECT_TRUE(line.match(QString::fromStdString(e.Said)).hasMatch()) << e.Said;
        if (window <= 1)
            EXPECT_TRUE(e.Boxes.empty()) << e.Boxes.front();
        else
            ExpectOnlyTheOpenGLBoxes(e);
    }
}

// The figure the refusal names is what start-up needs: under that limit the program starts, shows
// its main window and ends when the user closes it; 1 MB less, it is refused with the one line.
struct LimitRow {
    const char *Kind; // "address" or "data"
    int Processors;
    const char *RenderingThreads = nullptr; // LP_NUM_THREADS, when the driver is told
};
void PrintTo(const LimitRow &Row, std::ostream *Out)
{
    *Out << Row.Kind << " limit on " << Row.Processors << " processors";
    if (Row.RenderingThreads)
        *Out << " with LP_NUM_THREADS=" << Row.RenderingThreads;
}
class StartupUnderLimit : public testing::TestWithParam<LimitRow>
{
};

TEST_P(StartupUnderLimit, TheNamedFigureStartsAndOneMegabyteLessIsRefused)
{
    const LimitRow row = GetParam();
    if (ProcessorsHere() < row.Processors)
        GTEST_SKIP() << "this process may run on " << ProcessorsHere() << " processors only, not "
                     << row.Processors;
    ProgramDir dir;
    const QStringList arguments = {UnderLimit, row.Kind, QString::number(row.Processors),
                                   QString::fromStdString(dir.Path())};
    std::vector<std::pair<QString, QString>> env;
    if (row.RenderingThreads)
        env.emplace_back("LP_NUM_THREADS", row.RenderingThreads);

    const Ended refused = RunChild(arguments + QStringList{"-1"}, env);
    EXPECT_FALSE(refused.Crashed) << refused.Said;
    EXPECT_EQ(refused.Status, 1) << refused.Said;
    EXPECT_TRUE(refused.Boxes.empty()) << refused.Boxes.front();
    const QRegularExpression line(
        QString("^Arbolyx could not start: its %1 of (\\d+) MB is less than the (\\d+) MB it needs to "
                "start on %2 processors?\\n$")
            .arg(QRegularExpression::escape(std::string(row.Kind) == "address"
                                                ? "address-space limit (RLIMIT_AS)"
                                                : "data-size limit (RLIMIT_DATA)"))
            .arg(row.Processors));
    const auto match = line.match(QString::fromStdString(refused.Said));
    ASSERT_TRUE(match.hasMatch()) << refused.Said;
    EXPECT_EQ(match.captured(1).toLongLong() + 1, match.captured(2).toLongLong());

    if (SanitizedBuild() && std::string(row.Kind) == "data")
        GTEST_SKIP() << "the sanitizers' own data for every thread and allocation comes on top of what "
                        "the program needs: it starts under the figure in a build without them";
    const Ended started = RunChild(arguments + QStringList{"0"}, env);
    EXPECT_FALSE(started.Crashed) << started.Said;
    EXPECT_EQ(started.Status, 0) << started.Said << started.QtLog;
    EXPECT_EQ(started.Said, "");
    ExpectOnlyTheOpenGLBoxes(started,
                             {"Are you sure you wish to exit Arbolyx?  Any unsaved data will be lost."});
}

INSTANTIATE_TEST_SUITE_P(Rows, StartupUnderLimit,
                         testing::Values(LimitRow{"address", 1}, LimitRow{"address", 2},
                                         LimitRow{"address", 8}, LimitRow{"data", 1}, LimitRow{"data", 2},
                                         LimitRow{"data", 8},
                                         // Asked for 64 rendering threads, the driver makes 32.
                                         LimitRow{"address", 2, "64"}),
                         [](const testing::TestParamInfo<LimitRow> &info) {
                             return std::string(info.param.Kind) + "On" +
                                    std::to_string(info.param.Processors) +
                                    (info.param.RenderingThreads
                                         ? std::string("Asking") + info.param.RenderingThreads
                                         : std::string());
                         });

// In the child: keeps this process (and the threads it makes) to the first Count processors it may
// run on.
bool KeepToProcessors(int Count)
{
    cpu_set_t now, chosen;
    CPU_ZERO(&now);
    CPU_ZERO(&chosen);
    if (::sched_getaffinity(0, sizeof now, &now) != 0 || CPU_COUNT(&now) < Count)
        return false;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < Count; ++cpu)
        if (CPU_ISSET(cpu, &now)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

// In the child, once the message loop runs: the main window shown and painted, the user closes it
// (and answers Yes to the question), which ends the program.
void CloseOnceShown()
{
    if (!MainGUI || !QTest::qWaitForWindowExposed(MainGUI, testsupport::EventWaitMs)) {
        std::fputs("the main window was never shown\n", stderr);
        std::fflush(stderr);
        std::_Exit(3);
    }
    QTest::qWait(200); // a few rounds of painting, which Qt's thread pool helps with
    MainGUI->close();
}

// Before each window of the child's start-up: the child's user takes the boxes; Failing (if any)
// has no memory for its window.
std::function<void(int)> ChildStartup(int Failing, bool CloseWhenShown)
{
    return [Failing, CloseWhenShown](int window) {
        if (window == 0) {
            static AnsweringUser user;
            platform::SetMessageService(&user);
            if (CloseWhenShown)
                QTimer::singleShot(0, qApp, CloseOnceShown);
        }
        if (window == Failing)
            throw std::bad_alloc();
    };
}

// The figure in MB that a refusal line names as the need, -1 without one.
long long NamedNeed(const std::string &Refusal)
{
    const auto match = QRegularExpression("less than the (\\d+) MB").match(QString::fromStdString(Refusal));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}
// In the child, once the main window shows the tree named on the command line: under a file-size
// limit below the file's size the user saves the tree over its file, answering Yes to replace it,
// and closes the program.
void SaveBeyondFileSizeLimit(const std::string &File)
{
    if (!MainGUI || !QTest::qWaitForWindowExposed(MainGUI, testsupport::EventWaitMs) || !MainGUI->Tree() ||
        MainGUI->Tree()->NodeCount() != 3) {
        std::fputs("the main window never showed the tree\n", stderr);
        std::fflush(stderr);
        std::_Exit(3);
    }
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::_Exit(2);
    platform::SetFileChooser([File](const platform::FileDialogRequest &) { return File; });
    MainGUI->SaveSWCFile1Click();
    MainGUI->close();
}

const char *const TreeText = "1 1 0 0 0 4 -1\n2 3 0 20 0 1 1\n3 3 15 30 0 1 2\n";
} // namespace

// A save the file-size limit (ulimit -f) cuts short is a failed save like any other: the program
// shows why, keeps the old file and goes on, instead of being ended by the signal with every
// unsaved change.
TEST(FileSizeLimit, ASaveBeyondItFailsWithAMessageAndTheProgramGoesOn)
{
    ProgramDir dir;
    const std::string file = dir.File("neuron.swc");
    testsupport::WriteFile(file, TreeText);
    const Ended e = RunChild({SavingBeyondFileSize, QString::fromStdString(dir.Path())});
    EXPECT_FALSE(e.Crashed) << "ended by signal " << e.Status << " " << e.Said;
    EXPECT_EQ(e.Status, 0) << e.Said;
    EXPECT_EQ(e.Said, "");
    ExpectOnlyTheOpenGLBoxes(e,
                             {"The morphology file neuron.swc already exists - do you want to overwrite it?",
                              "Error: morphology file could not be saved.  " + file +
                                  ": the file cannot be written (File too large)",
                              "Are you sure you wish to exit Arbolyx?  Any unsaved data will be lost."});
    EXPECT_EQ(testsupport::ReadFile(file), TreeText);
}

int RunAsStartupChild(int argc, char **argv)
{
    if (argc < 3 || std::string(argv[1]).rfind("--start-", 0) != 0)
        return -1;
    const std::string mode = argv[1];
    // Qt's own log lines, marked, so that they are told from the program's.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        std::fputs(("qt: " + QString(text).replace('\n', ' ').toStdString() + "\n").c_str(), stderr);
        std::fflush(stderr);
    });
    int childArgc = 1;
    if (mode == WithinData) {
        // The real entry, under a data limit a little beyond what this process uses now.
        const ProcessMemory now = CurrentProcessMemory();
        if (!now.UsedKnown)
            return 2;
        const long long beyond = std::atoll(argv[2]);
        const rlimit limit{rlim_t(now.DataUsed + beyond), rlim_t(now.DataUsed + beyond)};
        if (::setrlimit(RLIMIT_DATA, &limit) != 0)
            return 2;
        InstallView3DSurfaceFormat();
        return RunArbolyx(childArgc, argv);
    }
    if (mode == FailingWindow && argc == 4) {
        platform::SetProgramDir(argv[3]);
        std::atexit([] { std::fputs("the process was torn down\n", stderr); });
        InstallView3DSurfaceFormat();
        return RunArbolyx(childArgc, argv, CurrentStartupRoom(), ChildStartup(std::atoi(argv[2]), false));
    }
    if (mode == SavingBeyondFileSize && argc == 3) {
        // The real entry, started with the tree's file named on its command line.
        platform::SetProgramDir(argv[2]);
        static std::string file = std::string(argv[2]) + "/neuron.swc";
        static char *childArgv[] = {argv[0], file.data(), nullptr};
        static int twoArguments = 2;
        InstallView3DSurfaceFormat();
        return RunArbolyx(twoArguments, childArgv, CurrentStartupRoom(), [](int window) {
            if (window == 0) {
                static AnsweringUser user;
                platform::SetMessageService(&user);
                QTimer::singleShot(0, qApp, [] { SaveBeyondFileSizeLimit(file); });
            }
        });
    }
    if (mode == UnderLimit && argc == 6) {
        // On the processors given, under a limit of the figure the refusal names for this process
        // now and the MB given beyond it.
        const bool address = std::string(argv[2]) == "address";
        if (!KeepToProcessors(std::atoi(argv[3])))
            return 2;
        platform::SetProgramDir(argv[4]);
        InstallView3DSurfaceFormat();
        StartupRoom room = CurrentStartupRoom();
        std::int64_t &limit = address ? room.Memory.AddressLimit : room.Memory.DataLimit;
        limit = 0;
        const long long need = NamedNeed(StartupRefusal(room));
        if (need <= 0)
            return 2;
        limit = (need + std::atoll(argv[5])) << 20;
        const rlimit r{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(address ? RLIMIT_AS : RLIMIT_DATA, &r) != 0)
            return 2;
        return RunArbolyx(childArgc, argv, room, ChildStartup(-1, true));
    }
    return -1;
}
