#include "core/images/Bmpfile.h"
#include "core/images/Fakebitmaplib.h"
#include "core/images/Memorybudget.h"
#include "platform/Graphics.h"

#include <QImageReader>

#include <algorithm>
#include <climits>
#include <cstdlib>

int BmpBitDepth(const QByteArray &bytes)
{
    // BITMAPCOREHEADER (12 bytes) keeps the depth at offset 24, the later headers at 28.
    if (bytes.size() < 30 || bytes[0] != 'B' || bytes[1] != 'M')
        return 0;
    auto u16 = [&](int at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    unsigned headerSize = u16(14) | u16(16) << 16;
    if (headerSize == 12)
        return static_cast<int>(u16(24));
    if (headerSize < 40)
        return 0;
    return static_cast<int>(u16(28));
}

std::uint32_t BmpCompression(const std::string &head)
{
    if (head.size() < 34)
        return 0;
    auto u32 = [&](size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(head[at + size_t(i)]);
        return v;
    };
    return u32(14) >= 40 ? u32(30) : 0;
}

std::int64_t BmpEnd(const std::string &head)
{
    if (head.size() < 26)
        return -1;
    auto u16 = [&](size_t at) {
        return std::uint32_t(static_cast<unsigned char>(head[at])) |
               std::uint32_t(static_cast<unsigned char>(head[at + 1])) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::int64_t offset = u32(10), headerSize = u32(14);
    std::int64_t width = 0, height = 0, bits = 0, compression = 0, colours = 0;
    if (headerSize == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else if (headerSize >= 40 && head.size() >= 50) {
        width = std::abs(std::int64_t(static_cast<std::int32_t>(u32(18))));
        height = std::abs(std::int64_t(static_cast<std::int32_t>(u32(22))));
        bits = u16(28);
        compression = BmpCompression(head);
        colours = u32(46);
    } else {
        return -1;
    }
    // The pixels start where the header says, but never before the headers, the colour masks
    // of a 40-byte header and the palette end: the decoder reads those first and takes the
    // pixels from there on. A palette holds at most 256 colours (the decoder refuses more).
    std::int64_t tables = 14 + headerSize;
    if (headerSize == 40 && compression == 3)
        tables += 12;
    else if (headerSize == 40 && compression == 6)
        tables += 16;
    if (bits <= 8) {
        const std::int64_t count =
            colours != 0 ? std::min<std::int64_t>(colours, 256) : std::int64_t(1) << bits;
        tables += count * (headerSize == 12 ? 3 : 4);
    }
    const std::int64_t start = std::max(offset, tables);
    // Width and bits are at most 2^31 and 2^16, so a row's size fits; its product with the height
    // may not, and stops at the largest value (far beyond any file).
    auto times = [](std::int64_t a, std::int64_t b) {
        return b != 0 && a > INT64_MAX / b ? INT64_MAX : a * b;
    };
    if (compression == 1 || compression == 2)
        return AddSaturating(start, AddSaturating(times(2 * width + 2, height), 64));
    if (compression != 0 && compression != 3 && compression != 6)
        bits = 32; // a kind the decoder refuses: as much as any row could need
    return AddSaturating(start, times(((width * bits + 31) / 32) * 4, height));
}

bool MeasureBmp(int Fd, std::int64_t FileSize, const std::string &Head, QSize &Sides)
{
    // The headers lie within the first bytes: nothing beyond them is read.
    BoundedFile file(Fd, Head, std::min<std::int64_t>(FileSize, std::int64_t(Head.size())));
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Sides = QImageReader(&file, "bmp").size();
    return Sides.isValid() && Sides.width() > 0 && Sides.height() > 0;
}

ImageResult ReadBmp(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                    QImage &Image, std::string &Reason, QSize &Declared)
{
    Declared = QSize();
    Image = QImage();
    std::int64_t end = BmpEnd(Head);
    if (end > FileSize) {
        const std::uint32_t compression = BmpCompression(Head);
        if (compression != 1 && compression != 2) {
            Reason = "the file is truncated.";
            return ImageResult::Failed;
        }
    }
    end = end < 0 ? std::int64_t(Head.size()) : std::min(end, FileSize);
    BoundedFile file(Fd, Head, end);
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImageReader reader(&file, "bmp");
    const QSize size = reader.size();
    if (size.isValid()) {
        const std::int64_t pixels = std::int64_t(size.width()) * size.height();
        Declared = size;
        if (MeasuredPixels >= 0 && pixels > MeasuredPixels)
            return ImageResult::Grown;
        if (pixels > MaxImagePixels()) {
            Reason = "the image of " + std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                     " pixels is too large to load.";
            return ImageResult::Failed;
        }
        // Qt's own ceiling is lower than ours; raise it for an image we have agreed to take.
        int neededMb = static_cast<int>(pixels * 4 / (1024 * 1024) + 1);
        if (neededMb > QImageReader::allocationLimit())
            QImageReader::setAllocationLimit(neededMb);
    }
    QImage image;
    const std::uint32_t compression = BmpCompression(Head);
    if ((compression == 1 || compression == 2) && size.isValid()) {
        // The decoder leaves the pixels that a run-length encoding skips, or that a file ending
        // early never reaches, as whatever the memory held: they start as colour 0 here.
        image = QImage(size, QImage::Format_Indexed8);
        if (!image.isNull()) {
            image.fill(0);
            if (!reader.read(&image))
                image = QImage();
        }
    } else {
        image = reader.read();
    }
    if (file.Cut) {
        Reason = "the file is truncated.";
        return ImageResult::Failed;
    }
    if (image.isNull()) {
        // Qt's reader says only that it failed: a picture it could not even allocate is said so.
        const int depth = BmpBitDepth(QByteArray::fromRawData(Head.data(), qsizetype(Head.size())));
        const QImage::Format format =
            depth == 8 || depth == 4 ? QImage::Format_Indexed8 : QImage::Format_RGB32;
        if (size.isValid() && QImage(size, format).isNull() && NoteAllocationFailure()) {
            Reason.clear();
            return ImageResult::Failed;
        }
        Reason = reader.errorString().toStdString();
        return ImageResult::Failed;
    }
    if (PixelFormatOf(image) != pf8bit && PixelFormatOf(image) != pf32bit) {
        image = image.convertToFormat(QImage::Format_RGB32);
        if (image.isNull()) {
            if (NoteAllocationFailure())
                Reason.clear();
            else
                Reason = "there is not enough memory for the image.";
            return ImageResult::Failed;
        }
    }
    Image = std::move(image);
    return ImageResult::Decoded;
}
