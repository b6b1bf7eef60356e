#include "core/images/Serialstacklib.h"
#include "platform/Exceptions.h"
#include "tests/core/images/ImageFiles.h"
#include "tests/core/images/ReadOracle.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using imagefiles::GreyPage;
using imagefiles::GreyPages;
using imagefiles::GreyPageValue;
using imagefiles::TiffPage;
using imagefiles::WriteBmp;
using imagefiles::WriteJpeg;
using imagefiles::WriteTiff;
using testsupport::RecordingMessages;
using testsupport::TempDir;

namespace
{
const std::string LoadStackName = "bool __fastcall SerialStack::LoadStack(AnsiString FileName)";
const std::string OfferBeer =
    "bool __fastcall SerialStack::AddBitmap(AnsiString FileName, StackLoadCallback Callback) "
    "Error:\n 16 bit BMP files are not supported, please contact developer if you need this "
    "functionality.   Offer beer.";

std::vector<unsigned char> Bytes(int count, int seed)
{
    std::vector<unsigned char> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + seed);
    return v;
}

// A stack of in-memory slices at the given depths, each holding a copy of image (or a blank one).
void MemorySlices(SerialStack &stack, const std::vector<float> &depths, int w = 4, int h = 4)
{
    for (float z : depths) {
        StackSlice *s = stack.AddEmptySlice();
        s->Z = z;
        auto image = std::make_unique<TFakeBitmap>(w, h, pf8bit);
        std::memset(image->Data, 0, static_cast<size_t>(w * h));
        s->SetImage(std::move(image));
    }
}
} // namespace

TEST(StackLoadCallback, AssignedOnlyWithAnOperation)
{
    StackLoadCallback empty;
    EXPECT_FALSE(empty.Assigned());
    std::string text;
    StackLoadCallback bound([&](const AnsiString &t, float, bool *) { text = t; });
    EXPECT_TRUE(bound.Assigned());
    bound("step", 0.5f, nullptr);
    EXPECT_EQ(text, "step");

    struct Dialog {
        float last = 0;
        void UpdateProgress(AnsiString, float f, bool *cancel)
        {
            last = f;
            if (cancel)
                *cancel = true;
        }
    } dialog;
    StackLoadCallback method(&dialog, &Dialog::UpdateProgress);
    bool cancel = false;
    method("", 0.25f, &cancel);
    EXPECT_FLOAT_EQ(dialog.last, 0.25f);
    EXPECT_TRUE(cancel);
}

TEST(SerialStack, NumberedSeriesStopsAtTheFirstGap)
{
    TempDir dir;
    for (const char *name : {"cell_007.tif", "cell_008.tif", "cell_010.tif"})
        WriteTiff(dir.File(name), {GreyPage(4, 4, name[7])});
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("cell_007.tif"), false));
    ASSERT_EQ(stack.SliceCount(), 2);
    EXPECT_EQ(stack.Slices[0]->FileName, dir.File("cell_007.tif"));
    EXPECT_EQ(stack.Slices[1]->FileName, dir.File("cell_008.tif"));
    EXPECT_FLOAT_EQ(stack.Slices[1]->Z, 1.0f);
    EXPECT_EQ(stack.Slices[0]->Page, -1);
    EXPECT_FALSE(stack.Slices[0]->MultiPage);
    EXPECT_FALSE(stack.Slices[0]->IsLoaded()); // images are read afterwards
}

TEST(SerialStack, SeriesNamesGrowPastTheirWidth)
{
    TempDir dir;
    for (const char *name : {"a9.bmp", "a10.bmp", "a11.bmp"})
        WriteBmp(dir.File(name), 2, 2, 8, Bytes(4, 0));
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("a9.bmp"), false));
    EXPECT_EQ(stack.SliceCount(), 3);

    // A digit run far too long for any integer still counts on.
    const std::string longRun = "s" + std::string(30, '9') + ".bmp";
    const std::string next = "s1" + std::string(30, '0') + ".bmp";
    WriteBmp(dir.File(longRun), 2, 2, 8, Bytes(4, 0));
    WriteBmp(dir.File(next), 2, 2, 8, Bytes(4, 0));
    SerialStack longStack;
    ASSERT_TRUE(longStack.LoadStack(dir.File(longRun), false));
    EXPECT_EQ(longStack.SliceCount(), 2);
}

TEST(SerialStack, SeriesFailuresAndTheirMessages)
{
    TempDir dir;
    WriteTiff(dir.File("img001.final.tif"), {GreyPage(4, 4, 0)});
    testsupport::WriteFile(dir.File("data1.txt"), "x");
    testsupport::WriteFile(dir.File("junk1.tif"), "not a tiff");
    WriteBmp(dir.File("plain.bmp"), 2, 2, 8, Bytes(4, 0));
    ASSERT_EQ(::mkfifo(dir.File("fifo.tif").c_str(), 0600), 0);
    struct Case {
        std::string file;
        bool ok;
        int slices;
        std::string message;
    } cases[] = {
        {"img001.final.tif", false, 0, "No images could be loaded (file not exists error?)"},
        {"data1.txt", false, 0, "No images could be loaded (file not exists error?)"},
        {"junk1.tif", false, 0,
         LoadStackName + " - " + dir.File("junk1.tif") +
             ": Not a TIFF or MDI file, bad magic number 28526 (0x6f6e)"},
        {"plain.bmp", true, 1, ""},
        {"fifo.tif", false, 0, LoadStackName + " - " + dir.File("fifo.tif") + ": it is not a regular file"},
        {"nodigits.bmp", false, 0,
         LoadStackName +
             " - If you can see this error, then the world is probably about to end.  Please contact "
             "developer."},
    };
    for (const auto &c : cases) {
        RecordingMessages messages;
        SerialStack stack;
        EXPECT_EQ(stack.LoadStack(dir.File(c.file), false), c.ok) << c.file;
        EXPECT_EQ(stack.SliceCount(), c.slices) << c.file;
        if (c.message.empty())
            EXPECT_TRUE(messages.Texts.empty()) << c.file;
        else
            EXPECT_EQ(messages.Texts, std::vector<std::string>{c.message}) << c.file;
    }
}

