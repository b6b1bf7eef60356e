#pragma once
// The judgements the image readers' tests share: how much a reader took (memory, bytes read,
// CPU time) and whether what it read is the picture expected.
#include "core/images/Fakebitmaplib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace readoracle
{
// The address space and the data pages (fields 1 and 6 of /proc/self/statm) this process uses,
// in bytes.
std::int64_t StatmBytes(int field);

// What this process has read through read calls so far (/proc/self/io's rchar), -1 unknown.
std::int64_t BytesRead();

// Ok, after printing What when it is false: a child's reason for answering false.
bool Check(bool ok, const std::string &what);

// The one judgement of a reader on a hostile file: Body, run in a child process whose CPU time
// is limited, answers true; what the child holds from the allocator grows by less than a small
// constant beside the Pixels its pictures legitimately take, at the most (the sanitizers' own
// costs count nowhere: tests/support/HeldMemory.h); and it reads less than 64 MB, whatever the
// file's size.
testing::AssertionResult ReadsInBoundedMemoryAndTime(std::int64_t Pixels, const std::function<bool()> &Body);

// Read has Expected's size, format and every row's bytes; What names it in the reason.
bool SameImage(const TFakeBitmap *Read, const TFakeBitmap &Expected, const std::string &What);
} // namespace readoracle
