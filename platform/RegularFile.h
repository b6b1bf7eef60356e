#pragma once
// The one way the program opens a named file for reading. Only a regular file is opened: a FIFO,
// a device or a folder given in its place (or reached through a link) is refused at once, instead
// of hanging the reader in open() or feeding it without end.
#include "platform/Strings.h"

#include <QFile>

#include <cstdint>
#include <string>

// Why a file was not opened, for callers whose answer depends on it.
enum class OpenFailure {
    None,
    Missing,  // nothing of that name
    Folder,   // "it is a folder"
    NotAFile, // "it is not a regular file": a FIFO, a device, a socket
    TooLarge, // larger than the reader takes (TooLargeReason)
    Other,    // the system's reason (no permission, ...)
};

// Opens FileName for reading when it is a regular file (links followed). Answers the descriptor,
// which the caller closes, with Size set to the file's size as opened; or -1 with Reason set:
// the system's reason ("No such file or directory", ...), "it is a folder" or "it is not a
// regular file", and Failure (when given) telling which.
int OpenRegularFile(const AnsiString &FileName, std::int64_t &Size, AnsiString &Reason,
                    OpenFailure *Failure = nullptr);

// The same, handing the open file to File (which then owns the descriptor), for Qt's readers.
bool OpenRegularFile(const AnsiString &FileName, QFile &File, AnsiString &Reason);

// Why a file of Size bytes is refused by a reader that takes at most MaxBytes, to follow "it is"
// or "the file is": "3.0 GB, more than the 1.0 MB a file of its kind can hold".
AnsiString TooLargeText(std::int64_t Size, std::int64_t MaxBytes);

// Reads a regular file whole, never more than its size when opened (a file growing meanwhile is
// cut there). A file larger than MaxBytes at its opening is refused before anything is read
// (Failure TooLarge, Reason "it is " and TooLargeText). False with Reason (and Failure) set as
// above, or the system's reason for a failed read.
bool ReadRegularFile(const AnsiString &FileName, std::int64_t MaxBytes, std::string &Contents,
                     AnsiString &Reason, OpenFailure *Failure = nullptr);

// Appends to Contents up to Count bytes read from the descriptor's position: fewer only where the
// file ends sooner (it shrank since it was opened). False with the system's reason when a read
// fails.
bool AppendFromFile(int Fd, std::int64_t Count, std::string &Contents, AnsiString &Reason);

// For tests: a routine called with the name of every file that OpenRegularFile opens, once its
// size has been taken, so that a test can grow or cut the file between the opening and the
// reading. Null (the default) calls nothing.
using RegularFileOpenedHook = void (*)(const char *FileName);
void SetRegularFileOpenedHook(RegularFileOpenedHook Hook);
