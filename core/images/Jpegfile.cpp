#include "core/images/Jpegfile.h"
#include "core/images/Fakebitmaplib.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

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

// The part that libjpeg may leave through longjmp: it owns no C++ object, and writes only
// through the references it is given.
bool Decode(jpeg_decompress_struct &info, ErrorManager &errors, const QByteArray &bytes,
            std::int64_t maxPixels, QImage &image, std::string &reason)
{
    if (setjmp(errors.Jump)) {
        reason = errors.Message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const std::int64_t width = info.image_width, height = info.image_height;
    if (width * height > maxPixels) {
        reason = "the image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is too large to load";
        return false;
    }
    if (!info.arith_code) {
        // Each block of a component is coded with at least one bit of a Huffman code.
        std::int64_t blocks = 0;
        for (int c = 0; c < info.num_components; ++c)
            blocks = std::max<std::int64_t>(blocks, std::int64_t(info.comp_info[c].width_in_blocks) *
                                                        info.comp_info[c].height_in_blocks);
        if (std::int64_t(bytes.size()) * 8 < blocks) {
            reason = "the header claims " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels, far more than the file's " + std::to_string(bytes.size()) + " bytes can hold";
            return false;
        }
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_BGR888);
    if (image.isNull()) {
        NoteAllocationFailure();
        reason = "there is not enough memory for the image";
        return false;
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
    return true;
}
} // namespace

bool DecodeJpeg(const QByteArray &Bytes, std::int64_t MaxPixels, QImage &Image, std::string &Reason)
{
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.Base);
    errors.Base.error_exit = Fail;
    errors.Base.emit_message = Complain;
    errors.Base.output_message = Quiet;
    const bool ok = Decode(info, errors, Bytes, MaxPixels, Image, Reason);
    jpeg_destroy_decompress(&info);
    if (!ok)
        Image = QImage();
    return ok;
}
