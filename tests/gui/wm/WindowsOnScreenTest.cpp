// On a laptop screen under a window manager every window of the program opens with its whole
// frame, title bar included, inside the screen's available area: the frame is the one the window
// manager drew, as the X server has it, wherever the program and the window manager put it.
#include "gui/Startup.h"
#include "gui/Startupforms.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/wm/WindowManager.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/HangLimit.h"

#include <QScreen>

#include <algorithm>

namespace
{
using WindowsOnTheScreen = GuiFixture;

// Whether Window, shown, has a frame from the window manager and the frame lies inside the
// available area (the window may still be moved there once the window manager has framed it).
testing::AssertionResult OpensWhole(QWidget *Window)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QRect frame;
    const bool inside = QTest::qWaitFor(
        [&] {
            frame = testsupport::FrameOnServer(Window->winId());
            return frame.height() > Window->height() && area.contains(frame);
        },
        3000);
    if (inside)
        return testing::AssertionSuccess();
    auto text = [](const QRect &r) {
        return std::to_string(r.width()) + " x " + std::to_string(r.height()) + " at " +
               std::to_string(r.x()) + ", " + std::to_string(r.y());
    };
    return testing::AssertionFailure()
           << Window->objectName().toStdString() << ": frame " << text(frame) << ", window "
           << text(Window->geometry()) << ", available area " << text(area);
}

TEST_F(WindowsOnTheScreen, EveryWindowOpensWithItsWholeFrameInside)
{
    ARBOLYX_REQUIRE_WINDOW_SYSTEM();
    StartupForms forms;
    ASSERT_TRUE(CreateStartupForms(forms, {}));
    QWidget *main = MainGUI;
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, testsupport::EventWaitMs));
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, testsupport::EventWaitMs));
    EXPECT_TRUE(OpensWhole(main));
    // The main window takes the room there is (up to 1024 x 768), not some small size.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry(),
                frame = testsupport::FrameOnServer(main->winId());
    EXPECT_GE(frame.width(), std::min(area.width(), 1024) - 20);
    EXPECT_GE(frame.height(), std::min(area.height(), 768) - 20);
    // Each other window as the user opens it, over the main window.
    for (auto &form : forms.Windows) {
        QWidget *w = form.get();
        if (w == main)
            continue;
        SCOPED_TRACE(w->objectName().toStdString());
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, testsupport::EventWaitMs));
        EXPECT_TRUE(OpensWhole(w));
        w->hide();
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main, testsupport::EventWaitMs));
    }
    DestroyStartupForms(forms);
}
} // namespace