TEST(SerialStack, MultiPageTiffIsOneWholeStack)
{
    TempDir dir;
    WriteTiff(dir.File("cell_001.tif"), GreyPages(30, 5, 3));
    WriteTiff(dir.File("cell_002.tif"), {GreyPage(5, 3, 0)});
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("cell_001.tif"), false));
    ASSERT_EQ(stack.SliceCount(), 30);
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(stack.Slices[i]->MultiPage);
        EXPECT_EQ(stack.Slices[i]->Page, i);
        EXPECT_FLOAT_EQ(stack.Slices[i]->Z, float(i));
    }
    ASSERT_TRUE(stack.LoadAllBitmaps());
    for (int i : {0, 17, 29})
        EXPECT_EQ(stack.GetBitmap(i)->Row(2)[4], GreyPageValue(4, 2, i));
}

// Page 0's directory of a little-endian TIFF with its page number entry turned into a resolution
// unit of 9: libtiff reports a bad value and reads every page all the same.
std::string WithBadResolutionUnit(std::string tif)
{
    auto u16 = [&](size_t at) {
        return unsigned(std::uint8_t(tif[at])) | unsigned(std::uint8_t(tif[at + 1])) << 8;
    };
    const size_t ifd = u16(4) | size_t(u16(6)) << 16;
    for (size_t e = ifd + 2; e < ifd + 2 + 12 * u16(ifd); e += 12)
        if (u16(e) == TIFFTAG_PAGENUMBER)
            tif.replace(e, 12, std::string("\x28\x01\x03\x00\x01\x00\x00\x00\x09\x00\x00\x00", 12));
    return tif;
}

// A multi-page file cut short (a copy that stopped half way): the pages before the cut are kept,
// and one message says that the file ended early and how many pages were read. A whole file
// says nothing, even when libtiff complains about its first page.
TEST(SerialStack, TruncatedMultiPageTiffKeepsItsPagesAndSaysSoOnce)
{
    TempDir dir;
    WriteTiff(dir.File("whole.tif"), GreyPages(12, 40, 30));
    WriteTiff(dir.File("two.tif"), GreyPages(2, 40, 30));
    const std::string whole = testsupport::ReadFile(dir.File("whole.tif"));
    const std::string two = testsupport::ReadFile(dir.File("two.tif"));
    const std::string bad = WithBadResolutionUnit(whole);
    ASSERT_NE(bad, whole);
    const struct {
        const char *Name;
        std::string Bytes;
        int Pages;        // 0: some between 3 and 11
        std::string Said; // the start of the message after the file's name; empty: none
    } cases[] = {
        {"cut.tif", whole.substr(0, whole.size() * 6 / 10), 0, " ended early or is damaged: only its first "},
        {"one.tif", two.substr(0, two.size() - 40), 1,
         " ended early or is damaged: only its first page was read ("},
        {"whole.tif", whole, 12, ""},
        {"warned.tif", bad, 12, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::WriteFile(dir.File(c.Name), c.Bytes);
        RecordingMessages messages;
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(dir.File(c.Name), false));
        const int pages = stack.SliceCount();
        if (c.Pages > 0) {
            EXPECT_EQ(pages, c.Pages);
        } else {
            EXPECT_GT(pages, 2);
            EXPECT_LT(pages, 12);
        }
        EXPECT_EQ(stack.Slices[0]->MultiPage, pages > 1);
        ASSERT_TRUE(stack.LoadAllBitmaps());
        for (int i = 0; i < pages; ++i) {
            ASSERT_NE(stack.GetBitmap(i), nullptr) << i;
            EXPECT_EQ(stack.GetBitmap(i)->Row(7)[5], GreyPageValue(5, 7, i)) << i;
        }
        if (c.Said.empty()) {
            EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
            continue;
        }
        ASSERT_EQ(messages.Texts.size(), 1u);
        const std::string said = c.Pages > 0 ? c.Said : c.Said + std::to_string(pages) + " pages were read (";
        EXPECT_EQ(messages.Texts[0].rfind("Warning: the TIFF file " + dir.File(c.Name) + said, 0), 0u)
            << messages.Texts[0];
    }
}

TEST(SerialStack, SingleFileTakesOnlyTheChosenImage)
{
    TempDir dir;
    for (const char *name : {"p1.jpg", "p2.jpg"})
        WriteJpeg(dir.File(name), 8, 8, std::vector<unsigned char>(64, 90));
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("p1.jpg"), true));
    EXPECT_EQ(stack.SliceCount(), 1);
}

