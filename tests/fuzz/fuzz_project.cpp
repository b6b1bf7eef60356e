// The project file reader on arbitrary bytes: every input ends in stacks or a refusal, never a
// crash, a hang or runaway memory. Slice images are not loaded (they load on first use).
#include "core/images/Projectfile.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "tests/support/SilentMessages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
char fuzzFile[] = "/tmp/fuzz_project_XXXXXX";

void MakeFuzzFile()
{
    const int fd = ::mkstemp(fuzzFile);
    if (fd < 0)
        std::abort();
    ::close(fd);
    std::atexit([] { std::remove(fuzzFile); });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static testsupport::SilentMessages messages;
    platform::SetMessageService(&messages);
    static bool ready = (MakeFuzzFile(), true);
    (void)ready;
    WriteFileAtomically(fuzzFile, std::string(reinterpret_cast<const char *>(data), size));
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
