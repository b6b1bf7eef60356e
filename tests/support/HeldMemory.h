#pragma once
// What a test's code takes from the allocator, as the allocator itself counts its blocks. Every
// block of malloc and of what is built on it (new, Qt's containers and images, libjpeg, libtiff,
// Mesa) counts at its size; what the sanitizers add around it (shadow memory, redzones, freed
// blocks kept in quarantine) and how the allocator maps its heaps (a freed block unmapped or kept)
// count nowhere, so a bound on it holds on any machine and in every build. Memory the code maps
// itself, outside the allocator (the tree's node pool), is not counted.
#include <cstdint>

namespace testsupport
{
// Measures from its making on: what the program holds beyond what it held then, now and at the
// most. One at a time.
class HeldMemory
{
public:
    HeldMemory();
    HeldMemory(const HeldMemory &) = delete;
    HeldMemory &operator=(const HeldMemory &) = delete;

    // Bytes held now beyond the start (less than 0 when more was freed than taken).
    std::int64_t Grown() const;
    // The most bytes held at once since the start, beyond what was held then.
    std::int64_t PeakGrowth() const;

private:
    std::int64_t start;
};
} // namespace testsupport