TEST(SerialStack, SliceImagesAreEightBitGreyFromEveryFormat)
{
    TempDir dir;
    // 8-bit BMP: palette indices become the grey values (the palette itself is not grey).
    WriteBmp(dir.File("i8.bmp"), 3, 2, 8, {1, 2, 3, 40, 50, 60});
    // 24-bit BMP (blue, green, red): the unweighted mean of the three bytes.
    WriteBmp(dir.File("c24.bmp"), 2, 1, 24, {0, 0, 255, 10, 20, 31});
    WriteBmp(dir.File("c32.bmp"), 1, 2, 32, {200, 100, 0, 9, 3, 6, 9, 0});
    WriteJpeg(dir.File("g.jpg"), 16, 8, std::vector<unsigned char>(128, 77));
    WriteTiff(dir.File("g.tif"), {GreyPage(6, 4, 9)});
    TiffPage colour;
    colour.Width = 1;
    colour.Height = 1;
    colour.Samples = 3;
    colour.Data = {30, 60, 91};
    WriteTiff(dir.File("rgb.tif"), {colour});
    TiffPage words;
    words.Width = 3;
    words.Height = 1;
    words.Bits = 16;
    const std::uint16_t values[3] = {0, 257 * 200, 65535};
    words.Data.resize(6);
    std::memcpy(words.Data.data(), values, 6);
    WriteTiff(dir.File("w16.tif"), {words});

    struct Case {
        std::string file;
        int width, height;
        int x, y, grey;
    } cases[] = {
        {"i8.bmp", 3, 2, 0, 1, 40},   {"i8.bmp", 3, 2, 2, 0, 3},
        {"c24.bmp", 2, 1, 0, 0, 85},  {"c24.bmp", 2, 1, 1, 0, 20},
        {"c32.bmp", 1, 2, 0, 0, 100}, {"c32.bmp", 1, 2, 0, 1, 6},
        {"g.jpg", 16, 8, 5, 5, 77},   {"g.tif", 6, 4, 5, 3, GreyPageValue(5, 3, 9)},
        {"rgb.tif", 1, 1, 0, 0, 60},  {"w16.tif", 3, 1, 1, 0, 200},
        {"w16.tif", 3, 1, 2, 0, 255},
    };
    for (const auto &c : cases) {
        RecordingMessages messages;
        SerialStack stack;
        ASSERT_EQ(stack.AddSliceFile(dir.File(c.file)), 1) << c.file;
        TFakeBitmap *image = stack.GetBitmap(0);
        ASSERT_NE(image, nullptr) << c.file;
        EXPECT_EQ(image->Format, pf8bit) << c.file;
        ASSERT_EQ(image->Width, c.width) << c.file;
        ASSERT_EQ(image->Height, c.height) << c.file;
        EXPECT_NEAR(image->Row(c.y)[c.x], c.grey, c.file == "g.jpg" ? 1 : 0) << c.file;
        EXPECT_TRUE(messages.Texts.empty()) << c.file;
    }
}

TEST(SerialStack, SixteenBitBmpIsRefusedEveryTimeItIsAskedFor)
{
    TempDir dir;
    WriteBmp(dir.File("w.bmp"), 2, 2, 16, Bytes(8, 0));
    WriteBmp(dir.File("mono.bmp"), 8, 2, 1, Bytes(16, 0));
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_EQ(stack.AddSliceFile(dir.File("w.bmp")), 1);
    EXPECT_EQ(stack.GetBitmap(0), nullptr);
    EXPECT_FALSE(stack.Slices[0]->IsLoaded());
    EXPECT_EQ(stack.GetBitmap(0), nullptr);
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{OfferBeer, OfferBeer}));

    // Other depths load as an empty image.
    messages.Texts.clear();
    ASSERT_EQ(stack.AddSliceFile(dir.File("mono.bmp")), 1);
    TFakeBitmap *mono = stack.GetBitmap(1);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->Width, 0);
    EXPECT_EQ(mono->Data, nullptr);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(SerialStack, DamagedFilesOfEveryFormatAreRefusedWithAMessage)
{
    TempDir dir;
    WriteBmp(dir.File("good.bmp"), 40, 30, 24, Bytes(40 * 30 * 3, 1));
    WriteJpeg(dir.File("good.jpg"), 64, 64, Bytes(64 * 64, 3));
    WriteTiff(dir.File("good.tif"), {GreyPage(40, 30, 0)});
    const std::string bmp = testsupport::ReadFile(dir.File("good.bmp"));
    const std::string jpg = testsupport::ReadFile(dir.File("good.jpg"));
    const std::string tif = testsupport::ReadFile(dir.File("good.tif"));
    const std::string garbage(500, '\x5A');
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"cut.bmp", bmp.substr(0, bmp.size() / 2)},
        {"header.bmp", bmp.substr(0, 20)},
        {"junk.bmp", garbage},
        {"cut.jpg", jpg.substr(0, jpg.size() / 2)},
        {"header.jpg", jpg.substr(0, 100)},
        {"junk.jpg", garbage},
        {"cut.tif", tif.substr(0, tif.size() - 30)},
        {"junk.tif", garbage},
        {"empty.bmp", ""},
        {"empty.jpg", ""},
    };
    for (const auto &c : cases) {
        testsupport::WriteFile(dir.File(c.name), c.bytes);
        RecordingMessages messages;
        StackSlice slice(nullptr);
        slice.SetFile(dir.File(c.name), false, -1);
        EXPECT_FALSE(slice.LoadImage()) << c.name;
        EXPECT_EQ(slice.GetImage(), nullptr) << c.name;
        EXPECT_EQ(messages.Texts.size(), 1u) << c.name;
    }
    // The intact ones load.
    for (const char *name : {"good.bmp", "good.jpg", "good.tif"}) {
        StackSlice slice(nullptr);
        slice.SetFile(dir.File(name), false, -1);
        EXPECT_TRUE(slice.LoadImage()) << name;
    }
}

