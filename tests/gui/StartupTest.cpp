// Start-up: the fourteen windows in their order, and a failed construction that ends cleanly.
#include "gui/Startup.h"
#include "GuiFixture.h"
#include "gui/Startupforms.h"

#include <QMainWindow>
#include <QRegularExpression>

#include <cstdlib>
#include <map>
#include <new>

namespace
{
using Startup = GuiFixture;

std::vector<std::string> OpenGLMissingMessages()
{
    return {
        "OpenGL Initialisation Error: render context is NULL",
        "OpenGL Initialisation Error: 3D Window could not be opened successfully\n\nThe problem here rests "
        "with the sorry heap of transistors in front of you, not the application: try updating your OpenGL "
        "drivers."};
}

TEST_F(Startup, CreatesTheFourteenWindowsInOrder)
{
    std::vector<int> order;
    StartupForms forms;
    ASSERT_TRUE(CreateStartupForms(forms, [&](int i) { order.push_back(i); }));
    EXPECT_EQ(order.size(), 14u);
    std::vector<std::string> names;
    for (auto &w : forms.Windows)
        names.push_back(w->objectName().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"MainGUI", "ThreeDGUI", "AboutBoxWindow", "frmCustomGraph",
                                               "frmGraph", "frmGraphQuery", "frmOptions", "frmSetupQuery",
                                               "frmStatTest", "frmProgressDialog", "LoadOptionsGUI",
                                               "StatsGUI", "TreeScaleDialog", "frmStackWindow"}));
    EXPECT_EQ(forms.Windows[0].get(), MainGUI);
    EXPECT_EQ(forms.Windows[1].get(), ThreeDGUI);
    EXPECT_EQ(forms.Windows[9].get(), frmProgressDialog);
    EXPECT_EQ(forms.Windows[13].get(), frmStackWindow);
    EXPECT_GE(platform::InitialisationStage.load(), 13);
    for (auto &w : forms.Windows)
        EXPECT_FALSE(w->isVisible());
    // The offscreen platform has no OpenGL: the 3D window says so and switches itself off, and
    // start-up goes on.
    EXPECT_EQ(messages.Texts, OpenGLMissingMessages());
    EXPECT_FALSE(MainGUI->View3DUsable);
    DestroyStartupForms(forms);
    EXPECT_EQ(MainGUI, nullptr);
    EXPECT_EQ(frmStackWindow, nullptr);
}

TEST_F(Startup, FailedConstructionReportsTheStageAndEnds)
{
    struct Case {
        int FailingWindow;
        const char *Stage;
    };
    for (Case c : {Case{13, "13"}, Case{0, "0"}, Case{5, "13"}}) {
        SCOPED_TRACE(c.FailingWindow);
        messages.Texts.clear();
        StartupForms forms;
        bool ok = CreateStartupForms(forms, [&](int i) {
            if (i == c.FailingWindow)
                throw platform::Exception("no more windows");
        });
        EXPECT_FALSE(ok);
        if (c.FailingWindow > 1) {
            // The 3D window, built before the failure, found no OpenGL on the offscreen platform.
            ASSERT_GE(messages.Texts.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(messages.Texts.begin(), messages.Texts.begin() + 2),
                      OpenGLMissingMessages());
            messages.Texts.erase(messages.Texts.begin(), messages.Texts.begin() + 2);
        }
        ASSERT_EQ(messages.Texts.size(), 2u);
        EXPECT_EQ(messages.Texts[0], std::string("Error during initialisation - initialisation stage is ") +
                                         c.Stage + ".  Please report this error to the developer.");
        EXPECT_EQ(messages.Texts[1], "no more windows");
        // Nothing half-built stays behind.
        EXPECT_TRUE(forms.Windows.empty());
        EXPECT_EQ(MainGUI, nullptr);
        EXPECT_EQ(ThreeDGUI, nullptr);
    }
}

