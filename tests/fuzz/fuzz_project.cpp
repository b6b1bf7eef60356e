// The project file reader on arbitrary bytes: every input ends in stacks or a refusal, never a
// crash, a hang or runaway memory. Slice images are not loaded (they load on first use).
#include "core/images/Projectfile.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "tests/fuzz/FuzzFile.h"
#include "tests/support/SilentMessages.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static testsupport::SilentMessages messages;
    platform::SetMessageService(&messages);
    const char *fuzzFile = fuzzsupport::WriteFuzzFile("/tmp/fuzz_project_XXXXXX", data, size);
    MultiStack stacks;
    try {
        ReadProjectFile(fuzzFile, stacks);
    } catch (const platform::Exception &) {
        return 0; // refused with a message: the expected outcome for most inputs
    }
    TStringList saved;
    stacks.SaveToStringList(&saved);
    return 0;
}