TEST(SerialStack, DamagedJpegScansAndAbsurdJpegSizesAreRefused)
{
    TempDir dir;
    WriteJpeg(dir.File("good.jpg"), 64, 64, Bytes(64 * 64, 3));
    const std::string jpg = testsupport::ReadFile(dir.File("good.jpg"));
    const size_t scan = jpg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // Half the scan data, then the end marker: a file that looks complete.
    std::string damaged = jpg.substr(0, scan + (jpg.size() - scan) / 2);
    while (damaged.back() == '\xFF')
        damaged.pop_back();
    damaged += "\xFF\xD9";
    // A small file whose header claims 16000 x 16000 pixels.
    std::string huge = jpg;
    const size_t frame = huge.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    huge.replace(frame + 5, 4, "\x3E\x80\x3E\x80");
    const struct {
        const char *Name;
        std::string Bytes, Reason;
    } cases[] = {
        {"damaged.jpg", damaged, "Corrupt JPEG data"},
        {"huge.jpg", huge, "the header claims 16000 x 16000 pixels"},
    };
    for (const auto &c : cases) {
        testsupport::WriteFile(dir.File(c.Name), c.Bytes);
        RecordingMessages messages;
        StackSlice slice(nullptr);
        slice.SetFile(dir.File(c.Name), false, -1);
        EXPECT_FALSE(slice.LoadImage()) << c.Name;
        ASSERT_EQ(messages.Texts.size(), 1u) << c.Name;
        EXPECT_NE(messages.Texts[0].find(c.Reason), std::string::npos) << messages.Texts[0];
        EXPECT_NE(messages.Texts[0].find(dir.File(c.Name)), std::string::npos) << messages.Texts[0];
    }
}

TEST(SerialStack, AStackBeyondTheMemoryBudgetLoadsItsSlicesOnFirstUse)
{
    TempDir dir;
    WriteTiff(dir.File("big.tif"), GreyPages(3, 64, 64));
    SetStackMemoryBudget(10000);
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("big.tif"), false));
    EXPECT_TRUE(stack.LoadAllBitmaps());
    SetStackMemoryBudget(-1);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "The stack of 3 slices takes 12.0 KB, more than the 9.8 KB "
              "this machine can safely hold at once, so its slices are read when first used.");
    EXPECT_FALSE(stack.GetSlice(0)->IsLoaded()); // measured before any is read
    EXPECT_FALSE(stack.GetSlice(2)->IsLoaded());
    ASSERT_NE(stack.GetBitmap(2), nullptr);
    EXPECT_EQ(stack.GetBitmap(2)->Row(1)[1], GreyPageValue(1, 1, 2));
    EXPECT_GT(StackMemoryBudget(), std::int64_t(1) << 20); // the machine's own again
}

// The first use of a page of a multi-page file beyond the budget reads the file's header, the
// page's directory and its pixels, wherever the page stands: never the directories before it
// (which, for 128 x 128 pages, would be a 16 KB read-ahead window each).
TEST(SerialStack, AnyPagesFirstUseReadsNoDirectoryBeforeIt)
{
    TempDir dir;
    constexpr int Pages = 400, Side = 128;
    const std::string file = dir.File("deep.tif");
    WriteTiff(file, GreyPages(Pages, Side, Side));
    testsupport::BudgetScope budget(4 * Side * Side);
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(file, false) && stack.SliceCount() == Pages);
    ASSERT_TRUE(stack.LoadAllBitmaps() && stack.LoadDeferred());
    // Three windows (the header, the directory, one spare) and the page's pixels.
    constexpr std::int64_t Most = 3 * 16384 + Side * Side;
    for (int page : {1, Pages / 2, Pages - 1, Pages - 2, 2, 0, Pages - 1}) {
        stack.GetSlice(page)->UnloadImage(); // read again: a first use
        const std::int64_t before = readoracle::BytesRead();
        const TFakeBitmap *image = stack.GetBitmap(page);
        const std::int64_t read = readoracle::BytesRead() - before;
        ASSERT_NE(image, nullptr) << page;
        EXPECT_EQ(image->Row(Side - 1)[Side - 3], GreyPageValue(Side - 3, Side - 1, page)) << page;
        EXPECT_LE(read, Most) << "bytes read for the first use of page " << page;
    }
    EXPECT_EQ(messages.Texts.size(), 1u); // the budget's
}

TEST(SerialStack, UnknownExtensionsAndMissingFiles)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("notes.txt"), "x");
    SerialStack stack;
    EXPECT_EQ(stack.AddSliceFile(dir.File("notes.txt")), 1);
    EXPECT_EQ(stack.SliceCount(), 0);
    EXPECT_EQ(stack.AddSliceFile(dir.File("gone.bmp")), 0);

    // A slice whose file has gone is skipped silently and stays unloaded; other extensions load
    // as an empty image.
    RecordingMessages messages;
    StackSlice gone(nullptr);
    gone.SetFile(dir.File("gone.jpg"), false, -1);
    EXPECT_FALSE(gone.LoadImage());
    StackSlice text(nullptr);
    text.SetFile(dir.File("notes.txt"), false, -1);
    EXPECT_TRUE(text.LoadImage());
    EXPECT_EQ(text.GetImage()->Width, 0);
    EXPECT_TRUE(messages.Texts.empty());
    EXPECT_EQ(stack.GetBitmap(-1), nullptr);
    EXPECT_EQ(stack.GetBitmap(0), nullptr);
}

