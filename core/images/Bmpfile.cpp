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

namespace
{
// What a BMP file's headers say of its picture and of where its parts lie.
struct BmpLayout {
    std::int64_t Offset = 0;     // where the header says the pixels start
    std::int64_t HeaderSize = 0; // 12 for a core header, at least 40 for the later ones
    std::int64_t Width = 0, Height = 0;
    bool TopDown = false; // a negative height: the top row comes first
    std::int64_t Bits = 0;
    std::uint32_t Compression = 0; // a core header has none
    std::int64_t Colours = 0;      // the palette's entries as the header names them, 0 for all
    bool RunLength() const { return Compression == 1 || Compression == 2; }
};

// The one reading of a BMP file's headers from its first bytes Head: false when they are not
// those of a BMP file or declare no picture.
bool ParseBmp(const std::string &head, BmpLayout &layout)
{
    if (head.size() < 26 || head[0] != 'B' || head[1] != 'M')
        return false;
    auto u16 = [&](size_t at) {
        return std::uint32_t(static_cast<unsigned char>(head[at])) |
               std::uint32_t(static_cast<unsigned char>(head[at + 1])) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    layout = BmpLayout();
    layout.Offset = u32(10);
    layout.HeaderSize = u32(14);
    if (layout.HeaderSize == 12) {
        layout.Width = u16(18);
        layout.Height = u16(20);
        layout.Bits = u16(24);
    } else if (layout.HeaderSize >= 40 && head.size() >= 50) {
        layout.Width = static_cast<std::int32_t>(u32(18));
        const std::int64_t height = static_cast<std::int32_t>(u32(22));
        layout.TopDown = height < 0;
        layout.Height = std::abs(height);
        layout.Bits = u16(28);
        layout.Compression = u32(30);
        layout.Colours = u32(46);
    } else {
        return false;
    }
    return layout.Width > 0 && layout.Height > 0;
}

// Where the file's image ends: its pixels start where the header says, but not before its
// headers and palette end (as the decoder takes them), and take what its rows need (a
// run-length encoded bitmap at most two bytes a pixel and an end-of-row marker a row).
std::int64_t BmpEnd(const BmpLayout &layout)
{
    // The decoder reads the headers, the colour masks of a 40-byte header and the palette first
    // and takes the pixels from there on. A palette holds at most 256 colours (the decoder
    // refuses more).
    std::int64_t tables = 14 + layout.HeaderSize;
    if (layout.HeaderSize == 40 && layout.Compression == 3)
        tables += 12;
    else if (layout.HeaderSize == 40 && layout.Compression == 6)
        tables += 16;
    std::int64_t bits = layout.Bits;
    if (bits <= 8) {
        const std::int64_t count =
            layout.Colours != 0 ? std::min<std::int64_t>(layout.Colours, 256) : std::int64_t(1) << bits;
        tables += count * (layout.HeaderSize == 12 ? 3 : 4);
    }
    const std::int64_t start = std::max(layout.Offset, tables);
    // Width and bits are below 2^31 and 2^16, so a row's size fits; its product with the height
    // may not, and stops at the largest value (far beyond any file).
    auto times = [](std::int64_t a, std::int64_t b) {
        return b != 0 && a > INT64_MAX / b ? INT64_MAX : a * b;
    };
    if (layout.RunLength())
        return AddSaturating(start, AddSaturating(times(2 * layout.Width + 2, layout.Height), 64));
    if (layout.Compression != 0 && layout.Compression != 3 && layout.Compression != 6)
        bits = 32; // a kind the decoder refuses: as much as any row could need
    return AddSaturating(start, times(((layout.Width * bits + 31) / 32) * 4, layout.Height));
}
} // namespace

bool MeasureBmp(int, std::int64_t, const std::string &Head, QSize &Sides)
{
    BmpLayout layout;
    Sides = QSize();
    // Both sides fit an int: a core header's are 16 bits, the later headers' 32 bits.
    if (!ParseBmp(Head, layout) || layout.Height > INT_MAX)
        return false;
    Sides = QSize(int(layout.Width), int(layout.Height));
    return true;
}

ImageResult ReadBmp(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                    QImage &Image, std::string &Reason, QSize &Declared)
{
    Declared = QSize();
    Image = QImage();
    BmpLayout layout;
    QSize size;
    if (!ParseBmp(Head, layout) || !MeasureBmp(Fd, FileSize, Head, size)) {
        Reason = "its headers are not those of a BMP picture.";
        return ImageResult::Failed;
    }
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    Declared = size;
    if (MeasuredPixels >= 0 && pixels > MeasuredPixels)
        return ImageResult::Grown;
    if (pixels > MaxImagePixels()) {
        Reason = "the image of " + std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                 " pixels is too large to load.";
        return ImageResult::Failed;
    }
    // The format runs its encoded rows from the bottom up only.
    if (layout.TopDown && layout.RunLength()) {
        Reason = "it is stored top-down and run-length encoded, which a BMP file cannot be.";
        return ImageResult::Failed;
    }
    const std::int64_t end = BmpEnd(layout);
    if (end > FileSize && !layout.RunLength()) {
        Reason = "the file is truncated.";
        return ImageResult::Failed;
    }
    BoundedFile file(Fd, Head, std::min(end, FileSize));
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImageReader reader(&file, "bmp");
    // Qt's own ceiling is lower than ours; raise it for an image we have agreed to take.
    const int neededMb = static_cast<int>(pixels * 4 / (1024 * 1024) + 1);
    if (neededMb > QImageReader::allocationLimit())
        QImageReader::setAllocationLimit(neededMb);
    QImage image;
    if (layout.RunLength()) {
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
        const QImage::Format format =
            layout.Bits == 8 || layout.Bits == 4 ? QImage::Format_Indexed8 : QImage::Format_RGB32;
        if (QImage(size, format).isNull() && NoteAllocationFailure()) {
            Reason.clear();
            return ImageResult::Failed;
        }
        // A palette beyond 256 colours is the one refusal the headers explain.
        if (layout.Bits <= 8 && layout.Colours > 256)
            Reason = "its palette of " + std::to_string(layout.Colours) +
                     " colours is more than the 256 a bitmap can hold.";
        else
            Reason = reader.errorString().toStdString();
        return ImageResult::Failed;
    }
    // Whatever the decoder makes of the headers, no picture but the one they declare is taken.
    if (image.size() != size) {
        Reason = "the decoder read a picture of " + std::to_string(image.width()) + " x " +
                 std::to_string(image.height()) + " pixels where the headers declare " +
                 std::to_string(size.width()) + " x " + std::to_string(size.height()) + ".";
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
