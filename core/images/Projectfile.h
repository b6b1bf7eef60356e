#pragma once
// Project files: the header line "#PRJV1.0" and the blocks of the loaded stacks (their image
// files, slices and origins), lines ended by CR LF. The reconstruction is not part of a project.
#include "core/images/Multistacklib.h"
#include "platform/Strings.h"

#include <cstdint>

inline constexpr const char *ProjectHeader = "#PRJV1.0";

// Largest project file read: a line per slice, so a few KB for most projects and 2 MB for ten
// thousand slices with paths of 200 characters.
inline constexpr std::int64_t MaxProjectFileBytes = std::int64_t(8) << 20;

// Reads the stack blocks of a project file into Stacks, which should be empty (the caller swaps
// them in only on success). The header line is skipped without a test. Throws platform::Exception
// when the file cannot be read (or is larger than MaxProjectFileBytes) or a block is malformed.
void ReadProjectFile(const AnsiString &FileName, MultiStack &Stacks);

// The slices of a project's stacks whose image files cannot be opened, found before any image is
// read (and before the stacks on show are given up).
struct UnreadableSlices {
    // A line per slice, "stack 1, slice 3: <file> (<reason>)"; at most ten, then a count.
    AnsiString List;
    // One of them is neither a regular file nor a folder (a FIFO, a device).
    bool NotAFile = false;
    bool Any() const { return !List.empty(); }
};
UnreadableSlices FindUnreadableSlices(MultiStack &Stacks);

// How the slices of a project's stacks, measured together from their files' headers without
// decoding any, fit StackMemoryBudget() beside HeldBytes that the stacks on show hold: with them
// (Together), only once those are let go (Alone), or not at all (Over, and it says so, once).
enum class ProjectFit { Together, Alone, Over };
ProjectFit ProjectWithinMemoryBudget(MultiStack &Stacks, std::int64_t HeldBytes);

// Writes the project file of the stacks through a temporary file that replaces the old one only
// when complete; false, with the system's reason when asked, when it cannot be written (the old
// file then stays).
bool WriteProjectFile(const AnsiString &FileName, MultiStack &Stacks, AnsiString *Reason = nullptr);
