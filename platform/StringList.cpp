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

namespace
{
// Calls Line(first, end) for every line of text: LF, CR LF and lone CR end one; a final line
// without its end counts too.
template <class Visit> void EachLine(const AnsiString &text, const Visit &Line)
{
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        Line(start, i);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        Line(start, text.size());
}
} // namespace

std::int64_t TStringList::LinesBytes(const AnsiString &text, std::int64_t *LineCount)
{
    // A string keeps up to its own capacity inline; a longer line takes a heap block of its
    // characters and end, rounded up by the allocator, with the allocator's header.
    const size_t inlineRoom = AnsiString().capacity();
    std::int64_t bytes = 0, count = 0;
    EachLine(text, [&](size_t first, size_t end) {
        ++count;
        bytes += std::int64_t(sizeof(AnsiString));
        const size_t length = end - first;
        if (length > inlineRoom)
            bytes += std::int64_t((length + 1 + 15) / 16 * 16 + 16);
    });
    if (LineCount)
        *LineCount = count;
    return bytes;
}

void TStringList::SetText(const AnsiString &text)
{
    Lines.clear();
    // Counted first, so that the list is made once at its size.
    size_t count = 0;
    EachLine(text, [&](size_t, size_t) { ++count; });
    Lines.reserve(count);
    EachLine(text, [&](size_t first, size_t end) { Lines.emplace_back(text, first, end - first); });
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

void TStringList::LoadFromFile(const AnsiString &fileName, std::int64_t MaxBytes, std::int64_t MemoryBudget)
{
    std::string text;
    AnsiString reason;
    if (!ReadRegularFile(fileName, MaxBytes, text, reason))
        throw platform::Exception("Cannot open file \"" + fileName + "\" (" + reason + ")");
    // The text stays held while the lines are made from it.
    std::int64_t count = 0;
    const std::int64_t bytes = std::int64_t(text.size()) + LinesBytes(text, &count);
    const std::int64_t allowance = LineAllowance(MaxBytes);
    if (bytes > allowance && bytes > MemoryBudget) {
        const bool byBudget = MemoryBudget >= allowance;
        const auto [need, room] = SizeTexts(bytes, byBudget ? MemoryBudget : allowance);
        throw platform::Exception("Cannot open file \"" + fileName + "\" (its " + std::to_string(count) +
                                  " lines would take " + need + ", more than the " + room +
                                  (byBudget ? " this machine can safely hold at once"
                                            : " the lines of a file of its kind may take") +
                                  ")");
    }
    SetText(text);
}

void TStringList::SaveToFile(const AnsiString &fileName) const
{
    AnsiString reason;
    if (!WriteFileAtomically(fileName, Text(), &reason))
        throw platform::Exception("Cannot create file \"" + fileName + "\" (" + reason + ")");
}
