#include "core/images/Jpegfile.h"
#include "core/images/Fakebitmaplib.h"
#include "core/images/Memorybudget.h"
#include "platform/Strings.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace
{
struct ErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Fail(j_common_ptr info)
{
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    (*info->err->format_message)(info, errors->Message);
    std::longjmp(errors->Jump, 1);
}

// Level -1 is a warning: corrupt or missing data that the decoder would paper over.
void Complain(j_common_ptr info, int level)
{
    if (level < 0)
        Fail(info);
}

void Quiet(j_common_ptr) {}

// Feeds libjpeg from a device in small reads, at most Left bytes in all (those passed over
// included), of which at most ReadLeft are given to the decoder. After a segment passed over,
// reads start small (the next is often another such segment) and grow to the buffer's size.
struct StreamSource {
    jpeg_source_mgr Base;
    QIODevice *Device;
    std::int64_t Left;
    std::int64_t Total;
    std::int64_t ReadLeft;
    std::int64_t NextRead;
    JOCTET Buffer[16384];
};

constexpr std::int64_t FirstRead = 512;

void StartSource(j_decompress_ptr) {}

// Holds nothing that needs destroying: libjpeg may leave it through longjmp (the warning below).
boolean FillSource(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<StreamSource *>(info->src);
    qint64 got = 0;
    if (source->Left > 0 && source->ReadLeft > 0)
        got = source->Device->read(reinterpret_cast<char *>(source->Buffer),
                                   std::min({source->Left, source->ReadLeft, source->NextRead}));
    source->NextRead = std::min<std::int64_t>(source->NextRead * 2, sizeof source->Buffer);
    if (got <= 0) {
        // The stream ends before its end marker: a warning, which Complain makes an error.
        WARNMS(info, JWRN_JPEG_EOF);
        source->Buffer[0] = 0xFF;
        source->Buffer[1] = JPEG_EOI;
        got = 2;
    } else {
        source->Left -= got;
        source->ReadLeft -= got;
    }
    source->Base.next_input_byte = source->Buffer;
    source->Base.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

// Segments the decoder does not keep (comments, application data) are passed over: on a file
// without being read, so that however many there are, they cost no memory and little time.
void SkipSource(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    auto *source = reinterpret_cast<StreamSource *>(info->src);
    jpeg_source_mgr &base = source->Base;
    if (!source->Device->isSequential() && count > static_cast<long>(base.bytes_in_buffer)) {
        const std::int64_t beyond =
            std::min<std::int64_t>(count - static_cast<long>(base.bytes_in_buffer), source->Left);
        source->ReadLeft += std::int64_t(base.bytes_in_buffer); // read, but not given to the decoder
        source->NextRead = FirstRead;
        base.bytes_in_buffer = 0;
        if (source->Device->seek(source->Device->pos() + beyond)) {
            source->Left -= beyond;
            return;
        }
        source->Left = 0; // the next fill says that the stream ends here
        return;
    }
    while (count > static_cast<long>(base.bytes_in_buffer)) {
        count -= static_cast<long>(base.bytes_in_buffer);
        FillSource(info);
    }
    base.next_input_byte += count;
    base.bytes_in_buffer -= static_cast<size_t>(count);
}

void EndSource(j_decompress_ptr) {}

// The part that libjpeg may leave through longjmp: it owns no C++ object, and writes only
// through the references it is given.
ImageResult Decode(jpeg_decompress_struct &info, ErrorManager &errors, StreamSource &source,
                   std::int64_t maxPixels, std::int64_t measuredPixels, QImage &image, std::string &reason,
                   QSize &declared, bool headerOnly)
{
    if (setjmp(errors.Jump)) {
        if (errors.Base.msg_code == JERR_OUT_OF_MEMORY) {
            NoteAllocationFailure();
            reason = "there is not enough memory for the image";
        } else if (errors.Base.msg_code == JWRN_JPEG_EOF) {
            reason = "it is not a complete JPEG file";
        } else {
            reason = errors.Message;
        }
        return ImageResult::Failed;
    }
    jpeg_create_decompress(&info);
    source.Base.init_source = StartSource;
    source.Base.fill_input_buffer = FillSource;
    source.Base.skip_input_data = SkipSource;
    source.Base.resync_to_restart = jpeg_resync_to_restart;
    source.Base.term_source = EndSource;
    source.Base.bytes_in_buffer = 0;
    source.Base.next_input_byte = nullptr;
    info.src = &source.Base;
    jpeg_read_header(&info, TRUE);
    const std::int64_t width = info.image_width, height = info.image_height;
    declared =
        QSize(int(std::min<std::int64_t>(width, INT_MAX)), int(std::min<std::int64_t>(height, INT_MAX)));
    if (headerOnly)
        return ImageResult::Decoded;
    if (measuredPixels >= 0 && width * height > measuredPixels)
        return ImageResult::Grown;
    if (width * height > maxPixels) {
        reason = "the image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is too large to load";
        return ImageResult::Failed;
    }
    const std::int64_t bytes = source.Total;
    if (!info.arith_code) {
        // Each block of a component is coded with at least one bit of a Huffman code.
        std::int64_t blocks = 0;
        for (int c = 0; c < info.num_components; ++c)
            blocks = std::max<std::int64_t>(blocks, std::int64_t(info.comp_info[c].width_in_blocks) *
                                                        info.comp_info[c].height_in_blocks);
        if (bytes * 8 < blocks) {
            reason = "the header claims " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels, far more than the file's " + std::to_string(bytes) + " bytes can hold";
            return ImageResult::Failed;
        }
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_BGR888);
    if (image.isNull()) {
        NoteAllocationFailure();
        reason = "there is not enough memory for the image";
        return ImageResult::Failed;
    }
    // From libjpeg's own pool, which its destroy call frees on every path.
    JSAMPARRAY cmykRow = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                          info.output_width * 4, 1)
                              : nullptr;
    while (info.output_scanline < info.output_height) {
        unsigned char *row = image.scanLine(int(info.output_scanline));
        JSAMPROW target = cmyk ? cmykRow[0] : row;
        jpeg_read_scanlines(&info, &target, 1);
        // Adobe's CMYK files store the inks inverted, as nearly all CMYK JPEGs are.
        for (size_t x = 0; cmyk && x < info.output_width; ++x) {
            const unsigned char *p = cmykRow[0] + x * 4;
            row[x * 3 + 0] = static_cast<unsigned char>(p[2] * p[3] / 255);
            row[x * 3 + 1] = static_cast<unsigned char>(p[1] * p[3] / 255);
            row[x * 3 + 2] = static_cast<unsigned char>(p[0] * p[3] / 255);
        }
    }
    jpeg_finish_decompress(&info);
    return ImageResult::Decoded;
}

ImageResult Run(QIODevice &Source, std::int64_t SourceBytes, std::int64_t ReadBytes, std::int64_t MaxPixels,
                std::int64_t MeasuredPixels, QImage &Image, std::string &Reason, QSize &Declared,
                bool HeaderOnly)
{
    Declared = QSize();
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.Base);
    errors.Base.error_exit = Fail;
    errors.Base.emit_message = Complain;
    errors.Base.output_message = Quiet;
    StreamSource source{};
    source.Device = &Source;
    source.Left = source.Total = std::max<std::int64_t>(SourceBytes, 0);
    source.ReadLeft = ReadBytes;
    source.NextRead = FirstRead;
    const ImageResult result =
        Decode(info, errors, source, MaxPixels, MeasuredPixels, Image, Reason, Declared, HeaderOnly);
    jpeg_destroy_decompress(&info);
    if (result != ImageResult::Decoded)
        Image = QImage();
    return result;
}
} // namespace