TEST(SerialStack, LoadingReportsThroughTheCallbackAndCanBeCancelled)
{
    TempDir dir;
    WriteTiff(dir.File("m.tif"), GreyPages(4, 3, 3));
    WriteBmp(dir.File("b.bmp"), 2, 2, 8, Bytes(4, 0));

    struct Call {
        std::string text;
        float progress;
        bool hasCancel;
    };
    std::vector<Call> calls;
    int cancelAt = -1;
    SerialStack stack;
    stack.Callback = StackLoadCallback([&](const AnsiString &t, float p, bool *cancel) {
        calls.push_back({t, p, cancel != nullptr});
        if (cancel && static_cast<int>(calls.size()) > cancelAt && cancelAt >= 0)
            *cancel = true;
    });
    ASSERT_TRUE(stack.LoadStack(dir.File("m.tif"), false));
    ASSERT_EQ(stack.AddSliceFile(dir.File("b.bmp")), 1);
    ASSERT_TRUE(stack.LoadAllBitmaps());
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].text, "");
    EXPECT_FLOAT_EQ(calls[0].progress, 0.0f);
    EXPECT_TRUE(calls[0].hasCancel);
    EXPECT_EQ(calls[1].text, "Loading image 0 from m.tif");
    EXPECT_FLOAT_EQ(calls[1].progress, -1.0f);
    EXPECT_FALSE(calls[1].hasCancel);
    EXPECT_FLOAT_EQ(calls[6].progress, 3.0f / 5.0f);
    EXPECT_EQ(calls[9].text, "Loading b.bmp");

    // Cancel during the third slice's report: two slices loaded, the rest load on first use.
    SerialStack again;
    again.Callback = stack.Callback;
    ASSERT_TRUE(again.LoadStack(dir.File("m.tif"), false));
    calls.clear();
    cancelAt = 4; // the fifth call is the report before slice 2
    EXPECT_TRUE(again.LoadAllBitmaps());
    EXPECT_TRUE(again.Slices[1]->IsLoaded());
    EXPECT_FALSE(again.Slices[2]->IsLoaded());
    ASSERT_NE(again.GetBitmap(3), nullptr);
    EXPECT_EQ(again.GetBitmap(3)->Row(1)[1], GreyPageValue(1, 1, 3));

    SerialStack empty;
    EXPECT_FALSE(empty.LoadAllBitmaps());
}

TEST(SerialStack, ConcurrentFirstUseLoadsEachSliceOnce)
{
    TempDir dir;
    WriteTiff(dir.File("m.tif"), GreyPages(24, 64, 48));
    for (int round = 0; round < 3; ++round) {
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(dir.File("m.tif"), false));
        // The two threads walk the slices from opposite ends, so they meet on first use.
        std::vector<TFakeBitmap *> seen[2] = {std::vector<TFakeBitmap *>(24), std::vector<TFakeBitmap *>(24)};
        std::thread forwards([&] {
            for (int i = 0; i < 24; ++i)
                seen[0][i] = stack.GetBitmap(i);
        });
        std::thread backwards([&] {
            for (int i = 23; i >= 0; --i)
                seen[1][i] = stack.GetBitmap(i);
        });
        forwards.join();
        backwards.join();
        ASSERT_EQ(seen[0].size(), 24u);
        ASSERT_EQ(seen[1].size(), 24u);
        for (int i = 0; i < 24; ++i) {
            ASSERT_NE(seen[0][i], nullptr);
            EXPECT_EQ(seen[0][i], seen[1][i]) << i; // one image per slice, seen by both threads
            EXPECT_EQ(seen[0][i]->Row(47)[63], GreyPageValue(63, 47, i));
        }
    }
}

TEST(SerialStack, NearestSliceEdgeCases)
{
    SerialStack stack;
    EXPECT_EQ(stack.FindNearestSlice(0), -1);
    MemorySlices(stack, {0});
    EXPECT_EQ(stack.FindNearestSlice(100), 0); // one slice: no range test
    stack.DeleteSlices();
    MemorySlices(stack, {0, 1, 2, 3});
    stack.OriginZ = 10;
    struct Case {
        float z;
        int slice;
    } cases[] = {{11.5f, 2},  {9.5f, 0},  {9.4f, -1}, {13.5f, 3},
                 {13.6f, -1}, {10.0f, 0}, {12.2f, 2}, {10.6f, 1}};
    for (auto c : cases)
        EXPECT_EQ(stack.FindNearestSlice(c.z), c.slice) << c.z;
}

TEST(SerialStack, NearestSliceMatchesABruteForceSearch)
{
    std::mt19937 random(1234);
    for (int n = 2; n <= 200; ++n) {
        for (int spacing = 0; spacing < 2; ++spacing) {
            SerialStack stack;
            std::vector<float> depths;
            float z = 0;
            for (int i = 0; i < n; ++i) {
                depths.push_back(z);
                z += spacing == 0 ? 1.0f : 0.25f + std::uniform_real_distribution<float>(0, 2)(random);
            }
            MemorySlices(stack, depths, 1, 1);
            stack.OriginZ = 3;
            std::vector<float> queries = {stack.OriginZ + depths.front(), stack.OriginZ + depths.back()};
            for (int q = 0; q < 60; ++q)
                queries.push_back(stack.OriginZ +
                                  std::uniform_real_distribution<float>(-1, depths.back() + 1)(random));
            for (int i = 0; i + 1 < n; ++i) // exact midpoints: ties
                queries.push_back(stack.OriginZ + (depths[i] + depths[i + 1]) / 2);
            const float h = (depths[1] - depths[0]) * 0.5f;
            for (float query : queries) {
                float d = query - stack.OriginZ;
                int expected = -1;
                if (!(d + h < depths.front() || d - h > depths.back())) {
                    float best = INFINITY;
                    for (int i = 0; i < n; ++i) {
                        float dist = std::fabs(depths[i] - d);
                        if (dist <= best) { // ties go to the deeper slice
                            best = dist;
                            expected = i;
                        }
                    }
                }
                ASSERT_EQ(stack.FindNearestSlice(query), expected) << "n=" << n << " z=" << query;
            }
        }
    }
}

