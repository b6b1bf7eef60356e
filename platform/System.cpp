/*
 * Supplies the tick count, the program's folder and the numeric locale; one mutex guards the two
 * replaceable settings, the tick source and the folder.
 */
#include "platform/System.h"

#include <chrono>
#include <clocale>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {
std::mutex mutex;
std::function<std::uint64_t()> tickSource;
std::string programDir;
} // namespace

std::uint64_t GetTickCount()
{
    {
        // The source runs with the lock held, so it must not call the functions here that take
        // this mutex.
        std::lock_guard<std::mutex> lock(mutex);
        if (tickSource)
            return tickSource();
    }
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetTickSource(std::function<std::uint64_t()> source)
{
    std::lock_guard<std::mutex> lock(mutex);
    tickSource = std::move(source);
}

std::string ProgramDir()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!programDir.empty())
        return programDir;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // Without a readable link the current folder stands in.
    if (n <= 0)
        return "./";
    // readlink adds no terminating null, so the length comes from n.
    std::string path(buf, size_t(n));
    return path.substr(0, path.find_last_of('/') + 1);
}

void SetProgramDir(const std::string &dir)
{
    std::lock_guard<std::mutex> lock(mutex);
    programDir = dir;
    // An empty dir stays empty, which makes ProgramDir look up the executable again.
    if (!programDir.empty() && programDir.back() != '/')
        programDir += '/';
}

void ForceCNumericLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}
} // namespace platform
