// Widget tests run in one QApplication on the offscreen platform; settings go to a folder of
// the build tree, never to the user's own.
#include <QApplication>
#include <QSettings>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Arbolyx");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString(ARBOLYX_BINARY_DIR) + "/test-tmp/gui-settings");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
