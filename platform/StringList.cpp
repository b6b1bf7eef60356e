#include "platform/StringList.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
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

bool WriteFileThrough(const AnsiString &fileName, const std::function<bool(const AnsiString &temp)> &write)
{
    AnsiString target = fileName;
    char resolved[PATH_MAX];
    struct stat link;
    if (::lstat(fileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        ::realpath(fileName.c_str(), resolved))
        target = resolved;
    // Created exclusively (never through someone else's file or link) with the usual permissions.
    std::random_device random;
    AnsiString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(random() % 1000000000u);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat old;
    if (::stat(target.c_str(), &old) == 0)
        (void)::fchmod(fd, old.st_mode & 07777);
    ::close(fd);
    bool ok = false;
    try {
        ok = write(temp);
    } catch (...) {
        ok = false;
    }
    if (ok)
        ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}