TEST(SerialStack, ExtentsAndContainment)
{
    SerialStack stack;
    stack.OriginX = 10;
    stack.OriginY = 20;
    stack.OriginZ = 5;
    EXPECT_FLOAT_EQ(stack.GetMaxX(), 10);
    EXPECT_FLOAT_EQ(stack.GetMaxZ(), 5);
    EXPECT_FALSE(stack.Contains(10, 20, 5));
    EXPECT_EQ(stack.GetMemoryUsage(), 0);
    MemorySlices(stack, {0, 1, 2}, 8, 6);
    struct Case {
        bool max;
        int axis;
        float value;
    } bounds[] = {{false, 0, 10}, {true, 0, 18}, {false, 1, 20}, {true, 1, 26},
                  {false, 2, 5},  {true, 2, 7},  {true, 3, 0}};
    for (auto b : bounds)
        EXPECT_FLOAT_EQ(stack.GetBound(b.max, b.axis), b.value) << b.max << b.axis;
    EXPECT_TRUE(stack.Contains(10, 20, 5));
    EXPECT_TRUE(stack.Contains(17, 25, 7));
    EXPECT_FALSE(stack.Contains(18, 25, 6));
    EXPECT_FALSE(stack.Contains(17, 26, 6));
    EXPECT_FALSE(stack.Contains(12, 22, 7.5f));
    EXPECT_EQ(stack.GetMemoryUsage(), 8 * 6 * 3);
    EXPECT_FLOAT_EQ(stack.Slices[2]->GetGlobalZ(), 7);
    stack.Slices[1]->XOffset = 3;
    EXPECT_FLOAT_EQ(stack.Slices[1]->GetGlobalX(), 13);
}

TEST(SerialStack, MemoryUsageBeyondTwoGigabytes)
{
    SerialStack stack;
    for (int i = 0; i < 3; ++i) {
        // The size alone matters here; the block is never touched.
        auto image = std::make_unique<TFakeBitmap>();
        image->Width = 30000;
        image->Height = 30000;
        stack.AddEmptySlice()->SetImage(std::move(image));
    }
    EXPECT_EQ(stack.GetMemoryUsage(), std::int64_t(30000) * 30000 * 3);
}

TEST(SerialStack, BestFocusPicksTheSharpestSlice)
{
    SerialStack stack;
    const int sharpness[5] = {0, 10, 60, 30, 0};
    for (int s = 0; s < 5; ++s) {
        auto image = std::make_unique<TFakeBitmap>(48, 48, pf8bit);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                image->Row(y)[x] = static_cast<unsigned char>(100 + ((x / 2 + y / 2) % 2 ? sharpness[s] : 0));
        StackSlice *slice = stack.AddEmptySlice();
        slice->SetImage(std::move(image));
    }
    stack.OriginX = 100;
    EXPECT_EQ(stack.FindBestFocus(124, 24, 0, -1, 32), stack.Slices[2].get());
    EXPECT_EQ(stack.FindBestFocus(124, 24, 0, 1, 32), stack.Slices[1].get()); // slices 0 and 1 only
    EXPECT_EQ(stack.FindBestFocus(124, 24, 4, 0, 32), nullptr);               // a flat slice never wins
    EXPECT_EQ(stack.FindBestFocusAlong(124, 24, 1, 0, 3, 1, 32), stack.Slices[2].get());
    EXPECT_EQ(stack.FindBestFocus(124, 24, 0, 1e30f, 32), stack.Slices[2].get()); // huge range: all
}

// Equally sharp slices: a later slice wins only with a strictly larger measure, so the first of
// them is the answer, whichever way the search measures.
TEST(SerialStack, BestFocusTieGoesToTheEarlierSlice)
{
    SerialStack stack;
    const int sharpness[4] = {10, 40, 40, 20};
    for (int s = 0; s < 4; ++s) {
        auto image = std::make_unique<TFakeBitmap>(48, 48, pf8bit);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                image->Row(y)[x] = static_cast<unsigned char>(100 + ((x / 2 + y / 2) % 2 ? sharpness[s] : 0));
        stack.AddEmptySlice()->SetImage(std::move(image));
    }
    EXPECT_EQ(stack.FindBestFocus(24, 24, 0, -1, 32), stack.Slices[1].get());
    EXPECT_EQ(stack.FindBestFocus(24, 24, 2, 1, 32), stack.Slices[1].get());
    EXPECT_EQ(stack.FindBestFocusAlong(24, 24, 1, 0, 0, -1, 32), stack.Slices[1].get());
}

TEST(SerialStack, HalfSizeCopyKeepsPlacesAndHalvesImages)
{
    TempDir dir;
    std::vector<TiffPage> pages = {GreyPage(6, 4, 0), GreyPage(6, 4, 50)};
    WriteTiff(dir.File("m.tif"), pages);
    SerialStack source;
    ASSERT_TRUE(source.LoadStack(dir.File("m.tif"), false));
    source.OriginX = 7;
    source.OriginY = -3;
    source.OriginZ = 2.5f;
    source.Slices[1]->XOffset = 5;
    WriteBmp(dir.File("w.bmp"), 2, 2, 16, Bytes(8, 0));
    StackSlice *broken = source.AddEmptySlice();
    broken->SetFile(dir.File("w.bmp"), false, -1);

    RecordingMessages messages;
    SerialStack half;
    half.CopyHalfSize(&source);
    ASSERT_EQ(half.SliceCount(), 3);
    // A placed or rotated stack's half copy stays where it was: the origin is copied, not halved.
    EXPECT_EQ(half.OriginX, 7);
    EXPECT_EQ(half.OriginY, -3);
    EXPECT_FLOAT_EQ(half.OriginZ, 2.5f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(half.Slices[i]->IsLoaded());
        EXPECT_EQ(half.Slices[i]->FileName, source.Slices[i]->FileName);
        EXPECT_EQ(half.Slices[i]->Page, source.Slices[i]->Page);
        EXPECT_EQ(half.Slices[i]->MultiPage, source.Slices[i]->MultiPage);
        EXPECT_FLOAT_EQ(half.Slices[i]->Z, source.Slices[i]->Z);
        EXPECT_EQ(half.GetBitmap(i)->Width, 3);
        EXPECT_EQ(half.GetBitmap(i)->Height, 2);
    }
    EXPECT_EQ(half.Slices[1]->XOffset, 5);
    int expected = (GreyPageValue(2, 2, 50) + GreyPageValue(3, 2, 50) + GreyPageValue(2, 3, 50) +
                    GreyPageValue(3, 3, 50) + 2) >>
                   2;
    EXPECT_EQ(half.GetBitmap(1)->Row(1)[1], expected);
    EXPECT_EQ(half.GetBitmap(2)->Row(1)[2], 0); // the unreadable slice became black
}

