#pragma once
// A list of text lines for the program's line-based files (projects, segment types, reports).
#include "platform/SafeSave.h"
#include "platform/Strings.h"

#include <cstdint>
#include <vector>

class TStringList
{
public:
    int Count() const { return static_cast<int>(Lines.size()); }
    void Add(const AnsiString &line) { Lines.push_back(line); }
    void Clear() { Lines.clear(); }
    // Throws EListError for an index outside the list.
    const AnsiString &operator[](int index) const;
    AnsiString &operator[](int index);

    // Reads LF, CR LF and lone CR line ends alike; a final line without its end is kept.
    // Throws platform::Exception, saying why, when the file cannot be read, is not a regular file
    // or is larger than MaxBytes (refused at its opening, before anything is read), or when its
    // lines would take more than both LineAllowance(MaxBytes) and MemoryBudget: each line costs a
    // string (and, beyond a few characters, a heap block) beside its bytes, up to 33 times the
    // file for one of blank lines, so they are counted before any is made. The list is left as it
    // was on failure.
    void LoadFromFile(const AnsiString &fileName, std::int64_t MaxBytes, std::int64_t MemoryBudget);
    // What the lines of a file of at most MaxBytes may take whatever the budget, its text with
    // them: four times that size, as such a file of lines of ten characters or more takes.
    static std::int64_t LineAllowance(std::int64_t MaxBytes) { return 4 * MaxBytes; }
    // Writes every line followed by LF through the safe-save routine, so a failed write leaves the
    // old file. Throws platform::Exception, saying why, on failure.
    void SaveToFile(const AnsiString &fileName) const;

    // Splits text into lines with the same rules as LoadFromFile.
    void SetText(const AnsiString &text);
    // What SetText(text) makes takes at most, the text aside: a string for each line and the heap
    // block of each line too long for a string's own room.
    static std::int64_t LinesBytes(const AnsiString &text, std::int64_t *LineCount = nullptr);
    AnsiString Text() const;

    std::vector<AnsiString> Lines;
};
