// The program's entry where start-up cannot go on for want of memory, run in a child process (the
// entry ends its process): it says why in one line and ends with status 1. Under the sanitizers a
// limit set before the program starts breaks the sanitizer itself, so the child is this test
// program, which sets its limit once running and then calls the program's entry.
#include "gui/Startup.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"
#include "view3d/Opengllib.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <sys/resource.h>

namespace
{
const char *const WithinData = "--start-within-data-beyond-now";
const char *const FailingWindow = "--start-failing-at-window";

struct Ended {
    int Status = -1;
    bool Crashed = false;
    std::string Said; // standard output and error together
};

Ended RunChild(const QStringList &Arguments)
{
    QProcess child;
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path()); // else Qt warns of its absence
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
    ended.Said = child.readAll().toStdString();
    return ended;
}

TEST(StartupLimit, DataLimitBelowTheNeedEndsWithOneLine)
{
    const Ended e = RunChild({WithinData, QString::number(16 << 20)});
    EXPECT_FALSE(e.Crashed) << e.Said;
    EXPECT_EQ(e.Status, 1) << e.Said;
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
    testsupport::TempDir dir; // the child's program folder: the windows read and write their files there
    testsupport::WriteFile(
        dir.File("SegmentsDefault.txt"),
        testsupport::ReadFile(std::string(ARBOLYX_SOURCE_DIR) + "/app/SegmentsDefault.txt"));
    for (const int window : {0, 1, 13}) {
        SCOPED_TRACE(window);
        const Ended e =
            RunChild({FailingWindow, QString::number(window), QString::fromStdString(dir.Path())});
        EXPECT_FALSE(e.Crashed) << e.Said;
        EXPECT_EQ(e.Status, 1) << e.Said;
        EXPECT_TRUE(line.match(QString::fromStdString(e.Said)).hasMatch()) << e.Said;
    }
}
} // namespace

int RunAsStartupChild(int argc, char **argv)
{
    if (argc < 3)
        return -1;
    const std::string mode = argv[1];
    const long long value = std::atoll(argv[2]);
    int childArgc = 1;
    if (mode == WithinData) {
        // The real entry, under a data limit a little beyond what this process uses now.
        const ProcessMemory now = CurrentProcessMemory();
        if (!now.UsedKnown)
            return 2;
        const rlimit limit{rlim_t(now.DataUsed + value), rlim_t(now.DataUsed + value)};
        if (::setrlimit(RLIMIT_DATA, &limit) != 0)
            return 2;
        InstallView3DSurfaceFormat();
        return RunArbolyx(childArgc, argv);
    }
    if (mode == FailingWindow && argc == 4) {
        platform::SetProgramDir(argv[3]);
        std::atexit([] { std::fputs("the process was torn down\n", stderr); });
        InstallView3DSurfaceFormat();
        return RunArbolyx(childArgc, argv, CurrentStartupRoom(), [value](int window) {
            if (window == value)
                throw std::bad_alloc();
        });
    }
    return -1;
}
