// Feeds arbitrary bytes to the slice loader as a BMP, JPEG or TIFF file (chosen by the first
// byte), and to the token readers and the project-block reader as text.
#include "core/images/Filelib.h"
#include "core/images/Serialstacklib.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "tests/support/SilentMessages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
testsupport::SilentMessages silent;
std::string folder;

void WriteBytes(const std::string &path, const uint8_t *data, size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::SetMessageService(&silent);
    SetMaxImagePixels(1 << 20); // keeps every input quick: larger pages are refused up front
    // A TIFF's strips and tiles are bounded by the budget, not by its page: one of the budget's
    // size stays far within the fuzzer's own limit on an allocation.
    SetStackMemoryBudget(std::int64_t(256) << 20);
    char templ[] = "/tmp/fuzz_image_load.XXXXXX";
    if (!mkdtemp(templ))
        std::abort();
    folder = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *extensions[] = {".bmp", ".jpg", ".tif"};
    const std::string file = folder + "/slice" + extensions[data[0] % 3];
    WriteBytes(file, data + 1, size - 1);
    {
        SerialStack stack;
        if (stack.AddSliceFile(file) != 0) {
            const int count = std::min(stack.SliceCount(), 4);
            for (int i = 0; i < count; ++i)
                stack.GetBitmap(i);
        }
    }
    std::remove(file.c_str());

    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *p = text.c_str();
    for (int i = 0; i < 64 && *p; ++i) {
        int iv;
        float fv;
        p = (i % 2) ? ReadIntToken(p, &iv) : ReadFloatToken(p, &fv);
    }
    TStringList list;
    list.SetText(text);
    try {
        SerialStack stack;
        stack.LoadFromStringList(&list, 0);
    } catch (const platform::Exception &) {
        // damaged blocks are reported to the caller
    }
    return 0;
}
