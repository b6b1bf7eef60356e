// The program started with a reconstruction named on its command line, on a real X server: the
// main window opens the file when it is first shown.
#include "gui/Gui.h"
#include "gui/Startup.h"
#include "platform/System.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

extern int *AppArgc;
extern char **AppArgv;

namespace
{
// The name is taken as the bytes given: one from an older system in Latin-1 (no UTF-8) opens too.
TEST(RealWindow, OpensTheCommandLineFileAtFirstShow)
{
    ARBOLYX_REQUIRE_WINDOW_SYSTEM();
    ASSERT_TRUE(AppArgc && AppArgv && *AppArgc >= 1);
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    platform::SetProgramDir(dir.Path());
    testsupport::WriteFile(
        dir.File("SegmentsDefault.txt"),
        testsupport::ReadFile(std::string(ARBOLYX_SOURCE_DIR) + "/app/SegmentsDefault.txt"));
    for (const std::string stem : {"neuron", "Zellk\xf6rper"}) {
        SCOPED_TRACE(testing::PrintToString(stem));
        messages.Texts.clear();
        testsupport::WriteFile(dir.File(stem + ".SWC"), "1 1 0 0 0 4 -1\n2 3 0 20 0 1 1\n3 3 15 30 0 1 2\n");

        // As if started as "Arbolyx <dir>/<stem>.SWC".
        std::string file = dir.File(stem + ".SWC");
        const int savedArgc = *AppArgc;
        char *savedArg = AppArgv[1];
        AppArgv[1] = file.data();
        *AppArgc = 2;

        StartupForms forms;
        const bool started = StartArbolyx(forms);
        *AppArgc = savedArgc;
        AppArgv[1] = savedArg;
        ASSERT_TRUE(started);
        TMainGUI &w = *MainGUI;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::EventWaitMs));
        ASSERT_TRUE(w.Tree());
        EXPECT_EQ(w.Tree()->NodeCount(), 3);
        EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
        EXPECT_EQ(w.SaveFileName, dir.File(stem + ".swc"));
        EXPECT_TRUE(w.ShowTree->isChecked());

        // A second show opens nothing again.
        w.Tree()->Clear();
        w.hide();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::EventWaitMs));
        EXPECT_EQ(w.Tree()->NodeCount(), 0);

        messages.Answers = {mrYes};
        w.close();
        DestroyStartupForms(forms);
    }
    platform::SetProgramDir("");
}
} // namespace
