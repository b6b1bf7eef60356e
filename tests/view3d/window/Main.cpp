// The 3D window's tests run in one application on a virtual X server with Mesa's software
// renderer; the default surface format is set before the application, as the program does.
#include "tests/view3d/PinGLDriver.h"
#include "view3d/Opengllib.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace
{
// Pins the driver after every test, so the leak checker can name the module of what it keeps.
class PinDriver : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo &) override { PinGLDriver(); }
};
} // namespace

int main(int argc, char **argv)
{
    InstallView3DSurfaceFormat();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PinDriver);
    return RUN_ALL_TESTS();
}
