#pragma once
// Keeps the OpenGL driver that a context loaded in memory until the process ends. The driver holds
// a few allocations of its own past the context's end; were it unloaded at exit, the leak checker
// could not name the module they come from and so could not tell them from ours.
#include <cstring>
#include <dlfcn.h>
#include <link.h>

inline void PinGLDriver()
{
    dl_iterate_phdr(
        [](dl_phdr_info *Info, size_t, void *) {
            if (Info->dlpi_name && std::strstr(Info->dlpi_name, "_dri.so"))
                dlopen(Info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
