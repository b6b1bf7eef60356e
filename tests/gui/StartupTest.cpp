// Start-up: the fourteen windows in their order, and a failed construction that ends cleanly.
#include "gui/Startup.h"
#include "GuiFixture.h"
#include "gui/Startupforms.h"

#include <QMainWindow>
#include <QRegularExpression>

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
// less than it needs beyond what it uses already; the need grows with the processors.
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
} // namespace
