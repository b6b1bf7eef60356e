#include "platform/StringList.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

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

void TStringList::LoadFromFile(const AnsiString &fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw platform::Exception("Cannot open file \"" + fileName + "\"");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw platform::Exception("Cannot read file \"" + fileName + "\"");
    SetText(buffer.str());
}

void TStringList::SaveToFile(const AnsiString &fileName) const
{
    if (!WriteFileAtomically(fileName, Text()))
        throw platform::Exception("Cannot create file \"" + fileName + "\"");
}

bool WriteFileAtomically(const AnsiString &fileName, const std::string &data)
{
    AnsiString temp = fileName + ".tmp" + std::to_string(::getpid());
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (ok)
        ok = std::rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}
