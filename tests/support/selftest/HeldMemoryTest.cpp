// The memory the oracles judge: every way of allocating counts while held and at the most, and a
// block freed counts no more, however the allocator maps it.
#include "tests/support/HeldMemory.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace
{
constexpr std::int64_t Size = std::int64_t(16) << 20, Slack = 64 << 10;

// Allocates Size bytes in one way, touches them, and answers how to free them.
struct Way {
    const char *Name;
    std::function<std::function<void()>()> Hold;
};

std::function<void()> Touched(void *Block, std::function<void()> Free)
{
    std::memset(Block, 1, size_t(Size));
    return Free;
}

const Way Ways[] = {
    {"malloc",
     [] {
         void *p = std::malloc(size_t(Size));
         return Touched(p, [p] { std::free(p); });
     }},
    {"calloc",
     [] {
         void *p = std::calloc(size_t(Size) / 8, 8);
         return Touched(p, [p] { std::free(p); });
     }},
    {"realloc of a small block",
     [] {
         void *p = std::realloc(std::malloc(16), size_t(Size));
         return Touched(p, [p] { std::free(p); });
     }},
    {"posix_memalign",
     [] {
         void *p = nullptr;
         if (::posix_memalign(&p, 4096, size_t(Size)) != 0)
             std::abort();
         return Touched(p, [p] { std::free(p); });
     }},
    {"aligned_alloc",
     [] {
         void *p = std::aligned_alloc(64, size_t(Size));
         return Touched(p, [p] { std::free(p); });
     }},
    {"new[]",
     [] {
         char *p = new char[size_t(Size)];
         return Touched(p, [p] { delete[] p; });
     }},
    {"a QImage",
     [] {
         auto *image = new QImage(4096, 4096, QImage::Format_Grayscale8);
         image->fill(1);
         return std::function<void()>([image] { delete image; });
     }},
};
} // namespace

// Held, a block counts at its size (and the allocator's rounding); freed, it counts no more but
// stays in the most held, whether the allocator maps it on its own and unmaps it when freed, or
// makes it from its heap and keeps it there (the mapping threshold above it, the heap never
// trimmed).
TEST(HeldMemory, CountsEachWayOfAllocatingHoweverTheAllocatorMapsIt)
{
    for (const bool keptInTheHeap : {false, true})
        for (const Way &way : Ways) {
            SCOPED_TRACE(std::string(way.Name) + (keptInTheHeap ? ", kept in the heap" : ""));
            EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(10), [&] {
#ifdef __GLIBC__
                if (keptInTheHeap) {
                    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
                    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
                }
#endif
                const testsupport::HeldMemory memory;
                const std::function<void()> release = way.Hold();
                const std::int64_t held = memory.Grown();
                release();
                const std::int64_t after = memory.Grown(), most = memory.PeakGrowth();
                const bool right = held >= Size && held < Size + Slack && most >= held &&
                                   most < Size + Slack && after > -Slack && after < Slack;
                if (!right)
                    std::fprintf(stderr, "held %lld, then %lld, at the most %lld bytes\n",
                                 static_cast<long long>(held), static_cast<long long>(after),
                                 static_cast<long long>(most));
                return right;
            }));
        }
}
