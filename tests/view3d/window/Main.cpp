// The 3D window's tests run in one application on a virtual X server with Mesa's software
// renderer; the default surface format is set before the application, as the program does.
#include "view3d/Opengllib.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace
{
// Keeps the OpenGL driver loaded until the process ends, so the leak checker can name the module
// of the few allocations the driver keeps past a context's end.
void PinGLDriver()
{
    dl_iterate_phdr(
        [](dl_phdr_info *Info, size_t, void *) {
            if (Info->dlpi_name && std::strstr(Info->dlpi_name, "_dri.so"))
                dlopen(Info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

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
