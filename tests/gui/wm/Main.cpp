// Widget tests under a real window manager (openbox) on a virtual X server: the window manager
// draws the title bars, places the windows and hands the keyboard from window to window, as on a
// user's desktop. The window manager is started here, before the application, and ended after.
#include "tests/gui/wm/WindowManager.h"
#include "tests/support/GLTestPolicy.h"

#include <QApplication>
#include <QSettings>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--foreign-window") == 0)
        return testsupport::RunForeignWindow();
    testsupport::PrepareGLDriver();
    // A title bar of another height where ARBOLYX_WM_TITLE_POINTS gives its font's size.
    testsupport::WindowManager manager(qEnvironmentVariableIntValue("ARBOLYX_WM_TITLE_POINTS"));
    if (!manager.Running()) {
        std::fprintf(stderr, "FAILED: no window manager: %s\n", manager.Failure().c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Arbolyx");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString(ARBOLYX_BINARY_DIR) + "/test-tmp/gui-wm-settings");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
