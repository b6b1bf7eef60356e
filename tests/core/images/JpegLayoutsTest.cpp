// JPEG files of every layout encoders write, read as a slice of a stack read at once, as a slice
// read on first use and as a single image, each judged pixel by pixel against what libjpeg
// itself decodes from the file; hostile frames and scan counts read in bounded memory and time;
// and a decode stopped by the progress report's Cancel.
#include "core/images/Jpegfile.h"
#include "core/images/Serialstacklib.h"
#include "platform/System.h"
#include "tests/core/images/ReadOracle.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace
{
using testsupport::BudgetScope;
using testsupport::RecordingMessages;
using testsupport::TempDir;
using namespace readoracle;

constexpr std::int64_t MB = std::int64_t(1) << 20;

// How a layout is coded.
enum class Coding { Baseline, Progressive, Arithmetic, ArithmeticProgressive, ScanPerComponent };

struct Layout {
    int Width, Height;
    J_COLOR_SPACE Space; // of the file: JCS_GRAYSCALE, JCS_YCbCr or JCS_CMYK
    int H = 1, V = 1;    // the first component's sampling factors (2 x 2: 4:2:0)
    Coding How = Coding::Baseline;
    int Restart = 0; // restart interval in MCUs; 0 none
};

// Sample C of pixel (x, y): edges, ramps and a checkerboard, so that every component has detail.
unsigned char Sample(int x, int y, int c)
{
    return static_cast<unsigned char>((x * 5 + y * 3 + c * 70 + ((x / 7 + y / 5) % 2) * 60) & 255);
}

// Writes a picture of Layout through libjpeg's encoder, row by row, each row from Row(y, row).
void WriteThroughLibjpeg(const std::string &path, const Layout &layout,
                         const std::function<void(int, unsigned char *)> &Row)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(layout.Width);
    info.image_height = JDIMENSION(layout.Height);
    const bool grey = layout.Space == JCS_GRAYSCALE, cmyk = layout.Space == JCS_CMYK;
    info.input_components = grey ? 1 : cmyk ? 4 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, layout.Space);
    jpeg_set_quality(&info, 90, TRUE);
    info.comp_info[0].h_samp_factor = layout.H;
    info.comp_info[0].v_samp_factor = layout.V;
    info.arith_code = layout.How == Coding::Arithmetic || layout.How == Coding::ArithmeticProgressive;
    info.restart_interval = JDIMENSION(layout.Restart);
    if (layout.How == Coding::Progressive || layout.How == Coding::ArithmeticProgressive)
        jpeg_simple_progression(&info);
    std::vector<jpeg_scan_info> scans;
    if (layout.How == Coding::ScanPerComponent) {
        for (int c = 0; c < info.num_components; ++c)
            scans.push_back({1, {c, 0, 0, 0}, 0, 63, 0, 0});
        info.scan_info = scans.data();
        info.num_scans = int(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(layout.Width) * size_t(info.input_components));
    while (info.next_scanline < info.image_height) {
        Row(int(info.next_scanline), row.data());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

void WriteLayout(const std::string &path, const Layout &layout)
{
    const int components = layout.Space == JCS_GRAYSCALE ? 1 : layout.Space == JCS_CMYK ? 4 : 3;
    WriteThroughLibjpeg(path, layout, [&](int y, unsigned char *row) {
        for (int x = 0; x < layout.Width; ++x)
            for (int c = 0; c < components; ++c)
                row[x * components + c] = Sample(x, y, c);
    });
}

// What libjpeg itself decodes from File, row by row as blue, green, red (CMYK as Adobe's inverted
// inks), each row handed to Row(y, bgr); false when libjpeg refuses the file.
bool DecodeThroughLibjpeg(const std::string &path, int &width, int &height,
                          const std::function<void(int, const unsigned char *)> &Row)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    std::vector<unsigned char> decoded(size_t(width) * 4), bgr(size_t(width) * 3);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW rows[] = {decoded.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (int x = 0; cmyk && x < width; ++x) {
            const unsigned char *p = &decoded[size_t(x) * 4];
            bgr[size_t(x) * 3 + 0] = static_cast<unsigned char>(p[2] * p[3] / 255);
            bgr[size_t(x) * 3 + 1] = static_cast<unsigned char>(p[1] * p[3] / 255);
            bgr[size_t(x) * 3 + 2] = static_cast<unsigned char>(p[0] * p[3] / 255);
        }
        Row(y, cmyk ? bgr.data() : decoded.data());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return true;
}

// A row of a slice: each pixel the unweighted mean of its blue, green and red.
void SliceRow(const unsigned char *bgr, unsigned char *grey, int width)
{
    for (int x = 0; x < width; ++x)
        grey[x] = static_cast<unsigned char>((bgr[3 * x] + bgr[3 * x + 1] + bgr[3 * x + 2]) / 3);
}

// The slice (8-bit) and the single image (blue, green, red) that File must read as.
void Expected(const std::string &path, TFakeBitmap &slice, TFakeBitmap &single)
{
    int width = 0, height = 0;
    std::vector<std::vector<unsigned char>> rows;
    ASSERT_TRUE(DecodeThroughLibjpeg(path, width, height, [&](int, const unsigned char *bgr) {
        rows.emplace_back(bgr, bgr + size_t(width) * 3);
    }));
    slice.SetSize(width, height, pf8bit);
    single.SetSize(width, height, pf24bit);
    for (int y = 0; y < height; ++y) {
        SliceRow(rows[size_t(y)].data(), slice.Row(y), width);
        std::memcpy(single.Row(y), rows[size_t(y)].data(), size_t(width) * 3);
    }
}

// Appends bits to an entropy-coded segment, stuffing a zero after each 0xFF byte.
struct BitWriter {
    std::string Out;
    unsigned Byte = 0;
    int Count = 0;
    void Put(unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            Byte = Byte << 1 | (value >> i & 1);
            if (++Count == 8) {
                Out += char(Byte);
                if (Byte == 0xFF)
                    Out += '\0';
                Byte = 0;
                Count = 0;
            }
        }
    }
    void Finish()
    {
        while (Count != 0)
            Put(1, 1);
    }
};

void PutSegment(std::string &file, unsigned char marker, const std::string &body)
{
    file += '\xFF';
    file += char(marker);
    const size_t length = body.size() + 2;
    file += char(length >> 8);
    file += char(length & 255);
    file += body;
}

// A progressive JPEG of Width x Height and Components components (1 x 1 sampling) whose every
// coefficient is zero (a flat grey picture), in Scans scans: each component's DC, then for each
// AC coefficient and component its scans by successive approximation, bit 13 first and each bit
// down to 0. Empty blocks cost little: a bit each for the DC, runs of up to 32,767 blocks for
// the AC; so a file of a few hundred KB holds up to 883 scans a component.
std::string ZeroProgressive(int width, int height, int components, int scans)
{
    std::string file = "\xFF\xD8";
    PutSegment(file, 0xDB, std::string(1, '\0') + std::string(64, '\1'));
    std::string frame = {
        8, char(height >> 8), char(height & 255), char(width >> 8), char(width & 255), char(components)};
    for (int c = 0; c < components; ++c)
        frame += {char(c + 1), 0x11, 0};
    PutSegment(file, 0xC2, frame);
    // DC: one code, of one bit, for a difference of 0. AC: codes of four bits for the runs of
    // 2^r to 2^(r + 1) - 1 empty blocks, r from 0 to 14.
    std::string tables = std::string(1, '\0') + '\1' + std::string(15, '\0') + '\0';
    tables += std::string(1, '\x10') + std::string(3, '\0') + '\x0F' + std::string(12, '\0');
    for (int r = 0; r <= 14; ++r)
        tables += char(r << 4);
    PutSegment(file, 0xC4, tables);
    const std::int64_t blocks = std::int64_t((width + 7) / 8) * ((height + 7) / 8);
    auto scan = [&](int component, int first, int bitsBefore, int bits, bool dc) {
        PutSegment(file, 0xDA,
                   {1, char(component + 1), 0, char(first), char(first), char(bitsBefore << 4 | bits)});
        BitWriter data;
        if (dc) {
            for (std::int64_t b = 0; b < blocks; ++b)
                data.Put(0, 1);
        } else {
            for (std::int64_t left = blocks; left > 0;) {
                const std::int64_t run = std::min<std::int64_t>(left, 32767);
                int r = 0;
                while ((std::int64_t(2) << r) <= run)
                    ++r;
                data.Put(unsigned(r), 4);
                if (r > 0)
                    data.Put(unsigned(run - (std::int64_t(1) << r)), r);
                left -= run;
            }
        }
        data.Finish();
        file += data.Out;
    };
    int written = 0;
    for (int c = 0; c < components && written < scans; ++c, ++written)
        scan(c, 0, 0, 0, true);
    for (int k = 1; k < 64 && written < scans; ++k)
        for (int c = 0; c < components && written < scans; ++c)
            for (int bit = 13; bit >= 0 && written < scans; --bit, ++written)
                scan(c, k, bit == 13 ? 0 : bit + 1, bit, false);
    return file + "\xFF\xD9";
}

// A JPEG of a picture of 16 pixels whose 256 MB of quantisation and Huffman tables before its
// frame each replace the one before: tables the decoder examines (rather than passing over), 64
// KB a segment, whose bytes are holes in a sparse file.
void WriteTablesBeforeTheFrame(const std::string &path, const std::string &picture)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    off_t at = 0;
    auto write = [&](const void *bytes, size_t size) {
        ASSERT_EQ(::pwrite(fd, bytes, size, at), ssize_t(size));
        at += off_t(size);
    };
    write(picture.data(), 2);
    for (int i = 0; i < 4096; ++i) {
        // 1008 quantisation tables of 65 bytes, or 3854 empty Huffman tables of 17.
        const bool quantisation = i % 2 == 0;
        const unsigned length = quantisation ? 2 + 65 * 1008 : 2 + 17 * 3854;
        const unsigned char segment[] = {0xFF, (unsigned char)(quantisation ? 0xDB : 0xC4),
                                         (unsigned char)(length >> 8), (unsigned char)(length & 255)};
        write(segment, sizeof segment);
        at += off_t(length - 2);
    }
    write(picture.data() + 2, picture.size() - 2);
    ::close(fd);
}

