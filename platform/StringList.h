#pragma once
// A list of text lines for the program's line-based files (projects, segment types, reports).
#include "platform/Strings.h"

#include <functional>
#include <vector>

class TStringList {
public:
    int Count() const { return static_cast<int>(Lines.size()); }
    void Add(const AnsiString &line) { Lines.push_back(line); }
    void Clear() { Lines.clear(); }
    // Throws EListError for an index outside the list.
    const AnsiString &operator[](int index) const;
    AnsiString &operator[](int index);

    // Reads LF, CR LF and lone CR line ends alike; a final line without its end is kept.
    // Throws platform::Exception when the file cannot be read.
    void LoadFromFile(const AnsiString &fileName);
    // Writes every line followed by LF through a temporary file renamed over the target, so a
    // failed write leaves the old file. Throws platform::Exception on failure.
    void SaveToFile(const AnsiString &fileName) const;

    // Splits text into lines with the same rules as LoadFromFile.
    void SetText(const AnsiString &text);
    AnsiString Text() const;

    std::vector<AnsiString> Lines;
};

// Writes data to fileName through a temporary file in the same folder that is renamed over the
// target, so a failed write never destroys the old file. Returns false on failure.
bool WriteFileAtomically(const AnsiString &fileName, const std::string &data);

// For writers that need a path of their own (libtiff): Write fills a fresh temporary file in
// fileName's folder, which is renamed over fileName only when Write answers true, so a failed
// write never destroys the old file. The old file's permissions are kept; a symbolic link is
// followed, so the file it names is replaced. Returns false on failure.
bool WriteFileThrough(const AnsiString &fileName, const std::function<bool(const AnsiString &temp)> &write);
