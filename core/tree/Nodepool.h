#pragma once
// A pool of equal-sized slots for objects made by the million (the nodes of a tree). Slots live in
// 2 MB chunks aligned to 2 MB, so a slot finds its chunk by masking its address; on Linux each
// chunk is asked for as one transparent huge page, so a large tree faults a hundred pages, not
// tens of thousands. A chunk whose last slot is freed goes back to the system, so a deleted tree
// holds no memory, except one empty spare kept so that making and deleting a node at a chunk's
// edge does not map and unmap at every step. Thread-safe. Under AddressSanitizer free and
// never-used slots are poisoned, so a use of a freed object is still reported.
#include <cstddef>
#include <mutex>

class NodePool
{
public:
    static constexpr std::size_t ChunkBytes = std::size_t(2) << 20;

    // Slots of SlotBytes (at most a quarter chunk) rounded up to a multiple of 8 and of Alignment
    // (a power of two, at most 64); other values throw std::invalid_argument.
    NodePool(std::size_t SlotBytes, std::size_t Alignment);
    // Gives every chunk back, whether or not its slots were freed.
    ~NodePool();
    NodePool(const NodePool &) = delete;
    NodePool &operator=(const NodePool &) = delete;

    // A slot of SlotSize() bytes; throws std::bad_alloc when the system has no memory for it.
    void *Allocate();
    // Frees a slot that Allocate of this pool handed out (nothing for nullptr).
    void Free(void *Slot) noexcept;

    struct Stats {
        std::size_t Chunks;      // chunks held, the empty spare included
        std::size_t EmptyChunks; // chunks held with no slot in use (at most one)
        std::size_t LiveSlots;   // slots handed out and not yet freed
    };
    Stats GetStats() const;

    std::size_t SlotSize() const { return Size; }
    std::size_t SlotsPerChunk() const { return PerChunk; }

private:
    struct Chunk;
    Chunk *NewChunk();
    void ReleaseChunk(Chunk *C) noexcept;
    static void Unlink(Chunk *&List, Chunk *C) noexcept;
    static void PushFront(Chunk *&List, Chunk *C) noexcept;

    const std::size_t Size;
    const std::size_t PerChunk;
    mutable std::mutex Lock;
    Chunk *Available = nullptr; // chunks with a free or never-used slot
    Chunk *Full = nullptr;      // chunks whose every slot is in use
    std::size_t ChunkCount = 0;
    std::size_t EmptyCount = 0;
    std::size_t Live = 0;
};