TEST(SerialStack, SaveAsTiffWritesAReadableMultiPageFile)
{
    TempDir dir;
    SerialStack stack;
    for (int s = 0; s < 3; ++s) {
        auto image = std::make_unique<TFakeBitmap>(5, 4, pf8bit);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                image->Row(y)[x] = GreyPageValue(x, y, 40 * s);
        stack.AddEmptySlice()->SetImage(std::move(image));
    }
    ASSERT_TRUE(stack.SaveAsTiff(dir.File("out.tif")));

    TIFF *tif = TIFFOpen(dir.File("out.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t orientation = 0, page = 9, pages = 9, photometric = 9;
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFSetDirectory(tif, 1);
    TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages);
    TIFFClose(tif);
    EXPECT_EQ(orientation, ORIENTATION_BOTLEFT);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(pages, 3);

    SerialStack back;
    ASSERT_TRUE(back.LoadStack(dir.File("out.tif"), false));
    ASSERT_EQ(back.SliceCount(), 3);
    for (int s = 0; s < 3; ++s)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(back.GetBitmap(s)->Row(y)[x], GreyPageValue(x, y, 40 * s));
}

TEST(SerialStack, SaveAsTiffRefusesStacksItCannotWriteWhole)
{
    TempDir dir;
    SerialStack empty;
    EXPECT_FALSE(empty.SaveAsTiff(dir.File("e.tif")));

    SerialStack mixed;
    MemorySlices(mixed, {0}, 4, 4);
    MemorySlices(mixed, {1}, 5, 4);
    EXPECT_FALSE(mixed.SaveAsTiff(dir.File("m.tif")));
    EXPECT_FALSE(FileExists(dir.File("m.tif")));

    SerialStack fine;
    MemorySlices(fine, {0}, 4, 4);
    EXPECT_FALSE(fine.SaveAsTiff(dir.File("no-such-folder/x.tif")));

    // A refused stack leaves the file already there as it was.
    testsupport::WriteFile(dir.File("kept.tif"), "the user's stack");
    AnsiString reason;
    EXPECT_FALSE(mixed.SaveAsTiff(dir.File("kept.tif"), &reason));
    EXPECT_EQ(reason, "slice 1 is not an 8-bit image of slice 0's size");
    EXPECT_EQ(testsupport::ReadFile(dir.File("kept.tif")), "the user's stack");
}

TEST(SerialStack, SaveAsTiffOverItsOwnSourceKeepsEveryPage)
{
    TempDir dir;
    const std::string path = dir.File("stack.tif");
    WriteTiff(path, GreyPages(4, 6, 5));
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(path, false));
    ASSERT_FALSE(stack.GetSlice(3)->IsLoaded()); // slices still to be read from the target
    AnsiString reason;
    ASSERT_TRUE(stack.SaveAsTiff(path, &reason)) << reason;
    SerialStack back;
    ASSERT_TRUE(back.LoadStack(path, false));
    ASSERT_EQ(back.SliceCount(), 4);
    for (int s = 0; s < 4; ++s)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(back.GetBitmap(s)->Row(y)[x], GreyPageValue(x, y, s)) << s;
}

