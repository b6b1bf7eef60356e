#pragma once
// Pieces the benchmark programs share: the options at their defaults, a scratch folder for the
// files a run writes, and a run of this program again in a fresh process.
#include "analysis/Optiondata.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench
{
// The options at their defaults, made once per run.
inline OptionData &DefaultOptions()
{
    static OptionData options = [] {
        OptionData o;
        o.SetDefaults();
        return o;
    }();
    return options;
}

// This run's scratch folder, <temp>/<Name>_<pid>, made on the first call (which alone names it).
inline const std::string &ScratchFolder(const char *Name)
{
    static const std::string dir = [Name] {
        std::string d =
            std::filesystem::temp_directory_path().string() + "/" + Name + "_" + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Runs this program again with Args (Args[0] its name) and answers the number the child printed
// on its standard output; negative when the child failed. A first-use figure comes from a fresh
// heap in a fresh process.
inline double NumberFromFreshProcess(const std::vector<std::string> &Args)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    std::vector<char *> argv;
    for (const std::string &a : Args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char text[64] = {};
    ssize_t got = pid > 0 ? ::read(fds[0], text, sizeof text - 1) : -1;
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtod(text, nullptr);
}
} // namespace bench