// Without memory for the windows there is none for a message box either (it would fail in turn
// and end the program): start-up ends with one line on standard error naming the cause, and the
// program with a failure status.
TEST_F(Startup, NoMemoryForTheWindowsEndsWithOneLine)
{
    struct NoMemoryForBoxes : testsupport::RecordingMessages {
        void ShowMessage(const std::string &text) override
        {
            RecordingMessages::ShowMessage(text);
            throw std::bad_alloc();
        }
        int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons) override
        {
            RecordingMessages::MessageDlg(text, type, buttons);
            throw std::bad_alloc();
        }
    } boxes;
    StartupForms forms;
    bool started = true;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(started = CreateStartupForms(forms, [](int i) {
                        if (i == 0)
                            throw std::bad_alloc();
                    }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
    EXPECT_EQ(said, "Arbolyx could not start: this machine could not give the memory to make its windows "
                    "(initialisation stage 0)\n");
    EXPECT_TRUE(forms.Windows.empty());
    EXPECT_EQ(MainGUI, nullptr);
}

// Start-up is refused, in one line naming the limit and the need, where the process's limits leave
// less than it needs beyond what it uses already; the need grows with the processors, up to the
// threads the OpenGL driver and Qt's thread pool make at most.
TEST(StartupRoomTest, RefusedWhereTheLimitsLeaveLessThanTheNeed)
{
    constexpr std::int64_t MB = 1 << 20, GB = std::int64_t(1) << 30;
    struct Case {
        std::int64_t AddressLimit, DataLimit, AddressUsed;
        int Processors;
        const char *Refused; // the limit named, or nullptr
    };
    const Case cases[] = {
        {-1, -1, 100 * MB, 8, nullptr},
        {64 * GB, 64 * GB, 100 * MB, 8, nullptr},
        {1 * GB, -1, 100 * MB, 8, "address-space limit (RLIMIT_AS) of 1024 MB"},
        {-1, 64 * MB, 100 * MB, 2, "data-size limit (RLIMIT_DATA) of 64 MB"},
        {1536 * MB, -1, 100 * MB, 1, nullptr},
        {1536 * MB, -1, 100 * MB, 64, "address-space limit (RLIMIT_AS) of 1536 MB"},
        // The threads stop growing with the processors: 6 GB start a machine of 64.
        {6 * GB, -1, 100 * MB, 64, nullptr},
        // What the process uses already (a sanitizer's shadow memory, say) leaves that much less.
        {3 * GB, -1, 0, 2, nullptr},
        {3 * GB, -1, 2560 * MB, 2, "address-space limit (RLIMIT_AS) of 3072 MB"},
    };
    const QRegularExpression line(
        "^Arbolyx could not start: its (.+) is less than the (\\d+) MB it needs to start "
        "on (\\d+) processors?\\n$");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.AddressLimit << " " << c.DataLimit << " " << c.Processors);
        StartupRoom room;
        room.Memory.AddressLimit = c.AddressLimit;
        room.Memory.DataLimit = c.DataLimit;
        room.Memory.AddressUsed = c.AddressUsed;
        room.Memory.DataUsed = 10 * MB;
        room.Memory.UsedKnown = true;
        room.Processors = c.Processors;
        const std::string said = StartupRefusal(room);
        if (!c.Refused) {
            EXPECT_EQ(said, "");
            continue;
        }
        const auto match = line.match(QString::fromStdString(said));
        ASSERT_TRUE(match.hasMatch()) << said;
        EXPECT_EQ(match.captured(1).toStdString(), c.Refused);
        EXPECT_EQ(match.captured(3).toInt(), c.Processors);
    }
}

