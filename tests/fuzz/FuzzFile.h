#pragma once
// For fuzz targets whose reader takes a path: each input is written to one temporary file per run,
// removed at exit. Header-only, like the silent message service.
#include "platform/SafeSave.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzsupport
{
// Writes the input to this run's file and returns its path. Name is a mkstemp template such as
// "/tmp/fuzz_swc_XXXXXX"; it is used on the first call only.
inline const char *WriteFuzzFile(const char *Name, const std::uint8_t *data, std::size_t size)
{
    // A plain array outlives every exit handler.
    static char path[256];
    static const bool ready = [Name] {
        std::snprintf(path, sizeof path, "%s", Name);
        const int fd = ::mkstemp(path);
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::atexit([] { std::remove(path); });
        return true;
    }();
    (void)ready;
    WriteFileAtomically(path, std::string(reinterpret_cast<const char *>(data), size));
    return path;
}
} // namespace fuzzsupport
