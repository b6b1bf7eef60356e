#pragma once
// The one way the program replaces a file: a failed or interrupted save never harms the old one.
#include "platform/Strings.h"

#include <functional>
#include <string>

class QIODevice;

// Writes the file's contents to Out; answers false (with Reason set when it knows more than the
// device's error) to abandon the save.
using SafeSaveWriter = std::function<bool(QIODevice &Out, AnsiString &Reason)>;

// Saves fileName, its bytes as they are (not UTF-8 included), through a new temporary file created
// exclusively in the target's folder (a symbolic link is followed to its target, which stays a
// link; an existing file's permissions, and where allowed its owner, are kept). A name the system
// cannot take as given (one holding a zero byte) is refused. The data is flushed to the disk before the
// temporary replaces the target in one rename. On failure the old file is untouched, no temporary is left,
// the answer is false and Reason (when given) says why.
bool WriteFileAtomically(const AnsiString &fileName, const SafeSaveWriter &write,
                         AnsiString *reason = nullptr);
bool WriteFileAtomically(const AnsiString &fileName, const std::string &data, AnsiString *reason = nullptr);

// For a writer of a large file: asks the system to start what Out holds so far on its way to the
// disk without waiting for it, so that the final flush, which waits, finds little left. Does
// nothing where the system offers no such request.
void StartWriteback(QIODevice &Out);
