#include "platform/SafeSave.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// The file is handled through the system's calls on the name's bytes as given: a conversion to a
// Qt string would replace bytes that are not UTF-8 (a name from an older system in Latin-1), and
// the save would then write a file of another name.
namespace
{
AnsiString FolderOf(const AnsiString &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == AnsiString::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a save replaces: a link's final target (the link itself stays). A loop of links ends
// at the system's own limit, where the rename then fails with its reason.
AnsiString LinkTarget(const AnsiString &fileName)
{
    AnsiString path = fileName;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || size_t(n) >= link.size())
            break;
        link.resize(size_t(n));
        path = link[0] == '/' ? link : FolderOf(path) + "/" + link;
    }
    return path;
}

// The rename itself reaches the disk only when the folder is synced too. A failure here cannot
// be undone and the new file is already in place, so it is not reported.
void SyncFolder(const AnsiString &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The temporary: a new file of the target's folder, never one that exists (nor a link planted
// under its name), removed unless it has become the target. Its name stays within the system's
// limit for a name however long the target's.
struct Temporary {
    AnsiString Name;
    int Fd = -1;
    bool Committed = false;
    ~Temporary()
    {
        if (Fd >= 0)
            ::close(Fd);
        if (!Committed && !Name.empty())
            ::unlink(Name.c_str());
    }
};

// Made with the permissions any new file of this process gets (the umask applies).
bool CreateTemporary(const AnsiString &target, Temporary &temp)
{
    const size_t slash = target.find_last_of('/');
    const AnsiString stem =
        FolderOf(target) + "/." + target.substr(slash == AnsiString::npos ? 0 : slash + 1, 200) + ".";
    std::random_device seed;
    std::mt19937_64 random((std::uint64_t(seed()) << 32) ^ seed() ^ std::uint64_t(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() >> 16));
        AnsiString name = stem + suffix;
        // Readable too: a writer may read back what it wrote (a TIFF file links its pages so).
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.Name = std::move(name);
            temp.Fd = fd;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}
} // namespace

bool WriteFileAtomically(const AnsiString &fileName, const SafeSaveWriter &write, AnsiString *reason)
{
    auto fail = [&](const AnsiString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (fileName.empty())
        return fail("no file was named");
    // The system takes a name up to its first zero byte: the rest would be lost.
    if (fileName.find('\0') != AnsiString::npos)
        return fail("the file's name holds a zero byte, which no file's name can");
    const AnsiString target = LinkTarget(fileName);
    const AnsiString folder = FolderOf(target);
    struct stat old {
    };
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return fail(std::strerror(EISDIR));

    Temporary temp;
    if (!CreateTemporary(target, temp)) {
        const int error = errno != 0 ? errno : EEXIST;
        // A folder that cannot take the temporary is the common cause; say which one.
        if (error == EACCES || error == EROFS || error == EPERM)
            return fail("the folder " + folder + " cannot be written (" + std::strerror(error) + ")");
        return fail(std::strerror(error));
    }
    // An existing file keeps its permissions and, where this process may give them, its owner and
    // group (else the new file is this user's, as any file it writes); a new one gets what any new
    // file of this process would.
    if (exists) {
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(temp.Fd, old.st_uid, old.st_gid) != 0 && ::fchown(temp.Fd, uid_t(-1), old.st_gid) != 0) {
            // Neither may be given.
        }
        ::fchmod(temp.Fd, old.st_mode & 07777);
    }

    QFile file;
    if (!file.open(temp.Fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(file.errorString().toStdString());
    // The system's own word for a failed write (Qt may only say "Unknown error").
    auto deviceError = [&file] {
        return errno != 0 ? AnsiString(std::strerror(errno)) : file.errorString().toStdString();
    };
    AnsiString why;
    errno = 0;
    if (!write(file, why)) // an exception leaves through Temporary, which removes the file
        return fail(why.empty() ? deviceError() : why);
    errno = 0;
    if (!file.flush())
        return fail(deviceError());
    file.close();
    // A failed sync is how some file systems first report a full disk; the old file is still
    // whole here.
    if (::fsync(temp.Fd) != 0)
        return fail(std::strerror(errno));
    const int fd = temp.Fd;
    temp.Fd = -1;
    if (::close(fd) != 0)
        return fail(std::strerror(errno));
    if (::rename(temp.Name.c_str(), target.c_str()) != 0)
        return fail(std::strerror(errno));
    temp.Committed = true;
    SyncFolder(folder);
    return true;
}

void StartWriteback(QIODevice &out)
{
#ifdef __linux__
    if (auto *file = qobject_cast<QFileDevice *>(&out); file && file->handle() >= 0 && file->flush())
        ::sync_file_range(file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)out;
#endif
}

bool WriteFileAtomically(const AnsiString &fileName, const std::string &data, AnsiString *reason)
{
    return WriteFileAtomically(
        fileName,
        [&data](QIODevice &out, AnsiString &) {
            return out.write(data.data(), qint64(data.size())) == qint64(data.size());
        },
        reason);
}
