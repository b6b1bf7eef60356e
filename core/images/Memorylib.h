#pragma once
// Block copy and 32-bit fill used by the image buffer and the image-processing code.

// Copies Count bytes forwards from Source to Destination; nothing when Count is 0 or less.
// The two blocks must not overlap.
void CopyMemoryBlock(const void *Source, void *Destination, int Count);

// Writes the 32-bit Value Count times from Destination on; nothing when Count is 0 or less.
void FillDWords(void *Destination, int Value, int Count);