TEST(SerialStack, SaveAsTiffThatRunsOutOfSpaceKeepsTheOldFile)
{
    TempDir dir;
    const std::string path = dir.File("stack.tif");
    testsupport::WriteFile(path, "the user's stack");
    SerialStack stack;
    MemorySlices(stack, {0, 1, 2}, 64, 64);
    // A file size limit in a child process makes the kernel refuse the writes as a full disk
    // would.
    EXPECT_TRUE(testsupport::RunsInChild([&] {
        AnsiString reason;
        return testsupport::LimitFileSize(4096) && !stack.SaveAsTiff(path, &reason) && !reason.empty();
    }));
    EXPECT_EQ(testsupport::ReadFile(path), "the user's stack");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(SerialStack, ProjectBlockRoundTrip)
{
    SerialStack stack;
    stack.OriginX = -12;
    stack.OriginY = 123456789; // beyond a float's exact integers
    stack.OriginZ = 2.5f;
    StackSlice *a = stack.AddEmptySlice();
    a->SetFile("/data/run#3/cells.tif", true, 12);
    a->XOffset = 4;
    a->YOffset = -2;
    a->Z = 0.75f;
    StackSlice *b = stack.AddEmptySlice();
    b->SetFile("/data/img 01.bmp", false, -1);
    stack.AddEmptySlice(); // made in memory: no file name

    TStringList list;
    list.Add("#PRJV1.0");
    stack.SaveToStringList(&list);
    ASSERT_EQ(list.Count(), 6);
    EXPECT_EQ(list[1], "-12 123456789 2.5");
    EXPECT_EQ(list[2], "4 -2 0.75 /data/run#3/cells.tif#12");
    EXPECT_EQ(list[3], "0 0 1 /data/img 01.bmp");
    EXPECT_EQ(list[4], "0 0 2 No Filename Defined");
    EXPECT_EQ(list[5], "#-------------------");

    SerialStack loaded;
    EXPECT_EQ(loaded.LoadFromStringList(&list, 1), 6);
    EXPECT_EQ(loaded.OriginX, -12);
    EXPECT_EQ(loaded.OriginY, 123456789);
    EXPECT_FLOAT_EQ(loaded.OriginZ, 2.5f);
    ASSERT_EQ(loaded.SliceCount(), 3);
    EXPECT_EQ(loaded.Slices[0]->FileName, "/data/run#3/cells.tif");
    EXPECT_TRUE(loaded.Slices[0]->MultiPage);
    EXPECT_EQ(loaded.Slices[0]->Page, 12);
    EXPECT_EQ(loaded.Slices[0]->XOffset, 4);
    EXPECT_EQ(loaded.Slices[0]->YOffset, -2);
    EXPECT_FLOAT_EQ(loaded.Slices[0]->Z, 0.75f);
    EXPECT_EQ(loaded.Slices[1]->FileName, "/data/img 01.bmp");
    EXPECT_FALSE(loaded.Slices[1]->MultiPage);
    EXPECT_FALSE(loaded.Slices[1]->IsLoaded());
}

TEST(SerialStack, ProjectSliceLines)
{
    struct Case {
        std::string line;
        int x, y;
        float z;
        std::string file;
        bool multiPage;
        int page;
    } cases[] = {
        {"1 2 3 a.tif#12", 1, 2, 3, "a.tif", true, 12},
        {"1\t2\t3,5 a.tif", 1, 2, 3.5f, "a.tif", false, 0},
        {"  7 8 1.25 /x/#y/b.tif", 7, 8, 1.25f, "/x/#y/b.tif", false, 0},
        {"0 0 0 /x#1/c.tif#0", 0, 0, 0, "/x#1/c.tif", true, 0},
        {"0 0 0 d.tif#abc", 0, 0, 0, "d.tif#abc", false, 0},
        {"0 0 0 d.tif#", 0, 0, 0, "d.tif#", false, 0},
        {"5", 5, 0, 0, "", false, 0},
        {"0 0 0 " + std::string(20000, 'n') + ".tif", 0, 0, 0, std::string(20000, 'n') + ".tif", false, 0},
    };
    for (const auto &c : cases) {
        TStringList list;
        list.Add("0 0 0");
        list.Add(c.line);
        list.Add("#-------------------");
        SerialStack stack;
        EXPECT_EQ(stack.LoadFromStringList(&list, 0), 3);
        ASSERT_EQ(stack.SliceCount(), 1) << c.line;
        const StackSlice &s = *stack.Slices[0];
        EXPECT_EQ(s.XOffset, c.x) << c.line;
        EXPECT_EQ(s.YOffset, c.y) << c.line;
        EXPECT_FLOAT_EQ(s.Z, c.z) << c.line;
        EXPECT_EQ(s.FileName, c.file) << c.line.substr(0, 40);
        EXPECT_EQ(s.MultiPage, c.multiPage) << c.line;
        EXPECT_EQ(s.Page, c.page) << c.line;
    }
}

TEST(SerialStack, DamagedProjectBlocksRaiseClearErrors)
{
    TStringList noEnd;
    noEnd.Add("#PRJV1.0");
    noEnd.Add("1 2 3");
    noEnd.Add("0 0 0 a.bmp");
    SerialStack stack;
    try {
        stack.LoadFromStringList(&noEnd, 1);
        FAIL() << "no error for a block without its end line";
    } catch (const EListError &) {
        FAIL() << "a list-index error instead of a clear message";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.Message,
                  "int SerialStack::LoadFromStringList(TStringList *List, int FirstLine) - the stack "
                  "block starting at line 2 ends without its closing line \"#-------------------\"");
    }
    SerialStack beyond;
    EXPECT_THROW(beyond.LoadFromStringList(&noEnd, 7), platform::Exception);

    TStringList badPage;
    badPage.Add("0 0 0");
    badPage.Add("0 0 0 a.tif#99999999999");
    badPage.Add("#-------------------");
    SerialStack page;
    EXPECT_THROW(page.LoadFromStringList(&badPage, 0), EConvertError);
}

TEST(SerialStack, ProjectBlocksFollowEachOther)
{
    SerialStack one, two;
    MemorySlices(one, {0, 1});
    MemorySlices(two, {0});
    two.OriginX = 50;
    TStringList list;
    one.SaveToStringList(&list);
    two.SaveToStringList(&list);
    SerialStack first, second;
    int next = first.LoadFromStringList(&list, 0);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(second.LoadFromStringList(&list, next), list.Count());
    EXPECT_EQ(first.SliceCount(), 2);
    EXPECT_EQ(second.SliceCount(), 1);
    EXPECT_EQ(second.OriginX, 50);
}

TEST(FakeBitmapFile, LoadsBitmapFilesInTheirOwnFormat)
{
    TempDir dir;
    WriteBmp(dir.File("c24.bmp"), 2, 1, 24, {1, 2, 3, 4, 5, 6});
    WriteBmp(dir.File("i8.bmp"), 2, 1, 8, {9, 200});
    TFakeBitmap colour(dir.File("c24.bmp"));
    EXPECT_EQ(colour.Format, pf24bit);
    ASSERT_EQ(colour.Width, 2);
    EXPECT_EQ(colour.Row(0)[3], 4);
    EXPECT_EQ(colour.Row(0)[5], 6);
    TFakeBitmap indexed(dir.File("i8.bmp"));
    EXPECT_EQ(indexed.Format, pf8bit);
    EXPECT_EQ(indexed.Row(0)[1], 200);
    TFakeBitmap missing(dir.File("none.bmp"));
    EXPECT_EQ(missing.Data, nullptr);
    EXPECT_EQ(missing.Width, 0);
    // A TIFF file goes through the reader of TIFF slices under either of its extensions.
    for (const char *name : {"g8.tif", "g8.tiff", "G8.TIFF"}) {
        SCOPED_TRACE(name);
        WriteTiff(dir.File(name), {TiffPage{2, 1, 8, 1, {9, 200}}});
        TFakeBitmap grey(dir.File(name));
        EXPECT_EQ(grey.Format, pf8bit);
        ASSERT_EQ(grey.Width, 2);
        EXPECT_EQ(grey.Row(0)[1], 200);
    }
}
