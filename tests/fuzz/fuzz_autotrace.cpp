// The autotrace file reader, replaying whatever lines it is given on a small stack made here.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "platform/Messages.h"
#include "platform/StringList.h"
#include "tests/support/SilentMessages.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
// Three 12 x 12 slices with a bright line along y = 6, placed at (-4, 2).
MultiStack &Stacks()
{
    static MultiStack *stacks = [] {
        auto *s = new MultiStack;
        SerialStack *stack = s->AddStack();
        stack->OriginX = -4;
        stack->OriginY = 2;
        for (int z = 0; z < 3; ++z) {
            auto image = std::make_unique<TFakeBitmap>(12, 12, pf8bit);
            for (int i = 0; i < 144; ++i)
                image->Data[i] = static_cast<unsigned char>(i / 12 == 6 ? 220 : 30 + (i * 7) % 11);
            stack->AddEmptySlice()->SetImage(std::move(image));
        }
        return s;
    }();
    return *stacks;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static testsupport::SilentMessages quiet;
    platform::SetMessageService(&quiet);
    TStringList lines;
    lines.SetText(std::string(reinterpret_cast<const char *>(data), size));
    PatchworkRouter router(&Stacks());
    // Sigma stays at 2 so that every patch is quick to filter; the Sigma line's own checks are
    // covered by the unit tests.
    router.LoadFromLines(lines.Lines, false, true);
    return 0;
}
