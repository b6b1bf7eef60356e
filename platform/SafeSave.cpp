#include "platform/SafeSave.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The rename itself reaches the disk only when the folder is synced too. A failure here cannot
// be undone and the new file is already in place, so it is not reported.
void SyncFolder(const QString &file)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

bool WriteFileAtomically(const AnsiString &fileName, const SafeSaveWriter &write, AnsiString *reason)
{
    AnsiString why;
    auto fail = [&](const AnsiString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    // The path QSaveFile replaces: a link's final target.
    QString target = name;
    for (int depth = 0; depth < 128 && QFileInfo(target).isSymLink(); ++depth)
        target = QFileInfo(target).symLinkTarget();
    QSaveFile file(name);
    // Never fall back to writing over the target in place: that is what loses the old file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        // Qt blames the file; a folder that cannot take the temporary is the likelier cause.
        const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
        if (QFileInfo(target).absoluteDir().exists() && ::access(folder.constData(), W_OK) != 0)
            return fail("the folder " + folder.toStdString() + " cannot be written (" + std::strerror(errno) +
                        ")");
        return fail(file.errorString().toStdString());
    }
    // The system's own word for a failed write (Qt may only say "Unknown error").
    auto deviceError = [&file] {
        return errno != 0 ? AnsiString(std::strerror(errno)) : file.errorString().toStdString();
    };
    bool ok = false;
    errno = 0;
    try {
        ok = write(file, why);
    } catch (...) {
        file.cancelWriting();
        throw; // QSaveFile's destructor removes the temporary
    }
    if (!ok) {
        if (why.empty())
            why = deviceError();
        file.cancelWriting();
        return fail(why);
    }
    // QSaveFile syncs before its rename but ignores a failed sync, which is how some file systems
    // first report a full disk; so flush and sync here, where a failure still keeps the old file.
    errno = 0;
    if (!file.flush()) {
        why = deviceError();
        file.cancelWriting();
        return fail(why);
    }
    if (::fsync(file.handle()) != 0) {
        why = std::strerror(errno);
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString().toStdString());
    SyncFolder(target);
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