// The figure a refusal names starts, and 1 MB less is refused naming it: the need beyond what the
// process uses (100 MB of address space, 10 MB of data, or a little more), measured on a release
// build drawing through the software OpenGL driver.
TEST(StartupRoomTest, TheFigureNamedIsTheLeastLimitAccepted)
{
    constexpr std::int64_t MB = 1 << 20;
    struct Case {
        bool Address; // else data
        int Processors, RenderingThreadsAsked;
        std::int64_t Figure; // MB, with exactly 100 MB and 10 MB used
    };
    const Case cases[] = {
        {true, 1, -1, 684},
        {true, 2, -1, 1044},
        {true, 8, -1, 2340},
        {false, 1, -1, 75},
        {false, 2, -1, 120},
        {false, 8, -1, 282},
        // The driver's threads stop at 32 and Qt's painting threads at 12.
        {true, 64, -1, 6084},
        {true, 32, -1, 6084},
        {false, 64, -1, 750},
        // The driver told to make 16 rendering threads on one processor (LP_NUM_THREADS).
        {true, 1, 16, 2988},
        {false, 1, 16, 363},
    };
    const QRegularExpression line(
        "^Arbolyx could not start: its (.+) of (\\d+) MB is less than the (\\d+) MB it needs to start "
        "on (\\d+) processors?\\n$");
    for (const Case &c : cases) {
        // Used exactly whole megabytes, the need is the figure to the byte; a byte more used, the
        // figure named is the next megabyte up.
        for (const std::int64_t extra : {std::int64_t(0), std::int64_t(1)}) {
            SCOPED_TRACE(testing::Message() << (c.Address ? "address " : "data ") << c.Processors
                                            << " processors, " << c.RenderingThreadsAsked
                                            << " rendering threads asked, " << extra << " byte more used");
            const std::int64_t figure = c.Figure + extra;
            StartupRoom room;
            room.Memory.AddressUsed = 100 * MB + extra;
            room.Memory.DataUsed = 10 * MB + extra;
            room.Memory.UsedKnown = true;
            room.Processors = c.Processors;
            room.RenderingThreadsAsked = c.RenderingThreadsAsked;
            std::int64_t &limit = c.Address ? room.Memory.AddressLimit : room.Memory.DataLimit;
            limit = figure * MB;
            EXPECT_EQ(StartupRefusal(room), "");
            limit = (figure - 1) * MB;
            const std::string said = StartupRefusal(room);
            const auto match = line.match(QString::fromStdString(said));
            ASSERT_TRUE(match.hasMatch()) << said;
            EXPECT_EQ(match.captured(1).toStdString(),
                      c.Address ? "address-space limit (RLIMIT_AS)" : "data-size limit (RLIMIT_DATA)");
            EXPECT_EQ(match.captured(2).toLongLong(), figure - 1);
            EXPECT_EQ(match.captured(3).toLongLong(), figure);
            EXPECT_EQ(match.captured(4).toInt(), c.Processors);
        }
    }
}

// The rendering threads the OpenGL driver is told to make (LP_NUM_THREADS), as start-up measures
// them: a whole number of 0 or more, else not told. Beyond 32 the driver makes 32, and the need
// named stops growing there.
TEST(StartupRoomTest, TheRenderingThreadsAskedAreReadAsTheDriverReadsThem)
{
    const char *const kept = std::getenv("LP_NUM_THREADS");
    const std::string keptValue = kept ? kept : "";
    const struct {
        const char *Value; // nullptr: not set
        int Asked;
    } rows[] = {{"0", 0},   {"16", 16}, {"31", 31}, {"32", 32}, {"64", 64},
                {"-1", -1}, {"4x", -1}, {"", -1},   {" 4", -1}, {nullptr, -1}};
    // The address-space need the refusal names, in MB.
    auto need = [](StartupRoom room) {
        room.Memory.AddressLimit = 0;
        const auto match =
            QRegularExpression("less than the (\\d+) MB").match(QString::fromStdString(StartupRefusal(room)));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    };
    std::map<int, long long> needs;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Value ? std::string("\"") + row.Value + "\"" : std::string("not set"));
        if (row.Value)
            ::setenv("LP_NUM_THREADS", row.Value, 1);
        else
            ::unsetenv("LP_NUM_THREADS");
        const StartupRoom room = CurrentStartupRoom();
        EXPECT_EQ(room.RenderingThreadsAsked, row.Asked);
        needs[row.Asked] = need(room);
    }
    if (kept)
        ::setenv("LP_NUM_THREADS", keptValue.c_str(), 1);
    else
        ::unsetenv("LP_NUM_THREADS");
    EXPECT_LT(needs[0], needs[16]);
    EXPECT_LT(needs[16], needs[31]);
    EXPECT_LT(needs[31], needs[32]);
    EXPECT_EQ(needs[32], needs[64]);
}
} // namespace
