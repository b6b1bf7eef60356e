#include "core/tree/Nodepool.h"
#include "core/images/Memorybudget.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define NODEPOOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NODEPOOL_ASAN 1
#endif
#endif
#ifdef NODEPOOL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

// The head of a chunk, at its aligned start; the slots follow it.
struct NodePool::Chunk {
    Chunk *Prev;
    Chunk *Next;
    void *FreeList; // freed slots, each holding the address of the next in its first bytes
    char *Bump;     // the first never-used slot
    char *End;      // the end of the last whole slot
    std::size_t Used;
    bool IsFull; // on the full list rather than the available one
};

namespace
{
constexpr std::size_t HeaderBytes = 64; // the chunk head, rounded up so slots start on a cache line
static_assert(sizeof(void *) * 6 <= HeaderBytes);

std::size_t RoundUp(std::size_t N, std::size_t To)
{
    return (N + To - 1) / To * To;
}

std::size_t SlotBytesFor(std::size_t Bytes, std::size_t Alignment)
{
    if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0 || Alignment > HeaderBytes)
        throw std::invalid_argument("NodePool: the alignment must be a power of two of at most 64");
    if (Bytes == 0 || Bytes > NodePool::ChunkBytes / 4)
        throw std::invalid_argument("NodePool: the slot size must be positive and at most a quarter chunk");
    // Multiples of 8 give every slot whole shadow bytes of its own under AddressSanitizer.
    return RoundUp(Bytes, Alignment < 8 ? 8 : Alignment);
}

void Poison([[maybe_unused]] void *At, [[maybe_unused]] std::size_t Bytes)
{
#ifdef NODEPOOL_ASAN
    ASAN_POISON_MEMORY_REGION(At, Bytes);
#endif
}

[[maybe_unused]] void Unpoison([[maybe_unused]] void *At, [[maybe_unused]] std::size_t Bytes)
{
#ifdef NODEPOOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(At, Bytes);
#endif
}
} // namespace

NodePool::NodePool(std::size_t SlotBytes, std::size_t Alignment)
    : Size(SlotBytesFor(SlotBytes, Alignment)), PerChunk((ChunkBytes - HeaderBytes) / Size)
{
}

NodePool::~NodePool()
{
    for (Chunk **list : {&Available, &Full})
        while (Chunk *c = *list) {
            Unlink(*list, c);
            ReleaseChunk(c);
        }
}

NodePool::Chunk *NodePool::NewChunk()
{
    // Twice the size, then the unaligned ends are given back.
    const std::size_t span = 2 * ChunkBytes;
    void *mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = RoundUp(base, ChunkBytes);
    if (aligned > base)
        ::munmap(mapped, aligned - base);
    if (base + span > aligned + ChunkBytes)
        ::munmap(reinterpret_cast<void *>(aligned + ChunkBytes), base + span - (aligned + ChunkBytes));
    void *at = reinterpret_cast<void *>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(at, ChunkBytes, MADV_HUGEPAGE); // a hint: without huge pages the chunk still works
#endif
    NoteMappedBytes(std::int64_t(ChunkBytes));
    char *first = static_cast<char *>(at) + HeaderBytes;
    auto *c = ::new (at) Chunk{nullptr, nullptr, nullptr, first, first + PerChunk * Size, 0, false};
    Poison(c->Bump, PerChunk * Size);
#ifdef NODEPOOL_ASAN
    // Leak checking does not look into mapped memory of its own accord; what live nodes own is
    // reachable through them.
    __lsan_register_root_region(c, ChunkBytes);
#endif
    return c;
}

void NodePool::ReleaseChunk(Chunk *C) noexcept
{
#ifdef NODEPOOL_ASAN
    __lsan_unregister_root_region(C, ChunkBytes);
    Unpoison(C, ChunkBytes); // the addresses may be mapped again by others
#endif
    ::munmap(C, ChunkBytes);
    NoteMappedBytes(-std::int64_t(ChunkBytes));
}

void NodePool::Unlink(Chunk *&List, Chunk *C) noexcept
{
    if (C->Prev)
        C->Prev->Next = C->Next;
    else
        List = C->Next;
    if (C->Next)
        C->Next->Prev = C->Prev;
    C->Prev = C->Next = nullptr;
}

void NodePool::PushFront(Chunk *&List, Chunk *C) noexcept
{
    C->Prev = nullptr;
    C->Next = List;
    if (List)
        List->Prev = C;
    List = C;
}

void *NodePool::Allocate()
{
    std::lock_guard<std::mutex> guard(Lock);
    Chunk *c = Available;
    if (!c) {
        c = NewChunk();
        PushFront(Available, c);
        ++ChunkCount;
        ++EmptyCount;
    }
    void *slot;
#ifdef NODEPOOL_ASAN
    // Never-used slots first, so a freed one waits long before it is handed out again and a
    // use after free is reported rather than landing on a new object.
    if (c->Bump < c->End) {
        slot = c->Bump;
        c->Bump += Size;
        Unpoison(slot, Size);
    } else {
        slot = c->FreeList;
        Unpoison(slot, Size);
        c->FreeList = *static_cast<void **>(slot);
    }
#else
    if (c->FreeList) {
        slot = c->FreeList;
        c->FreeList = *static_cast<void **>(slot);
    } else {
        slot = c->Bump;
        c->Bump += Size;
    }
#endif
    if (c->Used++ == 0)
        --EmptyCount;
    ++Live;
    if (!c->FreeList && c->Bump == c->End) {
        Unlink(Available, c);
        PushFront(Full, c);
        c->IsFull = true;
    }
    return slot;
}

void NodePool::Free(void *Slot) noexcept
{
    if (!Slot)
        return;
    auto *c = reinterpret_cast<Chunk *>(reinterpret_cast<std::uintptr_t>(Slot) & ~(ChunkBytes - 1));
    Chunk *release = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock);
        *static_cast<void **>(Slot) = c->FreeList;
        c->FreeList = Slot;
        Poison(Slot, Size);
        --Live;
        if (c->IsFull) {
            Unlink(Full, c);
            PushFront(Available, c);
            c->IsFull = false;
        }
        if (--c->Used == 0) {
            if (EmptyCount > 0) {
                // One empty chunk is spare enough: this one goes back to the system.
                Unlink(Available, c);
                --ChunkCount;
                release = c;
            } else {
                // The spare starts over from its first slot (every slot is poisoned already).
                ++EmptyCount;
                c->FreeList = nullptr;
                c->Bump = reinterpret_cast<char *>(c) + HeaderBytes;
            }
        }
    }
    if (release)
        ReleaseChunk(release);
}

NodePool::Stats NodePool::GetStats() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return Stats{ChunkCount, EmptyCount, Live};
}