// Reads of a file: a slice of a stack read at once, a slice read on first use (before its stack
// measured it) and a single image.
enum class Way { AtOnce, FirstUse, Single };
const char *WayName(Way way)
{
    return way == Way::AtOnce     ? "a slice read at once"
           : way == Way::FirstUse ? "a slice read on first use"
                                  : "a single image";
}

// File read the Way given: the picture (owned by Keep), and the messages said meanwhile.
const TFakeBitmap *ReadAs(Way way, const std::string &file, SerialStack &stack, TFakeBitmap &single,
                          std::vector<std::string> &said)
{
    RecordingMessages messages;
    const TFakeBitmap *read = nullptr;
    if (way == Way::Single) {
        single.LoadFromFile(file);
        read = single.Data ? &single : nullptr;
    } else if (way == Way::AtOnce) {
        if (stack.LoadStack(file, true) && stack.LoadAllBitmaps() && !stack.LoadDeferred())
            read = stack.GetSlice(0)->GetImage();
    } else if (stack.LoadStack(file, true)) {
        read = stack.GetBitmap(0); // before the stack measured it, as a stack read on first use may
    }
    said = messages.Texts;
    return read;
}
} // namespace

// Every layout reads, in each way, exactly as libjpeg decodes it: a slice as the mean of blue,
// green and red, a single image as blue, green and red.
TEST(JpegLayouts, EveryLayoutReadsAsLibjpegDecodesIt)
{
    TempDir dir;
    const struct {
        const char *Name;
        Layout Picture;
        std::string Bytes; // written as they are instead, when not empty
    } rows[] = {
        {"grey, baseline, odd sides", {61, 37, JCS_GRAYSCALE}, ""},
        {"grey, progressive", {61, 37, JCS_GRAYSCALE, 1, 1, Coding::Progressive}, ""},
        {"grey, arithmetic-coded", {61, 37, JCS_GRAYSCALE, 1, 1, Coding::Arithmetic}, ""},
        {"grey, restart markers at every block", {61, 37, JCS_GRAYSCALE, 1, 1, Coding::Baseline, 1}, ""},
        {"grey, progressive in the most scans read", {}, ZeroProgressive(75, 41, 1, MaxJpegScans)},
        {"colour 4:4:4, baseline", {64, 48, JCS_YCbCr}, ""},
        {"colour 4:4:4, odd sides, restart markers", {61, 37, JCS_YCbCr, 1, 1, Coding::Baseline, 3}, ""},
        {"colour 4:2:0, baseline, odd sides", {61, 37, JCS_YCbCr, 2, 2}, ""},
        {"colour 4:2:0, progressive", {61, 37, JCS_YCbCr, 2, 2, Coding::Progressive}, ""},
        {"colour 4:2:0, arithmetic-coded", {61, 37, JCS_YCbCr, 2, 2, Coding::Arithmetic}, ""},
        {"colour 4:2:0, progressive and arithmetic-coded",
         {61, 37, JCS_YCbCr, 2, 2, Coding::ArithmeticProgressive},
         ""},
        {"colour 4:2:0, restart markers", {61, 37, JCS_YCbCr, 2, 2, Coding::Baseline, 2}, ""},
        {"colour 4:2:0, a scan for each component", {61, 37, JCS_YCbCr, 2, 2, Coding::ScanPerComponent}, ""},
        {"colour 4:4:4, a scan for each component", {61, 37, JCS_YCbCr, 1, 1, Coding::ScanPerComponent}, ""},
        {"colour 4:2:2", {61, 37, JCS_YCbCr, 2, 1}, ""},
        {"colour 4:4:0", {61, 37, JCS_YCbCr, 1, 2}, ""},
        {"colour 4:1:1, progressive", {61, 37, JCS_YCbCr, 4, 1, Coding::Progressive}, ""},
        {"colour 4:2:0, progressive, 1021 x 767", {1021, 767, JCS_YCbCr, 2, 2, Coding::Progressive}, ""},
        {"CMYK, baseline", {61, 37, JCS_CMYK}, ""},
        {"CMYK, progressive", {61, 37, JCS_CMYK, 1, 1, Coding::Progressive}, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string file = dir.File("layout.jpg");
        if (row.Bytes.empty())
            WriteLayout(file, row.Picture);
        else
            testsupport::WriteFile(file, row.Bytes);
        TFakeBitmap slice, single;
        ASSERT_NO_FATAL_FAILURE(Expected(file, slice, single));
        for (Way way : {Way::AtOnce, Way::FirstUse, Way::Single}) {
            SCOPED_TRACE(WayName(way));
            SerialStack stack;
            TFakeBitmap image;
            std::vector<std::string> said;
            const TFakeBitmap *read = ReadAs(way, file, stack, image, said);
            EXPECT_TRUE(SameImage(read, way == Way::Single ? single : slice, WayName(way)));
            EXPECT_EQ(said, std::vector<std::string>{});
        }
    }
}

namespace
{
// The oracle's judgement of Body, the memory it may take beside the oracle's small constant
// being Bytes (the oracle allows eight bytes a pixel).
testing::AssertionResult WithinBytes(std::int64_t Bytes, const std::function<bool()> &Body)
{
    return ReadsInBoundedMemoryAndTime((Bytes + 7) / 8, Body);
}

// Read is what libjpeg decodes from File, as a slice or (Single) as a single image; compared
// row by row as libjpeg decodes them, so that nothing beside the picture read is held.
bool SameAsLibjpeg(const TFakeBitmap *read, const std::string &file, bool single)
{
    int width = 0, height = 0, wrong = 0;
    std::vector<unsigned char> grey;
    const bool decoded = DecodeThroughLibjpeg(file, width, height, [&](int y, const unsigned char *bgr) {
        if (!read || !read->Data || y >= read->Height || read->Width != width)
            return;
        grey.resize(size_t(width));
        SliceRow(bgr, grey.data(), width);
        wrong += std::memcmp(read->Row(y), single ? bgr : grey.data(), size_t(read->RowBytes)) != 0;
    });
    return Check(decoded && read && read->Data && read->Width == width && read->Height == height &&
                     read->Format == (single ? pf24bit : pf8bit),
                 "the picture's size and format") &&
           Check(wrong == 0, std::to_string(wrong) + " rows differ from libjpeg's decoding");
}

// Read is a picture of one grey value, as a slice or (Single) as a single image, of Width x
// Height pixels.
bool Flat(const TFakeBitmap *read, int grey, bool single)
{
    if (!Check(read && read->Data && read->Format == (single ? pf24bit : pf8bit), "the picture's format"))
        return false;
    int wrong = 0;
    for (int y = 0; y < read->Height; ++y) {
        const unsigned char *row = read->Row(y);
        wrong += !(row[0] == grey && std::memcmp(row, row + 1, size_t(read->RowBytes) - 1) == 0);
    }
    return Check(wrong == 0, std::to_string(wrong) + " rows are not all " + std::to_string(grey));
}
} // namespace

// Large pictures and hostile files, each way in a process of its own: a picture is decoded
// straight into what it is read as, so what the reader holds grows by that (a byte a pixel for a
// slice, three for a single image) and a small constant at the most; a file is refused quickly, in the memory
// it was measured at, when it holds more scans than encoders write, when the coefficients a progressive file
// keeps pass the budget, or when the tables before its frame pass what a JPEG may hold beside its scans (no
// more of them is read).
TEST(JpegLayouts, LargeAndHostileFilesAreReadInBoundedMemoryAndTime)
{
    TempDir dir;
    const std::string small = [&] {
        WriteLayout(dir.File("small.jpg"), {4, 4, JCS_GRAYSCALE});
        return testsupport::ReadFile(dir.File("small.jpg"));
    }();
    const auto flatScanPerComponent = [](const std::string &f) {
        WriteThroughLibjpeg(f, {1680, 1680, JCS_YCbCr, 1, 1, Coding::ScanPerComponent},
                            [](int, unsigned char *row) { std::memset(row, 128, 1680 * 3); });
    };
    const std::string tooManyScans =
        "it is coded in more than " + std::to_string(MaxJpegScans) + " scans, more than JPEG encoders write";
    const std::string budget =
        "beside its picture, more than the 16.0 MB this machine can safely hold at once";
    const struct {
        const char *Name;
        std::function<void(const std::string &)> Write;
        std::int64_t Pixels;     // of the picture
        std::int64_t WorkPixels; // bytes a pixel decoding may take beside it
        std::string Refusal;     // empty: read; "decoding ...": that the budget was passed
        std::int64_t Budget;     // -1: the machine's
        int Flat = -1;           // a picture read of this grey alone, instead of libjpeg's decoding
    } rows[] = {
        {"grey, baseline, 8192 x 8192",
         [](const std::string &f) {
             WriteThroughLibjpeg(f, {8192, 8192, JCS_GRAYSCALE}, [](int y, unsigned char *row) {
                 for (int x = 0; x < 8192; ++x)
                     row[x] = Sample(x / 64, y / 64, 0);
             });
         },
         std::int64_t(8192) * 8192, 0, "", -1},
        {"arithmetic-coded grey frame of 16384 x 16383 in a few hundred bytes",
         [](const std::string &f) {
             WriteThroughLibjpeg(f, {16384, 16383, JCS_GRAYSCALE, 1, 1, Coding::Arithmetic},
                                 [](int, unsigned char *row) { std::memset(row, 128, 16384); });
         },
         std::int64_t(16384) * 16383, 0, "", -1, 128},
        {"progressive grey, 8192 x 8192 in 883 scans",
         [](const std::string &f) { testsupport::WriteFile(f, ZeroProgressive(8192, 8192, 1, 883)); },
         std::int64_t(8192) * 8192, 2, tooManyScans, -1},
        {"progressive colour 4:4:4, 4096 x 4096 in 2647 scans",
         [](const std::string &f) { testsupport::WriteFile(f, ZeroProgressive(4096, 4096, 3, 2647)); },
         std::int64_t(4096) * 4096, 6, tooManyScans, -1},
        {"progressive grey, one scan more than the most read",
         [](const std::string &f) {
             testsupport::WriteFile(f, ZeroProgressive(64, 64, 1, MaxJpegScans + 1));
         },
         64 * 64, 2, tooManyScans, -1},
        {"progressive grey, 4096 x 4096, its coefficients beyond the budget",
         [](const std::string &f) { testsupport::WriteFile(f, ZeroProgressive(4096, 4096, 1, 20)); },
         std::int64_t(4096) * 4096, 0, "decoding", 16 * MB},
        // Sequential, but a scan for each component: the decoder keeps every coefficient (6
        // bytes a pixel, 16.1 MB here) until the last scan, as for a progressive file. Read within
        // a budget that holds them (a flat picture: libjpeg's own decoding beside it would count),
        // refused just below.
        {"colour 4:4:4, a scan for each component, 1680 x 1680, within the budget", flatScanPerComponent,
         std::int64_t(1680) * 1680, 7, "", 20 * MB, 128},
        {"colour 4:4:4, a scan for each component, 1680 x 1680, its coefficients beyond the budget",
         flatScanPerComponent, std::int64_t(1680) * 1680, 0, "decoding", 16 * MB},
        {"256 MB of quantisation and Huffman tables before the frame",
         [&](const std::string &f) { WriteTablesBeforeTheFrame(f, small); }, 16, 0,
         "its header does not end within the first 16.0 MB of the file, all that a picture of its "
         "measured size can need",
         -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string file = dir.File("large.jpg");
        ASSERT_NO_FATAL_FAILURE(row.Write(file));
        for (Way way : {Way::AtOnce, Way::FirstUse, Way::Single}) {
            SCOPED_TRACE(WayName(way));
            const std::int64_t picture = row.Pixels * (way == Way::Single ? 3 : 1);
            EXPECT_TRUE(WithinBytes(picture + row.Pixels * row.WorkPixels, [&] {
                if (row.Budget >= 0)
                    SetStackMemoryBudget(row.Budget);
                // Kept to the child's end: under a sanitizer, freeing a picture of hundreds of
                // megabytes would spend seconds of the child's CPU time.
                SerialStack &stack = *new SerialStack;
                TFakeBitmap &single = *new TFakeBitmap;
                std::vector<std::string> said;
                const TFakeBitmap *read = ReadAs(way, file, stack, single, said);
                const std::string first = said.empty() ? std::string() : said[0];
                if (row.Refusal.empty() && row.Flat >= 0)
                    return Check(said.empty(), "no message: " + first) &&
                           Flat(read, row.Flat, way == Way::Single);
                if (row.Refusal.empty())
                    return Check(said.empty(), "no message: " + first) &&
                           SameAsLibjpeg(read, file, way == Way::Single);
                // A single image refused is the caller's to say.
                if (way == Way::Single)
                    return Check(!read, "refused") && Check(said.empty(), "no message: " + first);
                const std::string prefix =
                    "bool StackSlice::LoadImage() - could not read the image file " + file + ": ";
                const bool named = said.size() == 1 &&
                                   (row.Refusal == "decoding"
                                        ? first.rfind(prefix + "decoding it would take ", 0) == 0 &&
                                              first.find(budget + ".") == first.size() - budget.size() - 1
                                        : first == prefix + row.Refusal + ".");
                return Check(!read, "refused") && Check(named, "the message: " + first);
            }));
        }
    }
}

// A slice that takes long to decode reports how far it has come, with the pass's cancel flag:
// Cancel pressed then stops the decode there, and the stack is left as a cancelled load leaves
// it (the slices before it read, it and those after it read on first use, nothing said).
TEST(JpegLayouts, CancelStopsASliceWithinItsDecode)
{
    TempDir dir;
    WriteLayout(dir.File("s100.jpg"), {64, 48, JCS_YCbCr});
    WriteLayout(dir.File("s101.jpg"), {256, 256, JCS_YCbCr, 2, 2, Coding::Progressive});
    WriteLayout(dir.File("s102.jpg"), {64, 48, JCS_YCbCr});
    TFakeBitmap expected[3], single;
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(Expected(dir.File("s10" + std::to_string(i) + ".jpg"), expected[i], single));
    // Every step of the clock takes 150 ms: each report is due.
    std::uint64_t now = 0;
    platform::SetTickSource([&] { return now += 150; });
    struct Restore {
        ~Restore() { platform::SetTickSource(nullptr); }
    } restore;
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("s100.jpg"), false));
    ASSERT_EQ(stack.SliceCount(), 3);
    std::vector<float> during; // the fractions reported from within the decode of s101.jpg
    int afterCancel = 0;
    stack.Callback = StackLoadCallback([&](const AnsiString &text, float fraction, bool *cancel) {
        if (during.size() == 3)
            ++afterCancel;
        // Reported from within a decode: with the file's name and the cancel flag.
        if (!cancel || text != "Loading s101.jpg")
            return;
        during.push_back(fraction);
        *cancel = during.size() == 3; // pressed as the third report comes
    });
    EXPECT_TRUE(stack.LoadAllBitmaps());
    ASSERT_EQ(during.size(), 3u);
    EXPECT_EQ(afterCancel, 0);
    for (size_t i = 0; i < during.size(); ++i) {
        EXPECT_GE(during[i], 1.0f / 3) << i;
        EXPECT_LT(during[i], 2.0f / 3) << i;
        if (i > 0)
            EXPECT_GT(during[i], during[i - 1]) << i;
    }
    EXPECT_FALSE(stack.LoadDeferred());
    EXPECT_TRUE(stack.GetSlice(0)->IsLoaded());
    EXPECT_FALSE(stack.GetSlice(1)->IsLoaded());
    EXPECT_FALSE(stack.GetSlice(2)->IsLoaded());
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
    // Read on first use, the cancelled one too.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(SameImage(stack.GetBitmap(i), expected[i], "slice " + std::to_string(i + 1)));
    EXPECT_EQ(during.size(), 3u);
    EXPECT_TRUE(messages.Texts.empty());
}

