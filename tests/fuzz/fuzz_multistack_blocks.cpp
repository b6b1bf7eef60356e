// The stack blocks of a project file, read through MultiStack as the project loader reads them.
#include "core/images/Multistacklib.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TStringList list;
    list.SetText(std::string(reinterpret_cast<const char *>(data), size));
    MultiStack stacks;
    try {
        stacks.LoadFromStringList(&list, 0);
    } catch (const platform::Exception &) {
        // A malformed block is reported to the caller; that is the expected outcome here.
    }
    TStringList saved;
    stacks.SaveToStringList(&saved);
    return 0;
}
