#include "core/images/Projectfile.h"

#include "platform/StringList.h"

void ReadProjectFile(const AnsiString &FileName, MultiStack &Stacks)
{
    TStringList lines;
    lines.LoadFromFile(FileName);
    Stacks.LoadFromStringList(&lines, 1);
}

bool WriteProjectFile(const AnsiString &FileName, MultiStack &Stacks)
{
    TStringList lines;
    lines.Add(ProjectHeader);
    Stacks.SaveToStringList(&lines);
    std::string text;
    for (const AnsiString &line : lines.Lines)
        text += line + "\r\n";
    return WriteFileAtomically(FileName, text);
}
