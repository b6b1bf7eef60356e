// The options file reader on arbitrary bytes: every input ends in a result and a message, never a
// crash or a hang; and nothing nested deeper than the limit is built.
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
#include <string>
#include <unistd.h>

namespace
{
// One folder per run, removed at exit (a plain array outlives every exit handler).
char fuzzDir[] = "/tmp/fuzz_options_XXXXXX";

void MakeFuzzDir()
{
    if (!::mkdtemp(fuzzDir))
        std::abort();
    std::atexit([] {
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
    // Whatever the nesting guard lets through, TinyXML builds no deeper than the limit.
    TiXmlDocument document;
    AnsiString error;
    LoadXmlFile(document, OptionData::OptionsFilePath(), error);
    if (testsupport::DeepestElement(document) > MaxXmlNesting)
        std::abort();
    return 0;
}
