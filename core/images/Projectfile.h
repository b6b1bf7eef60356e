#pragma once
// Project files: the header line "#PRJV1.0" and the blocks of the loaded stacks (their image
// files, slices and origins), lines ended by CR LF. The reconstruction is not part of a project.
#include "core/images/Multistacklib.h"
#include "platform/Strings.h"

inline constexpr const char *ProjectHeader = "#PRJV1.0";

// Reads the stack blocks of a project file into Stacks, which should be empty (the caller swaps
// them in only on success). The header line is skipped without a test. Throws platform::Exception
// when the file cannot be read or a block is malformed.
void ReadProjectFile(const AnsiString &FileName, MultiStack &Stacks);

// Writes the project file of the stacks through a temporary file that replaces the old one only
// when complete; false when it cannot be written (the old file then stays).
bool WriteProjectFile(const AnsiString &FileName, MultiStack &Stacks);
