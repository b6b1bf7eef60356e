/*
 * Serves each read from the header copy Head first and from the file beyond it, clipped at End,
 * with positioned reads that neither use nor move the descriptor's own offset.
 */
#include "core/images/Boundedfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

qint64 BoundedFile::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    const qint64 want = std::max<qint64>(std::min<qint64>(maxSize, End - at), 0);
    qint64 have = 0;
    if (at < Head.size()) {
        have = std::min<qint64>(want, Head.size() - at);
        std::memcpy(data, Head.constData() + at, size_t(have));
    }
    while (have < want) {
        const ssize_t n = ::pread(Fd, data + have, size_t(want - have), off_t(at + have));
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already gathered count as a short read, not an error.
        if (n < 0)
            return have > 0 ? have : -1;
        if (n == 0) {
            Cut = true; // the file shrank since it was opened
            break;
        }
        have += n;
    }
    return have;
}
