// The program on a real X server: start-up, File > Load Image Stack with the file chooser
// scripted, and a screenshot of the window (written to the build folder) that shows the slice's
// pixels where the 2D view puts them.
#include "gui/Gui.h"
#include "gui/Startup.h"
#include "platform/Dialogs.h"
#include "platform/System.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"

#include "../gui/StackFiles.h"

#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
TEST(RealWindow, LoadsAStackThroughTheFileMenuAndShowsTheSlice)
{
    ARBOLYX_REQUIRE_WINDOW_SYSTEM();
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    platform::SetProgramDir(dir.Path());
    testsupport::WriteFile(
        dir.File("SegmentsDefault.txt"),
        testsupport::ReadFile(std::string(ARBOLYX_SOURCE_DIR) + "/app/SegmentsDefault.txt"));
    const std::string stackFile = MakeStackFile(dir.File("slices.tif"), 64, 48, 4, Pattern);
    std::vector<std::string> titles;
    platform::SetFileChooser([&](const platform::FileDialogRequest &r) {
        titles.push_back(r.Title);
        return stackFile;
    });

    StartupForms forms;
    ASSERT_TRUE(StartArbolyx(forms));
    TMainGUI &w = *MainGUI;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::EventWaitMs));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
    EXPECT_EQ(w.windowTitle().toStdString(), "Arbolyx V1.6.3");

    // File > Load Image Stack, with the mouse.
    QMenuBar *bar = w.QMainWindow::menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(w.File1->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.File1->isVisible(); }, testsupport::EventWaitMs));
    QTest::mouseClick(w.File1, Qt::LeftButton, {}, w.File1->actionGeometry(w.LoadStack1).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Stacks->Count() == 1; }, testsupport::EventWaitMs));
    EXPECT_EQ(titles, std::vector<std::string>{"Please select first image in desired stack..."});
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 4);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
    QTest::qWait(200);

    QPixmap shot = w.screen()->grabWindow(w.winId());
    ASSERT_FALSE(shot.isNull());
    QImage picture = shot.toImage();
    picture.save(QString(ARBOLYX_BINARY_DIR) + "/tests/app/main-window.png");
    const qreal ratio = shot.devicePixelRatio();
    int checked = 0;
    for (int y = 0; y < 48; y += 7) {
        for (int x = 0; x < 64; x += 9) {
            QPoint s = w.View->ImageToScreenPoint(x + 0.5f, y + 0.5f);
            QPoint p = w.Image->mapTo(&w, s) * ratio;
            ASSERT_TRUE(picture.rect().contains(p)) << x << "," << y;
            QRgb c = picture.pixel(p);
            const int grey = Pattern(x, y, 0);
            EXPECT_EQ(qRed(c), grey) << x << "," << y;
            EXPECT_EQ(qGreen(c), grey) << x << "," << y;
            EXPECT_EQ(qBlue(c), grey) << x << "," << y;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 8 * 7);

    // Closing asks, and the answer Yes ends the program.
    bool ended = false;
    QObject::connect(&w, &TMainGUI::MainFormClosed, [&] { ended = true; });
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(ended);
    EXPECT_EQ(messages.Texts.back(),
              "Are you sure you wish to exit Arbolyx?  Any unsaved data will be lost.");
    DestroyStartupForms(forms);
    platform::SetFileChooser(nullptr);
    platform::SetProgramDir("");
}
} // namespace

// The application's own count and list of arguments, which a test may change to start as if
// from a command line (the application reads them each time it is asked).
int *AppArgc = nullptr;
char **AppArgv = nullptr;

// The start-up tests' child processes: this program run as the program itself (see
// StartupLimitTest.cpp); -1 when not started as one.
int RunAsStartupChild(int argc, char **argv);

int main(int argc, char **argv)
{
    if (const int status = RunAsStartupChild(argc, argv); status >= 0)
        return status;
    testsupport::PrepareGLDriver();
    ArbolyxApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    AppArgc = &argc;
    AppArgv = argv;
    return RUN_ALL_TESTS();
}