// A slice read on first use through LoadSlice reports as a slice of a loading pass does, however
// its scans are laid out: "Loading " and its file's name, the fraction of the slice done, never
// going back, and the cancel flag. Cancel stops it unread, nothing said; it reads later as
// libjpeg decodes it.
TEST(JpegLayouts, ASliceReadOnFirstUseReportsAndStopsAtCancel)
{
    TempDir dir;
    const struct {
        const char *Name;
        Layout Picture;
    } rows[] = {
        {"grey, progressive: more scans than libjpeg first counts on",
         {256, 256, JCS_GRAYSCALE, 1, 1, Coding::Progressive}},
        {"colour 4:2:0, progressive", {256, 256, JCS_YCbCr, 2, 2, Coding::Progressive}},
        {"colour 4:4:4, a scan for each component", {256, 256, JCS_YCbCr, 1, 1, Coding::ScanPerComponent}},
        {"grey, baseline", {256, 256, JCS_GRAYSCALE}},
    };
    // Every step of the clock takes 150 ms: each report is due.
    std::uint64_t now = 0;
    platform::SetTickSource([&] { return now += 150; });
    struct Restore {
        ~Restore() { platform::SetTickSource(nullptr); }
    } restore;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string file = dir.File("slice.jpg");
        WriteLayout(file, row.Picture);
        TFakeBitmap expected, single;
        ASSERT_NO_FATAL_FAILURE(Expected(file, expected, single));
        RecordingMessages messages;
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(file, true));
        stack.DeferLoading();
        for (const size_t cancelAt : {size_t(3), size_t(0)}) { // 0: never
            std::vector<float> reports;
            std::vector<std::string> texts;
            const StackLoadCallback report([&](const AnsiString &text, float fraction, bool *cancel) {
                texts.push_back(text);
                reports.push_back(fraction);
                ASSERT_NE(cancel, nullptr);
                *cancel = reports.size() == cancelAt;
            });
            bool cancelled = false;
            const bool read = stack.LoadSlice(0, report, cancelled);
            EXPECT_EQ(read, cancelAt == 0);
            EXPECT_EQ(cancelled, cancelAt != 0);
            EXPECT_EQ(stack.GetSlice(0)->IsLoaded(), cancelAt == 0);
            EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
            if (cancelAt != 0)
                EXPECT_EQ(reports.size(), cancelAt);
            else
                EXPECT_GE(reports.size(), 8u);
            EXPECT_EQ(texts, std::vector<std::string>(texts.size(), "Loading slice.jpg"));
            for (size_t i = 0; i < reports.size(); ++i) {
                EXPECT_GE(reports[i], 0.0f) << i;
                EXPECT_LE(reports[i], 1.0f) << i;
                if (i > 0)
                    EXPECT_GE(reports[i], reports[i - 1]) << i;
            }
        }
        EXPECT_TRUE(SameImage(stack.GetSlice(0)->GetImage(), expected, "the slice"));
    }
}
