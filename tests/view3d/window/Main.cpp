// The 3D window's tests run in one application on a virtual X server with Mesa's software
// renderer; the default surface format is set before the application, as the program does.
#include "LeakCheckChild.h"
#include "tests/support/GLTestPolicy.h"
#include "view3d/Opengllib.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testsupport::PrepareGLDriver();
    InstallView3DSurfaceFormat();
    QApplication app(argc, argv);
    if (const int child = RunLeakCheckChild(argc, argv); child >= 0)
        return child;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
