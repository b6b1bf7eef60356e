#include "platform/StringList.h"
#include "platform/Exceptions.h"
#include "platform/RegularFile.h"

const AnsiString &TStringList::operator[](int index) const
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return Lines[size_t(index)];
}

AnsiString &TStringList::operator[](int index)
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return Lines[size_t(index)];
}

void TStringList::SetText(const AnsiString &text)
{
    Lines.clear();
    // Counted first, so that the list is made once at its size.
    size_t ends = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++ends;
    Lines.reserve(ends + 1);
    AnsiString line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            Lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        Lines.push_back(line);
}

AnsiString TStringList::Text() const
{
    AnsiString out;
    for (const AnsiString &line : Lines) {
        out += line;
        out += '\n';
    }
    return out;
}

void TStringList::LoadFromFile(const AnsiString &fileName, std::int64_t MaxBytes)
{
    std::string text;
    AnsiString reason;
    if (!ReadRegularFile(fileName, MaxBytes, text, reason))
        throw platform::Exception("Cannot open file \"" + fileName + "\" (" + reason + ")");
    SetText(text);
}

void TStringList::SaveToFile(const AnsiString &fileName) const
{
    AnsiString reason;
    if (!WriteFileAtomically(fileName, Text(), &reason))
        throw platform::Exception("Cannot create file \"" + fileName + "\" (" + reason + ")");
}
