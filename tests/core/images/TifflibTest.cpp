/*
 * Exercises TIFF loading end to end: the tests write small files into a temporary directory, read
 * them back through LoadTiff, GetTiffPageCount or TiffPageReader, and compare pixels, formats and
 * messages with known values. Page contents follow formulas, so an expected pixel can be
 * recomputed from its position and the page's seed. RecordingMessages collects the texts that a
 * refusal raises, so a test can check both the false result and what was reported.
 * RewriteAtNextOpening changes a file in the middle of a load through an opening hook, which stays
 * installed only while that object lives.
 */
#include "core/images/Tifflib.h"
#include "platform/RegularFile.h"
#include "tests/core/images/ImageFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using imagefiles::GreyPage;
using imagefiles::GreyPageValue;
using imagefiles::TiffPage;
using imagefiles::WriteTiff;
using testsupport::RecordingMessages;
using testsupport::TempDir;

namespace
{
// The messages for a bad page index and for an unreadable file begin with this signature, so it is
// compared character for character.
const std::string LoadTiffName =
    "bool __fastcall LoadTiff(AnsiString FileName, Graphics::TBitmap *Bitmap, int ImageIndex)";

// Rewrites the file to hold Bytes the next time it is opened for reading, as another program
// writing it meanwhile would: grown, or cut short.
class RewriteAtNextOpening
{
public:
    // The hook lambda captures nothing and reaches its data through the static members, so two
    // objects alive at once would share one file name and one set of bytes. Empty Bytes leave the
    // hook installed but idle.
    RewriteAtNextOpening(const std::string &File, const std::string &Bytes)
    {
        file = File;
        bytes = Bytes;
        pending = !Bytes.empty();
        SetRegularFileOpenedHook([](const char *name) {
            if (!pending || file != name)
                return;
            // Mode r+b keeps the existing file, so a descriptor already open on it sees the new
            // bytes; putting another file under the name would not reach that reader.
            std::FILE *f = std::fopen(name, "r+b");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fflush(f);
            // Writing fewer bytes than the file held leaves the old tail in place, so the length
            // is set too. The flush comes first so that the buffered bytes are written before the
            // length is fixed.
            if (::ftruncate(::fileno(f), off_t(bytes.size())) != 0)
                std::perror("ftruncate");
            std::fclose(f);
            pending = false;
        });
    }
    ~RewriteAtNextOpening() { SetRegularFileOpenedHook(nullptr); }
    // Destroying a copy would remove the hook while the original still relied on it.
    RewriteAtNextOpening(const RewriteAtNextOpening &) = delete;
    RewriteAtNextOpening &operator=(const RewriteAtNextOpening &) = delete;

private:
    static inline std::string file, bytes;
    static inline bool pending = false;
};

// Samples lie row by row without padding, two bytes each in the machine's byte order: in a page 3
// wide, (2, 1) starts at byte 2 * (1 * 3 + 2) = 10.
TiffPage Page16(int w, int h, std::uint16_t (*value)(int, int))
{
    TiffPage p;
    p.Width = w;
    p.Height = h;
    p.Bits = 16;
    p.Data.resize(static_cast<size_t>(w * h * 2));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint16_t v = value(x, y);
            std::memcpy(p.Data.data() + 2 * (y * w + x), &v, 2);
        }
    return p;
}

// A sample's value tells its pixel and channel: pixel 0 holds 10, 11, 12 and pixel 1 holds 20, 21,
// 22, while a fourth sample is 255.
TiffPage ColourPage(int w, int h, int samples)
{
    TiffPage p;
    p.Width = w;
    p.Height = h;
    p.Samples = samples;
    p.Data.resize(static_cast<size_t>(w * h * samples));
    for (int i = 0; i < w * h; ++i)
        for (int s = 0; s < samples; ++s)
            p.Data[static_cast<size_t>(i * samples + s)] =
                static_cast<unsigned char>(s == 3 ? 255 : 10 * (i + 1) + s);
    return p;
}
} // namespace

TEST(Tifflib, ReadsEightBitPagesTopRowFirst)
{
    TempDir dir;
    WriteTiff(dir.File("g.tif"), {GreyPage(7, 5, 0), GreyPage(7, 5, 100), GreyPage(7, 5, 200)});
    EXPECT_EQ(GetTiffPageCount(dir.File("g.tif")), 3);
    for (int page : {-1, 0, 2, 1}) {
        TFakeBitmap b;
        ASSERT_TRUE(LoadTiff(dir.File("g.tif"), &b, page)) << page;
        EXPECT_EQ(b.Format, pf8bit);
        ASSERT_EQ(b.Width, 7);
        ASSERT_EQ(b.Height, 5);
        // Index -1 has to give the first page, so it shares seed 0 with index 0.
        int seed = 100 * std::max(page, 0);
        EXPECT_EQ(b.Row(0)[0], GreyPageValue(0, 0, seed));
        EXPECT_EQ(b.Row(4)[6], GreyPageValue(6, 4, seed));
    }
}

