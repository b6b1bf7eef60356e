// Counting what the allocator hands out. AddressSanitizer's allocator calls hooks of ours on
// every block made and freed. ThreadSanitizer's calls them from malloc, calloc and realloc alone,
// so there each call, and each look at the measure, reads the allocator's own count of what it
// holds (a block aligned by request counts in the most held from the next such call). Elsewhere
// this program's malloc family counts each block and passes it on to the C library's. Only
// programs that use the memory oracles link this file.
#include "tests/support/HeldMemory.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define HELD_BY_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define HELD_BY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HELD_BY_ASAN 1
#elif __has_feature(thread_sanitizer)
#define HELD_BY_TSAN 1
#endif
#endif
#if defined(HELD_BY_ASAN) || defined(HELD_BY_TSAN)
#define HELD_BY_SANITIZER 1
#endif

#if defined(HELD_BY_SANITIZER) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#elif defined(HELD_BY_SANITIZER)
// GCC ships no header for the sanitizers' allocator calls; its runtimes have them all the same.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                              void (*)(const volatile void *));
std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t __sanitizer_get_allocated_size(const volatile void *);
int __sanitizer_get_ownership(const volatile void *);
}
#elif defined(__GLIBC__)
#include <cerrno>
#include <malloc.h>
#else
#error "what the allocator holds is counted under a sanitizer or with the GNU C library"
#endif

namespace
{
// The most held at once since the last reset.
constinit std::atomic<std::int64_t> peak{0};

void Raise(std::int64_t Now) noexcept
{
    std::int64_t most = peak.load(std::memory_order_relaxed);
    while (Now > most && !peak.compare_exchange_weak(most, Now, std::memory_order_relaxed)) {
    }
}

#ifdef HELD_BY_TSAN
std::int64_t Now() noexcept
{
    return std::int64_t(__sanitizer_get_current_allocated_bytes());
}

void OnMade(const volatile void *, std::size_t)
{
    Raise(Now());
}

void OnFreed(const volatile void *) {}
#else
// Bytes held now, since counting began.
constinit std::atomic<std::int64_t> held{0};

std::int64_t Now() noexcept
{
    return held.load(std::memory_order_relaxed);
}

void Add(std::int64_t Bytes) noexcept
{
    Raise(held.fetch_add(Bytes, std::memory_order_relaxed) + Bytes);
}

void Remove(std::int64_t Bytes) noexcept
{
    held.fetch_sub(Bytes, std::memory_order_relaxed);
}
#endif

#ifdef HELD_BY_ASAN
// Called by the sanitizer's allocator after a block is made and before it is freed, each with the
// size the program asked for.
void OnMade(const volatile void *, std::size_t Bytes)
{
    Add(std::int64_t(Bytes));
}

void OnFreed(const volatile void *Block)
{
    const void *block = const_cast<const void *>(Block);
    if (block && __sanitizer_get_ownership(block))
        Remove(std::int64_t(__sanitizer_get_allocated_size(block)));
}
#endif

#ifdef HELD_BY_SANITIZER
void StartCounting()
{
    static std::once_flag once;
    std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(OnMade, OnFreed); });
}
#else
// Counting is on from the program's start.
void StartCounting() {}
#endif
} // namespace

#if !defined(HELD_BY_SANITIZER)
// The C library's own allocator under its second names; each block counts at the size it has in
// it (what was asked for, rounded up to the allocator's step).
extern "C" {
void *__libc_malloc(std::size_t);
void __libc_free(void *);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void *__libc_valloc(std::size_t);
void *__libc_pvalloc(std::size_t);
}

namespace
{
void *Made(void *Block) noexcept
{
    if (Block)
        Add(std::int64_t(malloc_usable_size(Block)));
    return Block;
}
} // namespace

extern "C" {

void *malloc(std::size_t Bytes) __THROW
{
    return Made(__libc_malloc(Bytes));
}

void free(void *Block) __THROW
{
    if (Block)
        Remove(std::int64_t(malloc_usable_size(Block)));
    __libc_free(Block);
}

void *calloc(std::size_t Count, std::size_t Bytes) __THROW
{
    return Made(__libc_calloc(Count, Bytes));
}

void *realloc(void *Block, std::size_t Bytes) __THROW
{
    const std::int64_t was = Block ? std::int64_t(malloc_usable_size(Block)) : 0;
    void *moved = __libc_realloc(Block, Bytes);
    if (moved) {
        Remove(was);
        Add(std::int64_t(malloc_usable_size(moved)));
    } else if (Bytes == 0) {
        Remove(was); // freed
    }
    return moved;
}

void *reallocarray(void *Block, std::size_t Count, std::size_t Bytes) __THROW
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(Count, Bytes, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(Block, total);
}

void *memalign(std::size_t Alignment, std::size_t Bytes) __THROW
{
    return Made(__libc_memalign(Alignment, Bytes));
}

void *aligned_alloc(std::size_t Alignment, std::size_t Bytes) __THROW
{
    return Made(__libc_memalign(Alignment, Bytes));
}

int posix_memalign(void **Block, std::size_t Alignment, std::size_t Bytes) __THROW
{
    if (Alignment % sizeof(void *) != 0 || (Alignment & (Alignment - 1)) != 0 || Alignment == 0)
        return EINVAL;
    void *made = Made(__libc_memalign(Alignment, Bytes));
    if (!made)
        return ENOMEM;
    *Block = made;
    return 0;
}

void *valloc(std::size_t Bytes) __THROW
{
    return Made(__libc_valloc(Bytes));
}

void *pvalloc(std::size_t Bytes) __THROW
{
    return Made(__libc_pvalloc(Bytes));
}
}
#endif

namespace testsupport
{
HeldMemory::HeldMemory()
{
    StartCounting();
    start = Now();
    peak.store(start, std::memory_order_relaxed);
}

std::int64_t HeldMemory::Grown() const
{
    const std::int64_t now = Now();
    Raise(now);
    return now - start;
}

std::int64_t HeldMemory::PeakGrowth() const
{
    Raise(Now());
    return peak.load(std::memory_order_relaxed) - start;
}

testing::AssertionResult RunsQuicklyInLittleMemory(const std::function<bool()> &Body, unsigned Seconds,
                                                   long MaxGrowthBytes)
{
    return RunsInChildWithin(std::chrono::seconds(Seconds), [&] {
        const HeldMemory memory;
        const bool answer = Body();
        const std::int64_t grewBy = memory.PeakGrowth();
        if (grewBy >= MaxGrowthBytes)
            std::fprintf(stderr, "the memory held grew by %lld bytes at the most, %ld allowed\n",
                         static_cast<long long>(grewBy), MaxGrowthBytes);
        return answer && grewBy < MaxGrowthBytes;
    });
}
} // namespace testsupport
