// The options file reader on arbitrary bytes: every input ends in a result and a message, never a
// crash or a hang; and nothing past the nesting and attribute limits is built.
#include "analysis/Optiondata.h"
#include "analysis/Xmlhandler.h"
#include "platform/Messages.h"
#include "platform/StringList.h"
#include "platform/System.h"
#include "tests/support/SilentMessages.h"
#include "tests/support/XmlDepth.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// One folder per run, removed at exit (a plain array outlives every exit handler).
char fuzzDir[] = "/tmp/fuzz_options_XXXXXX";

// The copies a load keeps of a file it replaces, so that each run finds the first name free.
void RemoveKeptCopies()
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(fuzzDir, ignored))
        if (entry.path().filename().string().rfind("OptionData.cfg.corrupted", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
}

void MakeFuzzDir()
{
    if (!::mkdtemp(fuzzDir))
        std::abort();
    std::atexit([] {
        RemoveKeptCopies();
        std::remove((std::string(fuzzDir) + "/OptionData.cfg").c_str());
        ::rmdir(fuzzDir);
    });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static testsupport::SilentMessages messages;
    platform::SetMessageService(&messages);
    static bool ready = (MakeFuzzDir(), true);
    (void)ready;
    platform::SetProgramDir(fuzzDir);
    WriteFileAtomically(OptionData::OptionsFilePath(),
                        std::string(reinterpret_cast<const char *>(data), size));
    OptionData options;
    options.LoadOptions();
    // Whatever the guard lets through, TinyXML builds nothing deeper or with more attributes than
    // the limits.
    TiXmlDocument document;
    AnsiString error;
    LoadXmlFile(document, OptionData::OptionsFilePath(), MaxOptionsFileBytes, error);
    if (testsupport::DeepestElement(document) > MaxXmlNesting ||
        testsupport::MostAttributes(document) > MaxXmlAttributes)
        std::abort();
    RemoveKeptCopies();
    return 0;
}