TEST(Tifflib, RepacksBySamplesAndBits)
{
    TempDir dir;
    WriteTiff(dir.File("rgb.tif"), {ColourPage(2, 1, 3)});
    WriteTiff(dir.File("rgba.tif"), {ColourPage(2, 1, 4)});
    // A multiple of 257 has two equal bytes, so the check does not depend on byte order: (2, 1)
    // holds 12 * 257 = 0x0C0C.
    WriteTiff(dir.File("w.tif"),
              {Page16(3, 2, [](int x, int y) { return std::uint16_t(257 * (x + 10 * y)); })});

    TFakeBitmap rgb;
    ASSERT_TRUE(LoadTiff(dir.File("rgb.tif"), &rgb, 0));
    EXPECT_EQ(rgb.Format, pf24bit);
    EXPECT_EQ(rgb.Row(0)[0], 12); // blue first
    EXPECT_EQ(rgb.Row(0)[2], 10);
    TFakeBitmap rgba;
    ASSERT_TRUE(LoadTiff(dir.File("rgba.tif"), &rgba, 0));
    EXPECT_EQ(rgba.Format, pf32bit);
    EXPECT_EQ(rgba.Row(0)[4], 20); // red first in a page from TIFF
    EXPECT_EQ(rgba.Row(0)[7], 255);
    TFakeBitmap words;
    ASSERT_TRUE(LoadTiff(dir.File("w.tif"), &words, 0));
    EXPECT_EQ(words.Format, pf16bit);
    std::uint16_t v;
    std::memcpy(&v, words.Row(1) + 4, 2);
    EXPECT_EQ(v, 257 * 12);
}

TEST(Tifflib, RefusalsAnswerFalseWithTheirMessages)
{
    TempDir dir;
    WriteTiff(dir.File("two.tif"), {GreyPage(4, 4, 0), GreyPage(4, 4, 1)});
    WriteTiff(dir.File("ga.tif"), {ColourPage(2, 2, 2)});
    TiffPage wordPair = Page16(2, 2, [](int, int) { return std::uint16_t(5); });
    wordPair.Samples = 2;
    // Page16 sized the data for one sample; 2 * 2 pixels of two 2-byte samples need 16 bytes.
    wordPair.Data.resize(16);
    WriteTiff(dir.File("wa.tif"), {wordPair});
    testsupport::WriteFile(dir.File("junk.tif"), "this is not a TIFF file at all");

    struct Case {
        std::string file;
        int page;
        std::string message; // empty: refused silently
    } cases[] = {
        {"missing.tif", 0, ""},
        {"two.tif", 5, LoadTiffName + " - Image index out of bounds at ImageIndes = 5"},
        {"ga.tif", 0, "2 samples per pixel not currently supported for 8 bit channels in Arbolyx."},
        {"wa.tif", 0, "2 samples per pixel not currently supported for 16 bit channels in Arbolyx."},
        {"junk.tif", 0, LoadTiffName + " - could not open"},
    };
    for (const auto &c : cases) {
        RecordingMessages messages;
        TFakeBitmap b(3, 3, pf8bit);
        EXPECT_FALSE(LoadTiff(dir.File(c.file), &b, c.page)) << c.file;
        if (c.message.empty()) {
            EXPECT_TRUE(messages.Texts.empty()) << c.file;
        } else {
            ASSERT_EQ(messages.Texts.size(), 1u) << c.file;
            // Only the beginning has to match, so a message may carry further text after the
            // expected part.
            EXPECT_EQ(messages.Texts[0].rfind(c.message, 0), 0u) << messages.Texts[0];
        }
    }
    EXPECT_EQ(GetTiffPageCount(dir.File("missing.tif")), -1);
    EXPECT_EQ(GetTiffPageCount(dir.File("junk.tif")), -1);
}

