// Widget tests run in one QApplication on the offscreen platform, with a screen of 1280 x 1024
// (a laptop's 1024 x 768 where ARBOLYX_TEST_SCREEN says so); settings go to a folder of the build
// tree, never to the user's own.
#ifndef ARBOLYX_TEST_SCREEN
#define ARBOLYX_TEST_SCREEN "desk"
#endif
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QSettings>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testsupport::UseOffscreenScreen(ARBOLYX_TEST_SCREEN);
    // The same folder for QSettings and for what reads the settings file by its name.
    qputenv("XDG_CONFIG_HOME", QByteArray(ARBOLYX_BINARY_DIR) + "/test-tmp/gui-settings");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Arbolyx");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString(ARBOLYX_BINARY_DIR) + "/test-tmp/gui-settings");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
