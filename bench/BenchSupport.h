#pragma once
// Pieces the benchmark programs share: the options at their defaults and a scratch folder for the
// files a run writes.
#include "analysis/Optiondata.h"

#include <filesystem>
#include <string>
#include <unistd.h>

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
} // namespace bench
