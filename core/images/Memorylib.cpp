#include "core/images/Memorylib.h"

#include <cstring>

void CopyMemoryBlock(const void *Source, void *Destination, int Count)
{
    // The C library's copy already moves wide blocks per step and handles the tail.
    if (Count > 0)
        std::memcpy(Destination, Source, static_cast<size_t>(Count));
}

void FillDWords(void *Destination, int Value, int Count)
{
    if (Count <= 0)
        return;
    unsigned char *d = static_cast<unsigned char *>(Destination);
    // memcpy keeps unaligned destinations well defined; the compiler turns it into plain stores.
    for (int i = 0; i < Count; ++i)
        std::memcpy(d + static_cast<size_t>(i) * 4, &Value, 4);
}
