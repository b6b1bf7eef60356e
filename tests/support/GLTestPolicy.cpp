#include "tests/support/GLTestPolicy.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARBOLYX_HAS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ARBOLYX_HAS_LSAN 1
#endif
#ifdef ARBOLYX_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// The leak checker does not scan thread-local storage in these programs: the software renderer
// compiles shaders with a library whose dynamic thread-local blocks the checker (of this
// compiler's release) now and then records with a corrupt address, and reading it at exit
// crashes the check. Without that scan, blocks that the C library keeps only in thread-local
// storage look lost: these are named here, by function.
extern "C" const char *__lsan_default_options()
{
    return "use_tls=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:add_to_global_resize\nleak:_dl_allocate_tls\n";
}

namespace testsupport
{
bool GLRequired()
{
    const char *value = std::getenv("ARBOLYX_REQUIRE_GL");
    return value && *value && std::strcmp(value, "0") != 0;
}

namespace
{
// Keeps every GL driver module loaded now in memory until the process ends.
void PinDriverModules()
{
    dl_iterate_phdr(
        [](dl_phdr_info *Info, size_t, void *) {
            if (Info->dlpi_name && std::strstr(Info->dlpi_name, "_dri.so"))
                dlopen(Info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
} // namespace

void PrepareGLDriver()
{
    static bool done = false;
    if (done)
        return;
    done = true;
#ifdef ARBOLYX_HAS_LSAN
    __lsan::ScopedDisabler ignoreSetUp;
#endif
    // The connection stays open (and the driver loaded through it) for the whole run.
    Display *connection = XOpenDisplay(nullptr);
    if (!connection)
        return;
    const int attributes[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DEPTH_SIZE, 24, None};
    int count = 0;
    if (GLXFBConfig *configs = glXChooseFBConfig(connection, DefaultScreen(connection), attributes, &count))
        XFree(configs);
    PinDriverModules();
}
} // namespace testsupport