ImageResult DecodeJpeg(QIODevice &Source, std::int64_t SourceBytes, std::int64_t MaxPixels,
                       std::int64_t MeasuredPixels, QImage &Image, std::string &Reason, QSize &Declared)
{
    return Run(Source, SourceBytes, INT64_MAX, MaxPixels, MeasuredPixels, Image, Reason, Declared, false);
}

bool MeasureJpeg(int Fd, std::int64_t FileSize, const std::string &Head, QSize &Sides)
{
    BoundedFile file(Fd, Head, FileSize);
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImage none;
    std::string reason;
    // The segments before the frame are passed over unread, whatever their length; but no more
    // than the metadata a picture may carry is given to the decoder on the way.
    const ImageResult result =
        Run(file, FileSize, JpegMetadataBytes, INT64_MAX, -1, none, reason, Sides, true);
    return result == ImageResult::Decoded && Sides.width() > 0 && Sides.height() > 0;
}

ImageResult ReadJpeg(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                     QImage &Image, std::string &Reason, QSize &Declared)
{
    // Read as a stream: the picture's end marker ends the reading, and no picture of the
    // measured size needs more than this.
    const std::int64_t pixels = MeasuredPixels >= 0 ? MeasuredPixels : MaxImagePixels();
    const std::int64_t end = std::min(FileSize, AddSaturating(JpegMetadataBytes, pixels * 64));
    BoundedFile file(Fd, Head, end);
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    ImageResult result = ImageResult::Failed;
    bool unallocated = false;
    {
        const AllocationFailures failures;
        result = DecodeJpeg(file, end, MaxImagePixels(), MeasuredPixels, Image, Reason, Declared);
        unallocated = failures.Any();
    }
    // The file goes on beyond all that a picture of its measured size can need: it is not read.
    if (result == ImageResult::Failed && end < FileSize && Reason == "it is not a complete JPEG file") {
        const std::string within =
            " does not end within the first " + SizeText(end) + " of the file, all that ";
        Reason = Declared.isValid()
                     ? "its picture of " + std::to_string(Declared.width()) + " x " +
                           std::to_string(Declared.height()) + " pixels" + within + "such a picture can need"
                     : "its header" + within + "a picture of its measured size can need";
    }
    // A picture that could not be allocated is the caller's to say.
    if (result == ImageResult::Failed) {
        if (unallocated && NoteAllocationFailure())
            Reason.clear();
        else
            Reason += ".";
    }
    return result;
}
