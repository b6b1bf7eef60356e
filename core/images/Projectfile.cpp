/*
 * Moves stacks between project text files and memory, and checks a project's slices before their
 * images are decoded. Reading only parses text into slice records; the two checks then work on
 * those records, one by opening each image file, the other by adding up measured sizes. Writing
 * builds the whole text first and hands it over in one piece.
 */
#include "core/images/Projectfile.h"

#include "platform/Messages.h"
#include "platform/StringList.h"

#include <cstdint>

void ReadProjectFile(const AnsiString &FileName, MultiStack &Stacks)
{
    TStringList lines;
    lines.LoadFromFile(FileName, MaxProjectFileBytes, StackMemoryBudget());
    // Index 1 is the line after the header; a file with nothing more adds no stack.
    Stacks.LoadFromStringList(&lines, 1);
}

UnreadableSlices FindUnreadableSlices(MultiStack &Stacks)
{
    constexpr int Listed = 10;
    UnreadableSlices found;
    int count = 0;
    for (size_t s = 0; s < Stacks.Stacks.size(); ++s) {
        SerialStack &stack = *Stacks.Stacks[s];
        for (int i = 0; i < stack.SliceCount(); ++i) {
            const StackSlice &slice = *stack.GetSlice(i);
            AnsiString reason;
            bool notAFile = false;
            // A file name without a BMP, JPEG or TIFF extension passes here unopened, so it is
            // never listed.
            if (slice.CanOpenFile(reason, notAFile))
                continue;
            found.NotAFile = found.NotAFile || notAFile;
            // The count runs on past the limit: 13 failures give ten lines and "and 3 more
            // slices".
            if (++count <= Listed)
                found.List += "stack " + IntToStr(int(s) + 1) + ", slice " + IntToStr(i + 1) + ": " +
                              slice.FileName + " (" + reason + ")\n";
        }
    }
    if (count > Listed)
        found.List += "and " + IntToStr(count - Listed) + " more slices\n";
    // Drops the last line break. An empty list stays empty, which Any() relies on.
    if (!found.List.empty())
        found.List.pop_back();
    return found;
}

ProjectFit ProjectWithinMemoryBudget(MultiStack &Stacks, std::int64_t HeldBytes)
{
    std::int64_t bytes = 0;
    // SliceBytes also stores each slice's first measure, which later limits what its file may
    // declare when decoded.
    for (const auto &stack : Stacks.Stacks)
        bytes = AddSaturating(bytes, stack->SliceBytes());
    const std::int64_t budget = StackMemoryBudget();
    // Subtracting avoids the overflow that adding HeldBytes could cause. With a budget of 100 and
    // 60 needed, 40 held is Together and 41 is Alone.
    if (bytes <= budget)
        return HeldBytes <= budget - bytes ? ProjectFit::Together : ProjectFit::Alone;
    const int count = Stacks.Count();
    ShowMessage(OverBudgetMessage(count == 1 ? AnsiString("The stack of the project")
                                             : "The " + IntToStr(count) + " stacks of the project",
                                  count != 1, bytes, budget));
    return ProjectFit::Over;
}

bool WriteProjectFile(const AnsiString &FileName, MultiStack &Stacks, AnsiString *Reason)
{
    TStringList lines;
    lines.Add(ProjectHeader);
    Stacks.SaveToStringList(&lines);
    std::string text;
    for (const AnsiString &line : lines.Lines)
        text += line + "\r\n";
    return WriteFileAtomically(FileName, text, Reason);
}