TEST(Tifflib, CutHugeAndHostilePagesAreRefused)
{
    TempDir dir;
    WriteTiff(dir.File("whole.tif"), {GreyPage(64, 64, 0)});
    std::string whole = testsupport::ReadFile(dir.File("whole.tif"));
    // A whole strip is 16 * 16 = 256 bytes at one byte per pixel; the cut one holds only 50.
    const std::string intact = imagefiles::MinimalTiff(16, 16, 256),
                      cut = imagefiles::MinimalTiff(16, 16, 50);
    struct Case {
        std::string name, bytes;
        int pageCount;
        // What another program makes the file hold as it is opened for loading (empty: nothing
        // changes): grown, it reads as it was then; cut, it reads as far as it goes, never beyond.
        std::string meanwhile;
    } cases[] = {
        {"intact", intact, 1, ""},
        {"strip cut short", cut, 1, ""},
        {"strip cut short, completed while it loads", cut, 1, intact},
        {"strip cut while it loads", intact, 1, cut},
        {"strip missing", imagefiles::MinimalTiff(16, 16, 0), 1, ""},
        {"huge", imagefiles::MinimalTiff(100000, 100000, 64), 1, ""},
        {"directory cut off", whole.substr(0, whole.size() - 40), -1, ""},
        {"header only", whole.substr(0, 8), -1, ""},
        {"empty", "", -1, ""},
    };
    for (const auto &c : cases) {
        testsupport::WriteFile(dir.File("t.tif"), c.bytes);
        RecordingMessages messages;
        TFakeBitmap b;
        testing::internal::CaptureStderr();
        bool ok;
        {
            // The inner scope removes the hook before the file is read again below.
            const RewriteAtNextOpening changing(dir.File("t.tif"), c.meanwhile);
            ok = LoadTiff(dir.File("t.tif"), &b, 0);
        }
        // Shows that the rewrite really happened during the load; otherwise the two cases that
        // depend on it would prove nothing.
        EXPECT_EQ(testsupport::ReadFile(dir.File("t.tif")), c.meanwhile.empty() ? c.bytes : c.meanwhile)
            << c.name;
        // A page whose strip is short or missing still counts, whereas a file without a complete
        // directory gives -1.
        EXPECT_EQ(GetTiffPageCount(dir.File("t.tif")), c.pageCount) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name; // libtiff kept off the console
        // A strip completed during the load is refused as well, because the file is judged by what
        // it held when opened.
        EXPECT_EQ(ok, c.name == "intact") << c.name;
        EXPECT_EQ(messages.Texts.size(), ok ? 0u : 1u) << c.name;
        if (c.name == "huge") {
            EXPECT_EQ(b.Data, nullptr);
        }
    }
}

TEST(Tifflib, ReaderStepsThroughPagesOfOneOpenFile)
{
    TempDir dir;
    std::vector<TiffPage> pages;
    for (int i = 0; i < 6; ++i)
        pages.push_back(GreyPage(3, 3, i * 10));
    WriteTiff(dir.File("m.tif"), pages);
    TiffPageReader reader;
    for (int page : {0, 1, 2, 5, 3, 3, 0}) { // forwards, then backwards and repeated
        TFakeBitmap b;
        ASSERT_TRUE(reader.Read(dir.File("m.tif"), &b, page)) << page;
        EXPECT_EQ(b.Row(1)[1], GreyPageValue(1, 1, page * 10)) << page;
        EXPECT_TRUE(reader.IsOpen());
    }
    // Pages reached at the places a walk measured, on the file it left open: that very file,
    // whatever its name points to meanwhile.
    TiffPageSizes measured;
    AnsiString reason;
    ASSERT_TRUE(reader.Measure(dir.File("m.tif"), measured, reason));
    WriteTiff(dir.File("other.tif"), {GreyPage(3, 3, 99)});
    // The name now leads to a page with seed 99, so reopening by name would give wrong pixels,
    // while the open file still has all six pages.
    ASSERT_EQ(std::rename(dir.File("other.tif").c_str(), dir.File("m.tif").c_str()), 0);
    for (int page : {4, 2, 3, 5, 0, 5, 1}) {
        TFakeBitmap b;
        const TiffPagePlace place{measured.Offsets[size_t(page)], 3, 3};
        ASSERT_TRUE(reader.Read(dir.File("m.tif"), &b, page, 9, false, place)) << page;
        EXPECT_EQ(b.Row(1)[1], GreyPageValue(1, 1, page * 10)) << page;
        EXPECT_TRUE(reader.IsOpen());
    }
    RecordingMessages messages;
    TFakeBitmap b;
    // Pages run from 0 to 5, so 6 is refused with one message, and the failure also closes the
    // reader's file.
    EXPECT_FALSE(reader.Read(dir.File("m.tif"), &b, 6));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(messages.Texts.size(), 1u);
}
