// The shared judgements of the image readers' tests.
#include "tests/core/images/ReadOracle.h"

#include "tests/support/TestSupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace readoracle
{
bool Check(bool ok, const std::string &what)
{
    if (!ok)
        std::fprintf(stderr, "check failed: %s\n", what.c_str());
    return ok;
}

std::int64_t StatmBytes(int field)
{
    std::ifstream in("/proc/self/statm");
    std::int64_t value = 0;
    for (int i = 0; i < field; ++i)
        in >> value;
    return value * ::sysconf(_SC_PAGE_SIZE);
}

std::int64_t BytesRead()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

testing::AssertionResult ReadsInBoundedMemoryAndTime(std::int64_t Pixels, const std::function<bool()> &Body)
{
    constexpr std::int64_t Constant = std::int64_t(12) << 20, MostRead = std::int64_t(64) << 20;
    return testsupport::RunsQuicklyInLittleMemory(
        [&] {
            struct rlimit cpu {
            };
            ::getrlimit(RLIMIT_CPU, &cpu);
            // Seconds of CPU time, SIGXCPU ending the child beyond them: a hang, not slowness. The
            // largest picture here takes about 9 s in the sanitizer build on a fast machine.
            cpu.rlim_cur = 60;
            const std::int64_t before = BytesRead();
            bool ok = Check(::setrlimit(RLIMIT_CPU, &cpu) == 0, "the CPU limit") && Body();
            const std::int64_t read = BytesRead() - before;
            return Check(before >= 0 && read < MostRead, "read " + std::to_string(read) + " bytes") && ok;
        },
        120, long(Constant + 8 * Pixels));
}

bool SameImage(const TFakeBitmap *Read, const TFakeBitmap &Expected, const std::string &What)
{
    if (!Check(Read && Read->Data && Read->Width == Expected.Width && Read->Height == Expected.Height &&
                   Read->Format == Expected.Format,
               What + ": the picture's size and format"))
        return false;
    int wrong = 0;
    for (int y = 0; y < Expected.Height; ++y)
        wrong += std::memcmp(Read->Row(y), Expected.Row(y), size_t(Expected.RowBytes)) != 0;
    return Check(wrong == 0, What + ": " + std::to_string(wrong) + " rows differ from the picture expected");
}
} // namespace readoracle
