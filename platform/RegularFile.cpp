/*
 * Opens a file by name, checks the open descriptor and reads from it, so that the type, the size
 * and the bytes all belong to the same file even if the name is replaced meanwhile.
 * ReadRegularFile chains the steps: open, compare the size with the limit, then append that many
 * bytes. Failures come back as a reason text, with a kind where the caller passed a place for it.
 */
#include "platform/RegularFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<RegularFileOpenedHook> openedHook{nullptr};
} // namespace

void SetRegularFileOpenedHook(RegularFileOpenedHook Hook)
{
    openedHook.store(Hook);
}

int OpenRegularFile(const AnsiString &FileName, std::int64_t &Size, AnsiString &Reason, OpenFailure *Failure)
{
    Size = 0;
    // Each refusal leaves through here, so Reason and the kind are set together; Size keeps the 0
    // given above until the checks have passed.
    auto fail = [&](OpenFailure kind, const AnsiString &why) {
        Reason = why;
        if (Failure)
            *Failure = kind;
        return -1;
    };
    // The system takes a name up to its first zero byte: it would open another file.
    if (FileName.find('\0') != AnsiString::npos)
        return fail(OpenFailure::Other, "the file's name holds a zero byte, which no file's name can");
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since later calls may change errno; below, close() could overwrite it
        // before the text is made.
        const int error = errno;
        return fail(error == ENOENT ? OpenFailure::Missing : OpenFailure::Other, std::strerror(error));
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(OpenFailure::Other, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? fail(OpenFailure::Folder, "it is a folder")
                                   : fail(OpenFailure::NotAFile, "it is not a regular file");
    }
    // A regular file reads the same either way; readers handed the descriptor expect blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    Size = st.st_size;
    if (Failure)
        *Failure = OpenFailure::None;
    // Loaded once into a local, so a hook cleared by another thread between the test and the call
    // cannot leave a null pointer to call.
    if (const RegularFileOpenedHook hook = openedHook.load())
        hook(FileName.c_str());
    return fd;
}

bool OpenRegularFile(const AnsiString &FileName, QFile &File, AnsiString &Reason)
{
    std::int64_t size = 0;
    const int fd = OpenRegularFile(FileName, size, Reason);
    if (fd < 0)
        return false;
    // AutoCloseHandle makes File close the descriptor, but only once this open succeeds; on
    // failure it is still ours to close.
    if (!File.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        Reason = File.errorString().toStdString();
        ::close(fd);
        return false;
    }
    return true;
}

bool AppendFromFile(int Fd, std::int64_t Count, std::string &Contents, AnsiString &Reason)
{
    if (Count <= 0)
        return true;
    const size_t start = Contents.size();
    // Grown to the full amount first, then cut to what arrived: with 10 bytes held and a Count of
    // 100, reads of 60 and then 0 leave 70.
    Contents.resize(start + static_cast<size_t>(Count));
    size_t have = start;
    while (have < Contents.size()) {
        // One read may return less than asked, so the loop continues from where the last one
        // ended; a read interrupted by a signal is simply repeated.
        const ssize_t n = ::read(Fd, Contents.data() + have, Contents.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Reason = std::strerror(errno);
            // Bytes read before the failure stay appended; only the unfilled tail is removed.
            Contents.resize(have);
            return false;
        }
        if (n == 0)
            break; // the file shrank since it was opened
        have += static_cast<size_t>(n);
    }
    Contents.resize(have);
    return true;
}

AnsiString TooLargeText(std::int64_t Size, std::int64_t MaxBytes)
{
    const auto [size, limit] = SizeTexts(Size, MaxBytes);
    return size + ", more than the " + limit + " a file of its kind can hold";
}

bool ReadRegularFile(const AnsiString &FileName, std::int64_t MaxBytes, std::string &Contents,
                     AnsiString &Reason, OpenFailure *Failure)
{
    Contents.clear();
    std::int64_t size = 0;
    const int fd = OpenRegularFile(FileName, size, Reason, Failure);
    if (fd < 0)
        return false;
    // A file of exactly MaxBytes is still accepted.
    if (size > MaxBytes) {
        ::close(fd);
        Reason = "it is " + TooLargeText(size, MaxBytes);
        if (Failure)
            *Failure = OpenFailure::TooLarge;
        return false;
    }
    // Read into a local, so that after a failed read Contents is empty rather than holding part of
    // the file.
    std::string data;
    const bool ok = AppendFromFile(fd, size, data, Reason);
    ::close(fd);
    if (!ok) {
        // The successful open had set this to None, so a failed read must replace it.
        if (Failure)
            *Failure = OpenFailure::Other;
        return false;
    }
    Contents = std::move(data);
    return true;
}
