// Stacks and projects that would take the machine down if read as they ask: page bombs, slices
// that are not files, damaged pages by the hundred. Each is refused before it is read, with one
// message.
#include "core/images/Projectfile.h"
#include "core/images/Serialstacklib.h"
#include "core/images/Stackviewlib.h"
#include "platform/Exceptions.h"
#include "platform/RegularFile.h"
#include "platform/ScopeGuard.h"
#include "tests/core/images/ImageFiles.h"
#include "tests/core/images/ReadOracle.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/HeldMemory.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TiffPages.h"
#include "tests/support/Watchdog.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using testsupport::BudgetScope;
using testsupport::RecordingMessages;
using testsupport::TempDir;
using namespace readoracle;
namespace fs = std::filesystem;

// A multi-page TIFF whose page 0 is 1 x 1 and whose further pages each declare Side x Side
// pixels but hold one tiny deflate strip: a small file whose pages would take far more memory
// than any machine has.
void WritePageBomb(const std::string &path, int pages, std::uint32_t side)
{
    // The zlib stream of one zero byte.
    static const unsigned char strip[] = {0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (int p = 0; p <= pages; ++p) {
        const std::uint32_t size = p == 0 ? 1 : side;
        testsupport::SetTiffPageFields(tif, {size, size, 8, 1, COMPRESSION_ADOBE_DEFLATE, size});
        ASSERT_GT(TIFFWriteRawStrip(tif, 0, const_cast<unsigned char *>(strip), sizeof strip), 0);
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// Writes Pages deflate pages of Side x Side pixels (page p all grey p) to File and opens them as a
// stack beyond the budget: its slices are read on first use.
void OpenBeyondBudget(SerialStack &stack, const std::string &file, int pages, std::int64_t side)
{
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(file, pages, std::uint32_t(side)));
    ASSERT_TRUE(stack.LoadStack(file, false));
    ASSERT_TRUE(stack.LoadAllBitmaps());
    ASSERT_TRUE(stack.LoadDeferred());
}

TEST(HostileStack, APageBombIsMeasuredFromEveryPageAndRefusedBeforeDecoding)
{
    TempDir dir;
    const std::string file = dir.File("bomb.tif");
    WritePageBomb(file, 1000, 16000);
    EXPECT_LT(fs::file_size(file), 400000u);
    BudgetScope budget(std::int64_t(1) << 30);
    RecordingMessages messages;
    const testsupport::HeldMemory memory;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(file, false));
    ASSERT_EQ(stack.SliceCount(), 1001);
    EXPECT_EQ(stack.SliceBytes(), 1 + std::int64_t(1000) * 16000 * 16000);
    EXPECT_TRUE(stack.LoadAllBitmaps());
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "The stack of 1001 slices takes 238.4 GB, more than the 1.0 GB this machine can "
              "safely hold at once, so its slices are read when first used.");
    for (int i = 0; i < stack.SliceCount(); ++i)
        ASSERT_FALSE(stack.GetSlice(i)->IsLoaded()) << i;
    EXPECT_LT(memory.PeakGrowth(), std::int64_t(1) << 30); // under 1 GB
}

TEST(HostileStack, DamagedPagesGiveOneMessageNotOnePerPage)
{
    TempDir dir;
    const std::string file = dir.File("damaged.tif");
    WritePageBomb(file, 40, 64); // each 64 x 64 page holds one byte of pixels
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(file, false));
    EXPECT_TRUE(stack.LoadAllBitmaps());
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("the page is damaged or truncated"), std::string::npos)
        << messages.Texts[0];
    EXPECT_NE(messages.Texts[0].find("\n\n39 more slices could not be read."), std::string::npos)
        << messages.Texts[0];
    EXPECT_TRUE(stack.GetSlice(0)->IsLoaded());
    EXPECT_FALSE(stack.GetSlice(40)->IsLoaded());
}

TEST(HostileStack, ASeriesIsMeasuredFromEveryFilesHeader)
{
    TempDir dir;
    for (const char *name : {"s0.bmp", "s1.bmp", "s2.bmp"})
        imagefiles::WriteBmp(dir.File(name), 100, 100, 8, std::vector<unsigned char>(100 * 100, 9));
    imagefiles::WriteJpeg(dir.File("s3.jpg"), 20, 10, std::vector<unsigned char>(200, 9));
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("s0.bmp"), false));
    ASSERT_TRUE(stack.AddSliceFile(dir.File("s3.jpg")));
    EXPECT_EQ(stack.SliceBytes(), 30200);
    BudgetScope budget(20000);
    RecordingMessages messages;
    EXPECT_TRUE(stack.LoadAllBitmaps());
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].rfind("The stack of 4 slices takes 29.5 KB, more than the 19.5 KB", 0), 0u);
    EXPECT_FALSE(stack.GetSlice(0)->IsLoaded());
}

// Each slice keeps the width and height of its first measure beside its pixels: from a TIFF
// page's directory, a BMP's or JPEG's header, or the image made in memory. Measures of files
// changed since leave them; a header that could not be read gives none; a new file forgets them.
TEST(HostileStack, EachSliceKeepsTheSidesOfItsFirstMeasure)
{
    TempDir dir;
    imagefiles::WriteTiff(dir.File("pages.tif"),
                          {imagefiles::GreyPage(100, 60, 1), imagefiles::GreyPage(75, 80, 2)});
    imagefiles::WriteBmp(dir.File("s.bmp"), 30, 20, 8, std::vector<unsigned char>(600, 9));
    imagefiles::WriteJpeg(dir.File("s.jpg"), 20, 10, std::vector<unsigned char>(200, 9));
    imagefiles::WriteBmp(dir.File("bad.bmp"), 4, 4, 8, std::vector<unsigned char>(16, 9));
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("pages.tif"), false));
    for (const char *name : {"s.bmp", "s.jpg", "bad.bmp"})
        ASSERT_EQ(stack.AddSliceFile(dir.File(name)), 1) << name;
    auto image = std::make_unique<TFakeBitmap>(40, 50, pf8bit);
    stack.AddEmptySlice()->SetImage(std::move(image));
    testsupport::WriteFile(dir.File("bad.bmp"), "BM damaged");
    const std::int64_t sides[][2] = {{100, 60}, {75, 80}, {30, 20}, {20, 10}, {0, 0}, {40, 50}};
    ASSERT_EQ(stack.SliceCount(), 6);
    auto expectSides = [&](const char *When) {
        for (int i = 0; i < 6; i++) {
            std::int64_t w = -1, h = -1;
            EXPECT_EQ(stack.GetSlice(i)->MeasuredSides(w, h), sides[i][0] > 0) << When << " slice " << i;
            EXPECT_EQ(w, sides[i][0]) << When << " slice " << i;
            EXPECT_EQ(h, sides[i][1]) << When << " slice " << i;
        }
    };
    std::int64_t w = -1, h = -1;
    EXPECT_FALSE(stack.GetSlice(0)->MeasuredSides(w, h)); // not measured yet
    EXPECT_EQ(w + h, 0);
    EXPECT_EQ(stack.SliceBytes(), 6000 + 6000 + 600 + 200 + 2000);
    expectSides("first measure");
    imagefiles::WriteTiff(dir.File("pages.tif"),
                          {imagefiles::GreyPage(50, 120, 1), imagefiles::GreyPage(80, 75, 2)});
    imagefiles::WriteBmp(dir.File("s.bmp"), 20, 30, 8, std::vector<unsigned char>(600, 9));
    EXPECT_EQ(stack.SliceBytes(), 6000 + 6000 + 600 + 200 + 2000);
    expectSides("files changed since");
    stack.GetSlice(2)->SetFile(dir.File("s.bmp"), false, 0);
    EXPECT_FALSE(stack.GetSlice(2)->MeasuredSides(w, h));
    stack.SliceBytes();
    EXPECT_TRUE(stack.GetSlice(2)->MeasuredSides(w, h));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 30);
}

// A stack beyond the budget, browsed slice by slice back and forth, holds no more than the
// budget and the slice just read: the least recently used go, never one held by the 3D window's
// view or a tracing worker; a slice read again reads back right.
TEST(HostileStack, AStackBeyondTheBudgetIsBrowsedWithinIt)
{
    constexpr int Pages = 24;
    constexpr std::int64_t Side = 2048, SliceBytes = Side * Side, Budget = 4 * SliceBytes;
    TempDir dir;
    const std::string file = dir.File("deflate.tif");
    BudgetScope budget(Budget);
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_NO_FATAL_FAILURE(OpenBeyondBudget(stack, file, Pages, Side));
    EXPECT_LT(fs::file_size(file), 1000000u); // 96 MB of pixels
    ASSERT_EQ(messages.Texts.size(), 1u);

    // A tracing worker holds slice 20 and reads it all along; the 3D window's view holds 3.
    std::atomic<bool> held{false}, stop{false}, intact{true};
    std::thread worker([&] {
        const SliceHold hold(stack.GetSlice(20));
        const TFakeBitmap *image = stack.GetBitmap(20);
        held = true;
        while (!stop) {
            intact = intact && image && image->Row(int(Side) - 1)[Side - 1] == 20;
            std::this_thread::yield();
        }
    });
    struct Join {
        std::atomic<bool> &stop;
        std::thread &worker;
        ~Join()
        {
            stop = true;
            worker.join();
        }
    } join{stop, worker};
    while (!held)
        std::this_thread::yield();
    abstractStackView view(&stack);
    view.SetOrientation(nullptr);
    ASSERT_NE(view.GetBitmap(3), nullptr);

    ResetSliceMemoryPeak();
    const std::vector<int> order = {0, 1, 2, 4, 5, 6, 7, 8, 9, 23, 22, 21, 0, 1, 2, 12, 13, 14, 15, 16};
    for (int i : order) {
        const SliceHold onShow(stack.GetSlice(i));
        const TFakeBitmap *image = stack.GetBitmap(i);
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image->Row(7)[9], i) << i;
        // The slice just read, and at most the budget besides: a fault stops here at once.
        ASSERT_LE(SliceMemoryHeld(), Budget + SliceBytes) << i;
        ASSERT_TRUE(stack.GetSlice(i)->IsLoaded()) << i;
        ASSERT_TRUE(stack.GetSlice(20)->IsLoaded()) << i;
        ASSERT_TRUE(stack.GetSlice(3)->IsLoaded()) << i;
    }
    EXPECT_LE(SliceMemoryPeak(), Budget + SliceBytes);
    EXPECT_EQ(stack.HeldBytes(), SliceMemoryHeld());
    // The most recent stay; slices read long ago have gone.
    EXPECT_TRUE(stack.GetSlice(15)->IsLoaded());
    EXPECT_FALSE(stack.GetSlice(4)->IsLoaded());
    EXPECT_FALSE(stack.GetSlice(23)->IsLoaded());
    stop = true;
    EXPECT_TRUE(intact);
}

// Under a budget of three slices, reads in the order given: the least recently used slice goes
// first, and a slice given an image made in memory (a turned one) stays with it: released, it
// would be read back from the file as it was.
TEST(HostileStack, SlicesGoLeastRecentlyUsedFirstAndThoseMadeInMemoryNever)
{
    constexpr int Pages = 6, Side = 64, Made = 200;
    TempDir dir;
    BudgetScope budget(3 * Side * Side);
    const struct {
        const char *Name;
        std::vector<int> Reads;
        bool MakeFirst; // slice 0 gets an image made in memory after it was read
        std::vector<bool> Loaded;
    } cases[] = {
        {"least recently used first", {0, 1, 2, 0, 3}, false, {true, false, true, true, false, false}},
        {"made in memory", {0, 1, 2, 3, 4}, true, {true, false, false, true, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        RecordingMessages messages;
        SerialStack stack;
        ASSERT_NO_FATAL_FAILURE(OpenBeyondBudget(stack, dir.File("deflate.tif"), Pages, Side));
        for (int i : c.Reads) {
            ASSERT_NE(stack.GetBitmap(i), nullptr) << i;
            if (c.MakeFirst && i == 0) {
                auto made = std::make_unique<TFakeBitmap>(Side, Side, pf8bit);
                std::memset(made->Data, Made, size_t(Side) * Side);
                stack.GetSlice(0)->SetImage(std::move(made));
            }
        }
        for (int i = 0; i < Pages; ++i)
            EXPECT_EQ(stack.GetSlice(i)->IsLoaded(), c.Loaded[size_t(i)]) << i;
        EXPECT_EQ(int(stack.GetBitmap(0)->Row(5)[5]), c.MakeFirst ? Made : 0);
    }
}

// Only the GUI thread (the program's first) releases slices: its code uses the images it reads
// without holds. Slices a tracing worker reads free nothing on the worker; a queued call has the
// GUI thread release them once it is back in its event loop.
TEST(HostileStack, OnlyTheGuiThreadReleasesSlicesAnotherThreadRead)
{
    constexpr int Pages = 8;
    constexpr std::int64_t Side = 256, SliceBytes = Side * Side, Budget = 2 * SliceBytes;
    TempDir dir;
    BudgetScope budget(Budget);
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_NO_FATAL_FAILURE(OpenBeyondBudget(stack, dir.File("deflate.tif"), Pages, Side));
    int argc = 1;
    char name[] = "test_core_images", *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    const TFakeBitmap *shown = stack.GetBitmap(0); // used below without a hold, as the GUI does
    ASSERT_NE(shown, nullptr);
    std::thread worker([&] {
        for (int i = 1; i < Pages; ++i) {
            const SliceHold hold(stack.GetSlice(i));
            EXPECT_EQ(stack.GetBitmap(i)->Row(3)[3], i);
        }
    });
    worker.join();
    ASSERT_TRUE(stack.GetSlice(0)->IsLoaded()) << "released by the worker";
    EXPECT_EQ(shown->Row(3)[3], 0);
    EXPECT_EQ(stack.HeldBytes(), Pages * SliceBytes);

    QCoreApplication::processEvents();
    EXPECT_EQ(stack.HeldBytes(), Budget);
    EXPECT_FALSE(stack.GetSlice(0)->IsLoaded());
    EXPECT_TRUE(stack.GetSlice(Pages - 1)->IsLoaded());
}

// Slice files that are not regular files: never opened for reading, so nothing waits on a FIFO
// or reads a device without end.
TEST(HostileStack, SlicesThatAreNotFilesAreNeverRead)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo.tif").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.File("zero.bmp"));
    fs::create_symlink("/dev/zero", dir.File("zero.jpg"));
    fs::create_symlink("/dev/zero", dir.File("zero.tif"));
    fs::create_directory(dir.File("folder.jpg"));
    const struct {
        const char *name;
        const char *reason;
        bool notAFile;
    } cases[] = {
        {"fifo.bmp", "it is not a regular file", true},   {"fifo.tif", "it is not a regular file", true},
        {"zero.bmp", "it is not a regular file", true},   {"zero.jpg", "it is not a regular file", true},
        {"zero.tif", "it is not a regular file", true},   {"folder.jpg", "it is a folder", false},
        {"gone.bmp", "No such file or directory", false},
    };
    const testsupport::HeldMemory memory;
    for (const auto &c : cases) {
        SerialStack stack;
        StackSlice *slice = stack.AddEmptySlice();
        slice->SetFile(dir.File(c.name), false, -1);
        AnsiString reason;
        bool notAFile = false;
        EXPECT_FALSE(slice->CanOpenFile(reason, notAFile)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(notAFile, c.notAFile) << c.name;
        EXPECT_EQ(stack.SliceBytes(), 0) << c.name;
        EXPECT_FALSE(slice->LoadImage()) << c.name;
        EXPECT_EQ(stack.GetBitmap(0), nullptr) << c.name;
        AnsiString refusal = "old";
        EXPECT_EQ(stack.AddSliceFile(dir.File(c.name), &refusal), 0) << c.name;
        // The opener's reason, for what is there but is no file; nothing for a missing file.
        EXPECT_EQ(refusal, c.notAFile || !std::strcmp(c.reason, "it is a folder")
                               ? dir.File(c.name) + ": " + c.reason
                               : AnsiString())
            << c.name;
        EXPECT_EQ(stack.SliceCount(), 1) << c.name;
    }
    EXPECT_LT(memory.PeakGrowth(), std::int64_t(1) << 30);
}

// Directory chains that loop: back to the first page, to the page itself, to one in the middle.
std::uint32_t ToFirst(std::uint32_t page, std::uint32_t pages)
{
    return page + 1 < pages ? testsupport::TinyPageOffset(page + 1) : testsupport::TinyPageOffset(0);
}
std::uint32_t ToItself(std::uint32_t page, std::uint32_t)
{
    return testsupport::TinyPageOffset(page);
}
std::uint32_t ToMiddle(std::uint32_t page, std::uint32_t pages)
{
    return testsupport::TinyPageOffset(page + 1 < pages ? page + 1 : pages / 2);
}

// What a slice costs beyond its pixels counts: a million pages of one pixel each (a small file)
// are refused from their records and the walk along them, the walk stopping at the budget;
// fewer are read at once. A chain of pages that loops ends where it loops, with a warning.
// Either way what the reader holds at the most stays within a small constant and what the stack
// it made needs, and it answers soon.
TEST(HostileStack, ManyTinyPagesAndLoopingChainsAreMeasuredWithinTheBudget)
{
    TempDir dir;
    const std::int64_t budget = std::int64_t(64) << 20;
    const struct {
        const char *Name;
        std::uint32_t Pages;
        std::uint32_t (*Next)(std::uint32_t, std::uint32_t);
        int Slices; // 0: refused
        bool Warned;
    } cases[] = {
        {"a million pages", 1000000, nullptr, 0, false},
        {"twenty thousand pages", 20000, nullptr, 20000, false},
        {"a loop to the first page", 300, ToFirst, 300, true},
        {"a page that is its own next", 3, ToItself, 1, true},
        {"a loop to the middle page", 300, ToMiddle, 300, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("tiny.tif");
        ASSERT_TRUE(testsupport::WriteTinyPages(file, c.Pages, c.Next));
        // What the stack needs; a refused one needs nothing, but its walk may reach the budget.
        const long needs = c.Slices > 0 ? long(c.Slices) * long(SliceRecordBytes(file) + TiffWalkBytesPerPage)
                                        : long(budget);
        BudgetScope scope(budget);
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
            [&] {
                RecordingMessages messages;
                SerialStack stack;
                AnsiString refusal;
                const bool opened = stack.LoadStack(file, false, &refusal);
                if (c.Slices == 0)
                    return Check(!opened && stack.SliceCount() == 0, "refused") &&
                           Check(
                               refusal.rfind(file + ": the stack would hold more than ", 0) == 0 &&
                                   refusal.find(" slices, whose records alone would take more than the 64.0 "
                                                "MB this machine can safely hold at once, so it was not "
                                                "opened") != std::string::npos,
                               "the refusal: " + refusal) &&
                           Check(messages.Texts.empty(), "no other message");
                // Each report shows on screen: a thousand for a large stack, not one a page.
                int reports = 0;
                stack.Callback = StackLoadCallback([&](const AnsiString &, float, bool *) { ++reports; });
                bool ok =
                    Check(opened && stack.SliceCount() == c.Slices, "the slices") &&
                    Check(stack.LoadAllBitmaps() && !stack.LoadDeferred(), "read at once") &&
                    Check(reports <= 2 * std::min(c.Slices, 1000), std::to_string(reports) + " reports");
                for (int i : {0, c.Slices / 2, c.Slices - 1})
                    ok = Check(stack.GetSlice(i)->IsLoaded() && stack.GetSlice(i)->GetImage()->Row(0)[0] == 7,
                               "slice " + std::to_string(i)) &&
                         ok;
                const std::string warning = "Warning: the TIFF file " + file + " ended early or is damaged";
                return Check(messages.Texts.size() == (c.Warned ? 1u : 0u) &&
                                 (!c.Warned || messages.Texts[0].rfind(warning, 0) == 0),
                             "the messages: " +
                                 (messages.Texts.empty() ? std::string() : messages.Texts[0])) &&
                       ok;
            },
            120, (64L << 20) + needs));
    }
}

// A multi-page file cut or rewritten in place with smaller pages by another program (a
// microscope still writing it) while its slices load: the pages read before stay; the page no
// longer where it was is refused with the reader's message, which says that the file changed
// while the stack was read. The file is never mapped, so no page touched past the cut can raise
// a signal.
TEST(HostileStack, ATiffCutWhileItsSlicesLoadGivesAMessageNotASignal)
{
    TempDir dir;
    const std::string file = dir.File("cut.tif"), smaller = dir.File("smaller.tif");
    imagefiles::WriteTiff(smaller, imagefiles::GreyPages(8, 64, 64));
    const std::string outOfBounds =
        "bool __fastcall LoadTiff(AnsiString FileName, Graphics::TBitmap *Bitmap, int "
        "ImageIndex) - Image index out of bounds at ImageIndes = 3\n" +
        file +
        " has changed while the stack was read: page 3 was there when it was "
        "measured.";
    const struct {
        const char *Name;
        std::function<void()> Change;
        std::vector<int> Widths; // of the slices once loaded, 0 for those not loaded
        std::string Said;
    } cases[] = {
        {"cut",
         [&] { Check(::truncate(file.c_str(), off_t(fs::file_size(file) / 4)) == 0, "the cut"); },
         {256, 256, 256, 0, 0, 0, 0, 0},
         outOfBounds + "\n\n4 more slices could not be read."},
        // The pages after it are read from the file as it is now, smaller than measured.
        {"rewritten",
         [&] {
             std::ofstream out(file, std::ios::binary | std::ios::trunc); // the same file, not a new one
             out << testsupport::ReadFile(smaller);
         },
         {256, 256, 256, 0, 64, 64, 64, 64},
         outOfBounds},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        imagefiles::WriteTiff(file, imagefiles::GreyPages(8, 256, 256));
        EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(20), [&] {
            RecordingMessages messages;
            SerialStack stack;
            if (!Check(stack.LoadStack(file, false) && stack.SliceCount() == 8, "the stack of 8 pages"))
                return false;
            int reports = 0;
            stack.Callback = StackLoadCallback([&](const AnsiString &, float, bool *cancel) {
                if (cancel && reports++ == 3) // before the fourth slice
                    c.Change();
            });
            stack.LoadAllBitmaps();
            bool ok = true;
            for (int i = 0; i < 8; ++i) {
                const TFakeBitmap *image = stack.GetSlice(i)->GetImage();
                ok = Check((image ? image->Width : 0) == c.Widths[size_t(i)], "slice " + std::to_string(i)) &&
                     ok;
            }
            ok = Check(stack.GetSlice(2)->GetImage() &&
                           stack.GetSlice(2)->GetImage()->Row(9)[4] == imagefiles::GreyPageValue(4, 9, 2),
                       "page 2's pixels") &&
                 ok;
            return Check(messages.Texts == std::vector<std::string>{c.Said},
                         "one message: " + (messages.Texts.empty() ? std::string() : messages.Texts[0])) &&
                   ok;
        }));
    }
}

// A multi-page file changed after the stack measured it, its pages read on first use beyond the
// budget: a page is read at the place of its directory measured only where the directory there
// has the sides measured. Elsewhere the page is looked for along the file's chain of pages as it
// now is: read where it has not grown, said to be gone where it is gone; never another page in
// its place.
TEST(HostileStack, APageIsReadAtItsPlaceOnlyWhereItsDirectoryIsStillThere)
{
    TempDir dir;
    constexpr int Side = 32, Small = 28;
    const std::string file = dir.File("changed.tif"), moved = dir.File("moved.tif");
    imagefiles::WriteTiff(file, imagefiles::GreyPages(4, Side, Side));
    const std::string measured = testsupport::ReadFile(file);
    TiffPageSizes before, after;
    AnsiString reason;
    ASSERT_TRUE(WalkTiffPages(file, before, reason));
    // Smaller pages 0 to 2 and a page 3 of one row, whose directory stands where page 2's stood.
    const std::int64_t directory = std::int64_t(before.Offsets[1] - before.Offsets[0]) - Side * Side;
    const std::int64_t row = 3 * Side * Side - directory - 3 * Small * Small;
    ASSERT_TRUE(row > 0 && row < Side * Side) << row;
    std::vector<imagefiles::TiffPage> pages = imagefiles::GreyPages(3, Small, Small);
    pages.push_back(imagefiles::GreyPage(int(row), 1, 3));
    imagefiles::WriteTiff(moved, pages);
    ASSERT_TRUE(WalkTiffPages(moved, after, reason));
    ASSERT_EQ(after.Offsets[3], before.Offsets[2]);
    const struct {
        const char *Name;
        std::function<void()> Change;
        int Width; // of page 2 once read, 0 when refused
        std::string Said;
    } cases[] = {
        {"its pages moved", [&] { testsupport::WriteFile(file, testsupport::ReadFile(moved)); }, Small, ""},
        {"cut where page 2's directory was",
         [&] { Check(::truncate(file.c_str(), off_t(before.Offsets[2])) == 0, "the cut"); }, 0,
         "bool __fastcall LoadTiff(AnsiString FileName, Graphics::TBitmap *Bitmap, int ImageIndex) - Image "
         "index out of bounds at ImageIndes = 2\n" +
             file + " has changed while the stack was read: page 2 was there when it was measured."},
        {"unchanged", [] {}, Side, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::WriteFile(file, measured);
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(4 * Side * Side, [&] {
            RecordingMessages messages;
            BudgetScope budget(2 * Side * Side);
            SerialStack stack;
            if (!Check(stack.LoadStack(file, false) && stack.LoadAllBitmaps() && stack.LoadDeferred(),
                       "the stack read on first use"))
                return false;
            messages.Texts.clear(); // the budget's
            c.Change();
            const TFakeBitmap *image = stack.GetBitmap(2);
            bool ok = Check((image ? image->Width : 0) == c.Width,
                            "page 2 " + (image ? std::to_string(image->Width) + " pixels wide" : "not read"));
            if (image)
                ok = Check(image->Row(0)[5] == imagefiles::GreyPageValue(5, 0, 2), "page 2's pixels") && ok;
            return Check(messages.Texts ==
                             (c.Said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Said}),
                         "the messages: " + (messages.Texts.empty() ? std::string() : messages.Texts[0])) &&
                   ok;
        }));
    }
}

// The pages decoded are those the budget measured: a multi-page file read from the very file
// measured, even when its name is pointed elsewhere meanwhile; a file of a series replaced by a
// larger one is refused, not decoded beyond the budget.
TEST(HostileStack, PagesAreDecodedFromTheFileThatWasMeasured)
{
    TempDir dir;
    imagefiles::WriteTiff(dir.File("small.tif"), imagefiles::GreyPages(3, 8, 8));
    imagefiles::WriteTiff(dir.File("big.tif"), imagefiles::GreyPages(3, 300, 300));
    imagefiles::WriteTiff(dir.File("big1.tif"), {imagefiles::GreyPage(300, 300, 7)});
    imagefiles::WriteTiff(dir.File("s1.tif"), {imagefiles::GreyPage(8, 8, 1)});
    imagefiles::WriteTiff(dir.File("s2.tif"), {imagefiles::GreyPage(8, 8, 2)});
    fs::create_symlink(dir.File("small.tif"), dir.File("link.tif"));
    BudgetScope budget(1000);
    const struct {
        const char *Name, *Replaced, *By;
        int Slices;
        int Loaded; // the slices read; those after are refused
    } cases[] = {
        {"link.tif", "link.tif", "big.tif", 3, 3},
        {"s1.tif", "s2.tif", "big1.tif", 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        RecordingMessages messages;
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(dir.File(c.Name), false));
        ASSERT_EQ(stack.SliceCount(), c.Slices);
        bool replaced = false;
        stack.Callback = StackLoadCallback([&](const AnsiString &, float, bool *cancel) {
            if (!cancel || replaced)
                return;
            replaced = true; // once measured, before any page is read
            fs::remove(dir.File(c.Replaced));
            if (std::string(c.Replaced) == "link.tif")
                fs::create_symlink(dir.File(c.By), dir.File(c.Replaced));
            else
                fs::copy_file(dir.File(c.By), dir.File(c.Replaced));
        });
        EXPECT_TRUE(stack.LoadAllBitmaps());
        EXPECT_TRUE(replaced);
        EXPECT_FALSE(stack.LoadDeferred());
        for (int i = 0; i < c.Slices; ++i) {
            const TFakeBitmap *image = stack.GetSlice(i)->GetImage();
            ASSERT_EQ(image != nullptr, i < c.Loaded) << i;
            if (image) {
                EXPECT_EQ(image->Width, 8) << i;
                EXPECT_EQ(image->Row(5)[3], imagefiles::GreyPageValue(3, 5, c.Slices == 3 ? i : i + 1)) << i;
            }
        }
        if (c.Loaded == c.Slices) {
            EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
        } else {
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_NE(messages.Texts[0].find(dir.File(c.Replaced) +
                                             " has changed since the stack was measured: it now holds "
                                             "300 x 300 pixels"),
                      std::string::npos)
                << messages.Texts[0];
        }
    }
}

// A slice file of 1 GB that costs no disk (a sparse file) and is no bitmap: refused from its
// first bytes, without reading the rest.
TEST(HostileStack, ASparseBitmapThatIsNoBitmapIsRefusedFromItsHeader)
{
    TempDir dir;
    const std::string file = dir.File("sparse.bmp");
    ASSERT_EQ(::truncate(file.c_str(), 0), -1); // not there yet
    testsupport::WriteFile(file, "XY");
    ASSERT_EQ(::truncate(file.c_str(), off_t(1) << 30), 0);
    EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(10), [&] {
        RecordingMessages messages;
        SerialStack stack;
        if (!Check(stack.AddSliceFile(file) == 1, "the slice"))
            return false;
        const testsupport::HeldMemory memory;
        bool ok = Check(!stack.GetSlice(0)->LoadImage(), "refused");
        ok = Check(memory.PeakGrowth() < (64 << 20),
                   "under 64 MB: " + std::to_string(memory.PeakGrowth()) + " bytes") &&
             ok;
        return Check(messages.Texts ==
                         std::vector<std::string>{"bool StackSlice::LoadImage() - could not read "
                                                  "the image file " +
                                                  file + ": it is not a BMP file."},
                     "the message") &&
               ok;
    }));
}

// A project read from Text, with $ standing for the test's folder.
void ReadProject(const TempDir &dir, std::string text, MultiStack &stacks)
{
    for (size_t at; (at = text.find('$')) != std::string::npos;)
        text.replace(at, 1, dir.Path());
    testsupport::WriteFile(dir.File("p.aproj"), text);
    ReadProjectFile(dir.File("p.aproj"), stacks);
}

TEST(HostileProject, NamesEverySliceThatCannotBeRead)
{
    TempDir dir;
    imagefiles::WriteBmp(dir.File("a.bmp"), 4, 4, 8, std::vector<unsigned char>(16, 1));
    fs::create_directory(dir.File("folder.tif"));
    ASSERT_EQ(::mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
    MultiStack stacks;
    ReadProject(dir,
                "#PRJV1.0\r\n0 0 0\r\n0 0 0 $/a.bmp\r\n0 0 1 $/gone.bmp\r\n0 0 2 $/folder.tif#3\r\n"
                "0 0 3 No Filename Defined\r\n#-------------------\r\n",
                stacks);
    UnreadableSlices missing = FindUnreadableSlices(stacks);
    EXPECT_FALSE(missing.NotAFile);
    EXPECT_EQ(missing.List, "stack 1, slice 2: " + dir.File("gone.bmp") +
                                " (No such file or directory)\nstack 1, slice 3: " + dir.File("folder.tif") +
                                " (it is a folder)");

    MultiStack hostile;
    std::string text = "#PRJV1.0\r\n0 0 0\r\n0 0 0 $/a.bmp\r\n#-------------------\r\n0 0 0\r\n";
    for (int i = 0; i < 12; ++i)
        text += "0 0 " + std::to_string(i) + " $/fifo.bmp\r\n";
    ReadProject(dir, text + "#-------------------\r\n", hostile);
    UnreadableSlices fifo = FindUnreadableSlices(hostile);
    EXPECT_TRUE(fifo.NotAFile);
    EXPECT_EQ(
        fifo.List.rfind("stack 2, slice 1: " + dir.File("fifo.bmp") + " (it is not a regular file)\n", 0),
        0u);
    EXPECT_NE(fifo.List.find("\nand 2 more slices"), std::string::npos) << fifo.List;
}

// Measured together, beside what the stacks on show hold: with them, alone once they go, or
// over the budget (one message, in the singular for one stack).
TEST(HostileProject, TheStacksAreMeasuredTogetherBesideWhatIsHeld)
{
    TempDir dir;
    imagefiles::WriteTiff(dir.File("a.tif"), imagefiles::GreyPages(2, 50, 40));
    MultiStack two, one;
    ReadProject(dir,
                "#PRJV1.0\r\n0 0 0\r\n0 0 0 $/a.tif#0\r\n0 0 1 $/a.tif#1\r\n#-------------------\r\n"
                "9 9 0\r\n0 0 0 $/a.tif#1\r\n#-------------------\r\n",
                two);
    ReadProject(dir, "#PRJV1.0\r\n0 0 0\r\n0 0 0 $/a.tif#0\r\n#-------------------\r\n", one);
    const struct {
        MultiStack *stacks;
        std::int64_t budget, held;
        ProjectFit fit;
        const char *message;
    } cases[] = {
        {&two, 6000, 0, ProjectFit::Together, nullptr},
        {&two, 8000, 2000, ProjectFit::Together, nullptr},
        {&two, 8000, 2001, ProjectFit::Alone, nullptr},
        {&two, 6000, INT64_MAX, ProjectFit::Alone, nullptr},
        {&two, 5999, 0, ProjectFit::Over,
         "The 2 stacks of the project take 6000 bytes, more than the 5999 bytes this machine can safely hold "
         "at "
         "once, so their slices are read when first used."},
        {&one, 1999, 0, ProjectFit::Over,
         "The stack of the project takes 2000 bytes, more than the 1999 bytes this machine can safely hold "
         "at "
         "once, so its slices are read when first used."},
    };
    for (const auto &c : cases) {
        RecordingMessages messages;
        BudgetScope budget(c.budget);
        EXPECT_EQ(ProjectWithinMemoryBudget(*c.stacks, c.held), c.fit) << c.budget << " " << c.held;
        if (c.message) {
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0], c.message);
        } else {
            EXPECT_TRUE(messages.Texts.empty());
        }
    }
}

// The budget follows the process's limits, so it may answer differently each time it is worked
// out: a refusal names the figure its check found the stack beyond, not one worked out again.
TEST(HostileStack, ARefusalNamesTheBudgetItsCheckUsed)
{
    TempDir dir;
    imagefiles::WriteTiff(dir.File("a.tif"), imagefiles::GreyPages(2, 50, 40)); // 4000 bytes
    const std::string beyond =
        " 4000 bytes, more than the 3999 bytes this machine can safely hold at once, so ";
    int calls = 0; // just below the stack at the check, far beyond it afterwards
    const struct {
        const char *Name;
        std::function<void(SerialStack &)> Check;
        std::string Said;
    } cases[] = {
        {"a stack read on first use", [](SerialStack &stack) { stack.LoadAllBitmaps(); },
         "The stack of 2 slices takes" + beyond + "its slices are read when first used."},
        {"a copy in memory",
         [](SerialStack &) { CopyFitsBudget("The rotated stack", 4000, "the stack was not rotated"); },
         "The rotated stack would take" + beyond + "the stack was not rotated."},
        {"a project",
         [&](SerialStack &) {
             MultiStack project;
             ReadProject(
                 dir, "#PRJV1.0\r\n0 0 0\r\n0 0 0 $/a.tif#0\r\n0 0 1 $/a.tif#1\r\n#-------------------\r\n",
                 project);
             calls = 0; // the project's lines were counted against the budget: the check comes now
             ProjectWithinMemoryBudget(project, 0);
         },
         "The stack of the project takes" + beyond + "its slices are read when first used."},
        // The records of 5000 slices take more than the 2 MB first answered.
        {"the slices' records",
         [&](SerialStack &stack) {
             ASSERT_TRUE(testsupport::WriteTinyPages(dir.File("tiny.tif"), 5000));
             stack.AddSliceFile(dir.File("tiny.tif"));
         },
         "slices, whose records alone would take more than the 2.0 MB this machine can safely hold at once, "
         "so "
         "it was not opened."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(dir.File("a.tif"), false));
        calls = 0;
        const std::int64_t first = c.Said.find("2.0 MB") == std::string::npos ? 3999 : 2 << 20;
        BudgetScope budget([&]() -> std::int64_t { return calls++ == 0 ? first : std::int64_t(1) << 40; });
        RecordingMessages messages;
        c.Check(stack);
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_NE(messages.Texts[0].find(c.Said), std::string::npos) << messages.Texts[0];
    }
}

TEST(ProjectFile, AFailedSaveSaysWhyAndKeepsTheOldFile)
{
    TempDir dir;
    const std::string file = dir.File("work.aproj");
    testsupport::WriteFile(file, "old project");
    MultiStack stacks;
    ReadProject(dir, "#PRJV1.0\r\n0 0 0\r\n0 0 0 $/a.bmp\r\n#-------------------\r\n", stacks);
    // A file size limit in a child process makes the kernel refuse the writes as a full disk
    // would (the save goes through a new file beside the target, so /dev/full cannot stand in).
    EXPECT_TRUE(testsupport::RunsInChild([&] {
        AnsiString reason;
        return testsupport::LimitFileSize(8) && !WriteProjectFile(file, stacks, &reason) &&
               reason == "File too large";
    }));
    EXPECT_EQ(testsupport::ReadFile(file), "old project");
    AnsiString reason;
    EXPECT_FALSE(WriteProjectFile(dir.File("no/such/folder/p.aproj"), stacks, &reason));
    EXPECT_FALSE(reason.empty());
}
} // namespace

// Rotating or halving makes a copy in memory that stays: a stack read on first use is turned or
// halved only when that copy fits, measured from the files before any slice is read.
// The copy is measured as the slices were when the stack opened, the sizes they may be read at:
// a file grown since does not change the figure.
TEST(HostileStack, AStackBeyondTheBudgetIsRotatedOrHalvedOnlyWhenTheCopyFits)
{
    TempDir dir;
    const std::string bomb = dir.File("bomb.tif"), deflate = dir.File("deflate.tif");
    const std::string grows = dir.File("grows.tif"), grown = dir.File("grown.tif");
    WritePageBomb(bomb, 1000, 16000);
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(deflate, 24, 2048)); // 96 MB of pixels, 24 MB halved
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(grown, 4, 1024));
    struct Case {
        std::string file;
        std::int64_t budget;
        bool halves;
        std::vector<std::string> said;
        bool grows = false; // the file holds four pages of 1024 x 1024 once the stack is open
    } cases[] = {
        // 16 KB when opened, 4 KB halved.
        {grows,
         2048,
         false,
         {"The rotated stack would take 16.0 KB, more than the 2.0 KB this machine can safely hold at once, "
          "so the stack was not rotated.",
          "The halved stack would take 4.0 KB, more than the 2.0 KB this machine can safely hold at once, so "
          "the stack was not halved."},
         true},
        {bomb,
         std::int64_t(1) << 30,
         false,
         {"The rotated stack would take 238.4 GB, more than the 1.0 GB this machine can safely hold at "
          "once, so the stack was not rotated.",
          "The halved stack would take 59.6 GB, more than the 1.0 GB this machine can safely hold at once, "
          "so the stack was not halved."}},
        {deflate,
         std::int64_t(32) << 20,
         true,
         {"The rotated stack would take 96.0 MB, more than the 32.0 MB this machine can safely hold at "
          "once, so the stack was not rotated."}},
        // The halves take 24 MB: a copy of just the budget fits, one byte more does not.
        {deflate,
         std::int64_t(24) << 20,
         true,
         {"The rotated stack would take 96.0 MB, more than the 24.0 MB this machine can safely hold at "
          "once, so the stack was not rotated."}},
        {deflate,
         (std::int64_t(24) << 20) - 1,
         false,
         {"The rotated stack would take 96.0 MB, more than the 24.0 MB this machine can safely hold at "
          "once, so the stack was not rotated.",
          "The halved stack would take 25165824 bytes, more than the 25165823 bytes this machine can safely "
          "hold at once, "
          "so the stack was not halved."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file + " under a budget of " + std::to_string(c.budget) + " bytes");
        if (c.grows)
            ASSERT_TRUE(testsupport::WriteGreyDeflatePages(c.file, 4, 64));
        BudgetScope budget(c.budget);
        MultiStack stacks;
        SerialStack *stack = stacks.AddStack();
        ASSERT_TRUE(stack->LoadStack(c.file, false));
        {
            RecordingMessages opening;
            ASSERT_TRUE(stack->LoadAllBitmaps());
        }
        ASSERT_TRUE(stack->LoadDeferred());
        if (c.grows) {
            fs::remove(c.file);
            fs::copy_file(grown, c.file);
        }
        RecordingMessages messages;
        const testsupport::HeldMemory memory;
        stacks.RotateX();
        ASSERT_EQ(stacks.Count(), 1);
        EXPECT_EQ(stacks.Stacks[0].get(), stack); // not replaced
        for (int i = 0; i < stack->SliceCount(); ++i)
            ASSERT_FALSE(stack->GetSlice(i)->IsLoaded()) << i;

        SerialStack half;
        EXPECT_EQ(half.CopyHalfSize(stack), c.halves);
        EXPECT_EQ(messages.Texts, c.said);
        EXPECT_LT(memory.PeakGrowth(), std::int64_t(1) << 30); // under 1 GB
        if (c.halves) {
            ASSERT_EQ(half.SliceCount(), 24);
            EXPECT_EQ(half.GetBitmap(23)->Width, 1024);
        } else {
            EXPECT_EQ(half.SliceCount(), 0);
        }
    }
}

namespace
{
struct MaxPixelsScope {
    explicit MaxPixelsScope(std::int64_t pixels) : Before(MaxImagePixels()) { SetMaxImagePixels(pixels); }
    ~MaxPixelsScope() { SetMaxImagePixels(Before); }
    std::int64_t Before;
};

// Replaces File by a copy of By after the stack measured it; through a link, the link is pointed
// at By instead.
void Swap(const std::string &file, const std::string &by)
{
    const bool link = fs::is_symlink(file);
    fs::remove(file);
    if (link)
        fs::create_symlink(by, file);
    else
        fs::copy_file(by, file);
}
} // namespace

namespace
{
struct GrownCase {
    std::string First;
    std::vector<std::string> Damaged;                       // made no image before the measure
    std::vector<std::pair<std::string, std::string>> Swaps; // file, replaced by after it
    bool Deferred;                                          // else all slices load at once
    bool Halved; // Halve stack size asked for (and refused) between the swap and the reads
    std::int64_t Budget;
    std::vector<int> Refused;
    std::vector<std::string> Said; // the start of each message
};

// One row of the table below, on its own so that a failed assertion ends only its row.
void CheckGrownSlices(const TempDir &dir, const GrownCase &c)
{
    // Every case starts from the small files.
    fs::remove(dir.File("link.tif"));
    fs::create_symlink(dir.File("small.tif"), dir.File("link.tif"));
    for (int i = 0; i < 20; ++i)
        imagefiles::WriteJpeg(dir.File("j" + std::to_string(100 + i) + ".jpg"), 4, 4,
                              std::vector<unsigned char>(16, 40));
    for (int i = 0; i < 4; ++i) {
        imagefiles::WriteBmp(dir.File("b" + std::to_string(i) + ".bmp"), 4, 4, 8,
                             std::vector<unsigned char>(16, 7));
        imagefiles::WriteTiff(dir.File("t" + std::to_string(i) + ".tif"), {imagefiles::GreyPage(64, 64, i)});
    }

    BudgetScope budget(c.Budget);
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(c.First, false));
    for (const std::string &file : c.Damaged)
        testsupport::WriteFile(file, "XY"); // measured at 0 pixels
    {
        RecordingMessages opening;
        if (c.Deferred) {
            ASSERT_TRUE(stack.LoadAllBitmaps());
            ASSERT_TRUE(stack.LoadDeferred());
            // Slice 0 read once and released, so that it is read again after the swap.
            ASSERT_NE(stack.GetBitmap(0), nullptr);
            SetStackMemoryBudget(0);
            ReleaseSlicesBeyondBudget();
            SetStackMemoryBudget(c.Budget);
            ASSERT_FALSE(stack.GetSlice(0)->IsLoaded());
            EXPECT_EQ(SliceMemoryHeld(), 0);
        }
    }
    RecordingMessages messages;
    ResetSliceMemoryPeak();
    bool swapped = false;
    auto swap = [&] {
        for (const auto &s : c.Swaps)
            Swap(s.first, s.second);
        swapped = true;
    };
    if (c.Deferred) {
        swap();
        if (c.Halved) {
            // Refused at the first measure: it changes nothing of what the slices may be read at.
            SerialStack half;
            EXPECT_FALSE(half.CopyHalfSize(&stack));
            EXPECT_EQ(messages.Texts.size(), 1u); // the refusal
            messages.Texts.clear();
        }
        for (int i = 0; i < stack.SliceCount(); ++i) {
            const bool refused = std::count(c.Refused.begin(), c.Refused.end(), i) > 0;
            EXPECT_EQ(stack.GetBitmap(i) == nullptr, refused) << i;
        }
    } else {
        stack.Callback = StackLoadCallback([&](const AnsiString &, float, bool *cancel) {
            if (cancel && !swapped)
                swap(); // once measured, before any slice is read
        });
        ASSERT_TRUE(stack.LoadAllBitmaps());
        ASSERT_FALSE(stack.LoadDeferred());
        for (int i = 0; i < stack.SliceCount(); ++i)
            EXPECT_EQ(stack.GetSlice(i)->IsLoaded(), std::count(c.Refused.begin(), c.Refused.end(), i) == 0)
                << i;
    }
    EXPECT_TRUE(swapped);
    // Nothing of the larger pictures was ever held: at most the small slices.
    EXPECT_LE(SliceMemoryPeak(), 64 * 64 * 4);
    ASSERT_EQ(messages.Texts.size(), c.Deferred ? c.Said.size() : 1u);
    for (size_t m = 0; m < c.Said.size(); ++m)
        EXPECT_EQ(messages.Texts[c.Deferred ? m : 0].rfind(c.Said[m], 0), 0u) << messages.Texts[m];
}
} // namespace

// A file changed after the stack measured it (a series still being written when it was opened)
// is refused from its header, before anything of it is decoded: on first use, when read again
// after a release, after a refused halving, and while all
// slices load at once; in every format. A file that was damaged when measured (0 pixels) and
// holds a picture now is refused the same way.
TEST(HostileStack, ASliceWhoseFileGrewSinceTheMeasureIsRefusedBeforeDecoding)
{
    const testsupport::Watchdog watchdog(std::chrono::seconds(60), "the grown slices");
    TempDir dir;
    const std::string prefix = "bool StackSlice::LoadImage() - ";
    imagefiles::WriteTiff(dir.File("small.tif"), imagefiles::GreyPages(4, 64, 64));
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(dir.File("big.tif"), 4, 2048));
    imagefiles::WriteJpeg(dir.File("big.jpg"), 2048, 2048, std::vector<unsigned char>(2048 * 2048, 90));
    imagefiles::WriteBmp(dir.File("big.bmp"), 2048, 2048, 8, std::vector<unsigned char>(2048 * 2048, 7));
    auto changed = [](const std::string &what) {
        return what + " has changed since the stack was measured: it now holds 2048 x 2048 pixels";
    };
    const std::string tiff = "bool __fastcall LoadTiff(AnsiString FileName, Graphics::TBitmap *Bitmap, int "
                             "ImageIndex) - page ";
    std::vector<std::string> pages;
    for (int i = 0; i < 4; ++i)
        pages.push_back(changed(tiff + std::to_string(i) + " of " + dir.File("link.tif")));
    const GrownCase cases[] = {
        {dir.File("link.tif"),
         {},
         {{dir.File("link.tif"), dir.File("big.tif")}},
         true,
         false,
         8192,
         {0, 1, 2, 3},
         pages},
        {dir.File("j100.jpg"),
         {},
         {{dir.File("j100.jpg"), dir.File("big.jpg")}, {dir.File("j105.jpg"), dir.File("big.jpg")}},
         true,
         false,
         200,
         {0, 5},
         {changed(prefix + dir.File("j100.jpg")), changed(prefix + dir.File("j105.jpg"))}},
        {dir.File("j100.jpg"),
         {},
         {{dir.File("j105.jpg"), dir.File("big.jpg")}},
         false,
         false,
         1 << 20,
         {5},
         {changed(prefix + dir.File("j105.jpg"))}},
        {dir.File("b0.bmp"),
         {},
         {{dir.File("b2.bmp"), dir.File("big.bmp")}},
         true,
         false,
         40,
         {2},
         {changed(prefix + dir.File("b2.bmp"))}},
        {dir.File("b0.bmp"),
         {},
         {{dir.File("b2.bmp"), dir.File("big.bmp")}},
         true,
         true,
         12, // below the 16 bytes of the halves
         {2},
         {changed(prefix + dir.File("b2.bmp"))}},
        // Damaged when measured.
        {dir.File("b0.bmp"),
         {dir.File("b2.bmp")},
         {{dir.File("b2.bmp"), dir.File("big.bmp")}},
         true,
         false,
         40,
         {2},
         {changed(prefix + dir.File("b2.bmp"))}},
        {dir.File("j100.jpg"),
         {dir.File("j103.jpg")},
         {{dir.File("j103.jpg"), dir.File("big.jpg")}},
         true,
         false,
         200,
         {3},
         {changed(prefix + dir.File("j103.jpg"))}},
        {dir.File("j100.jpg"),
         {dir.File("j103.jpg")},
         {{dir.File("j103.jpg"), dir.File("big.jpg")}},
         true,
         true,
         64, // below the 76 bytes of the halves
         {3},
         {changed(prefix + dir.File("j103.jpg"))}},
        {dir.File("t0.tif"),
         {dir.File("t2.tif")},
         {{dir.File("t2.tif"), dir.File("big.tif")}},
         true,
         false,
         8192,
         {2},
         {changed(tiff + "0 of " + dir.File("t2.tif"))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.First + (c.Deferred ? " read on first use" : " read at once") +
                     (c.Damaged.empty() ? "" : ", " + c.Damaged[0] + " damaged when measured") +
                     (c.Halved ? ", halving refused" : ""));
        CheckGrownSlices(dir, c);
    }
}

// Slices whose images this machine cannot give memory for stay unloaded, and one message names
// them in a user's words, beside what else could not be read; browsing to one names it alone.
TEST(HostileStack, SlicesThatCannotBeAllocatedStayUnloadedAndAreNamed)
{
    const testsupport::Watchdog watchdog(std::chrono::seconds(60), "the unallocated slices");
    TempDir dir;
    // Pages of 48000 x 48000 need 2.1 GB to be read: more than one block may hold, so their
    // allocation fails as on a machine without the memory, and nothing is decoded.
    const std::string huge = dir.File("huge.tif"), damaged = dir.File("damaged.tif");
    WritePageBomb(huge, 5, 48000);
    WritePageBomb(damaged, 2, 64); // page 0 of 1 x 1 reads; the others are damaged
    MaxPixelsScope pixels(std::int64_t(1) << 32);
    BudgetScope budget(std::int64_t(1) << 40);
    const std::string needs = "could not be read: this machine could not give the 2.1 GB ";

    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(huge, false));
    ASSERT_EQ(stack.SliceCount(), 6);
    EXPECT_TRUE(stack.LoadAllBitmaps());
    EXPECT_TRUE(stack.GetSlice(0)->IsLoaded());
    for (int i = 1; i < 6; ++i)
        EXPECT_FALSE(stack.GetSlice(i)->IsLoaded()) << i;
    EXPECT_EQ(stack.HeldBytes(), 1);
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"Slices 2 to 6 of " + huge + " " + needs + "each needs."});

    messages.Texts.clear();
    EXPECT_EQ(stack.GetBitmap(3), nullptr);
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Slice 4 of " + huge + " " + needs + "it needs."});

    // With slices that fail otherwise: the first of those says why, then the slices not allocated.
    messages.Texts.clear();
    SerialStack mixed;
    ASSERT_TRUE(mixed.LoadStack(huge, false));
    ASSERT_EQ(mixed.AddSliceFile(damaged), 2);
    mixed.GetSlice(2)->SetFile(damaged, true, 1); // slices 2 and 5 read damaged pages
    ASSERT_EQ(mixed.SliceCount(), 9);
    EXPECT_TRUE(mixed.LoadAllBitmaps());
    ASSERT_EQ(messages.Texts.size(), 1u);
    const std::string &said = messages.Texts[0];
    EXPECT_NE(said.find("the page is damaged or truncated"), std::string::npos) << said;
    EXPECT_NE(
        said.find("\n\n2 more slices could not be read.\n\nSlices 2 and 4 to 6 of the stack starting with " +
                  huge + " " + needs + "each needs."),
        std::string::npos)
        << said;
    EXPECT_EQ(mixed.HeldBytes(), 2); // slices 1 and 7 (counted from 1), of one pixel each
}

// A slice that cannot be read makes room as one that is read does: what earlier reads hold
// beyond the budget goes.
TEST(HostileStack, AFailedReadReleasesWhatIsBeyondTheBudget)
{
    const testsupport::Watchdog watchdog(std::chrono::seconds(60), "the failed read");
    TempDir dir;
    imagefiles::WriteTiff(dir.File("s.tif"), imagefiles::GreyPages(4, 64, 64));
    BudgetScope budget(8192);
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(dir.File("s.tif"), false));
    stack.AddEmptySlice()->SetFile(dir.File("gone.bmp"), false, -1);
    ASSERT_TRUE(stack.LoadAllBitmaps());
    ASSERT_TRUE(stack.LoadDeferred());
    SetStackMemoryBudget(1 << 20);
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(stack.GetBitmap(i), nullptr) << i;
    EXPECT_EQ(SliceMemoryHeld(), 4 * 4096);
    SetStackMemoryBudget(4096);
    EXPECT_EQ(stack.GetBitmap(4), nullptr);
    EXPECT_LE(SliceMemoryHeld(), 4096);
    EXPECT_TRUE(stack.GetSlice(3)->IsLoaded()); // the most recently used stays
}

// Under an address-space or data-size limit (prlimit, a cluster job's) the budget is half of what
// the limit leaves beside what the program already uses, slices held aside, when that is the
// smallest limit: a stack that fits the machine but not the limit is read on first use.
TEST(HostileStack, TheBudgetIsHalfOfWhatTheProcessLimitsLeave)
{
    const std::int64_t machine = StackMemoryBudget();
    // Pages of 64 MB, together three quarters of the machine's budget: read at once without a limit.
    const std::int64_t page = std::int64_t(8192) * 8192,
                       pages = std::max<std::int64_t>(machine * 3 / 4 / page, 2);
    TempDir dir;
    const std::string file = dir.File("bomb.tif"), heldFile = dir.File("held.tif");
    WritePageBomb(file, int(pages), 8192);
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(heldFile, 8, 4096));
    const struct {
        int Resource;
        int StatmField;
        const char *Name;
    } cases[] = {{RLIMIT_AS, 1, "RLIMIT_AS"}, {RLIMIT_DATA, 6, "RLIMIT_DATA"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(60), [&] {
            RecordingMessages messages;
            // Slices held already are no use of the program's own: the limit leaves them room.
            SerialStack loaded;
            const std::int64_t held = std::int64_t(8) * 4096 * 4096;
            if (!Check(loaded.LoadStack(heldFile, false) && loaded.LoadAllBitmaps() &&
                           !loaded.LoadDeferred() && loaded.HeldBytes() == held,
                       "the stack held"))
                return false;
            SerialStack stack;
            if (!Check(stack.LoadStack(file, false) && stack.SliceBytes() == 1 + pages * page &&
                           stack.SliceBytes() <= StackMemoryBudget(),
                       "the stack fits the machine"))
                return false;
            // Room for a third of the stack's pages beside what the program uses now.
            const std::int64_t room = pages * page / 3;
            struct rlimit limit {
            };
            ::getrlimit(c.Resource, &limit);
            limit.rlim_cur = static_cast<rlim_t>(StatmBytes(c.StatmField) + room);
            if (!Check(::setrlimit(c.Resource, &limit) == 0, "the limit"))
                return false;
            const std::int64_t budget = StackMemoryBudget();
            // Within what the program takes or gives back meanwhile (a few reads of small files).
            bool ok = Check(std::abs(budget - (room + held) / 2) < (16 << 20),
                            "budget " + std::to_string(budget) + " for room " + std::to_string(room) +
                                " beside " + std::to_string(held) + " bytes held");
            ok = Check(stack.LoadAllBitmaps() && stack.LoadDeferred() && !stack.GetSlice(0)->IsLoaded(),
                       "read on first use") &&
                 ok;
            return Check(messages.Texts.size() == 1 &&
                             messages.Texts[0].rfind(
                                 "The stack of " + std::to_string(pages + 1) + " slices takes ", 0) == 0,
                         "the message") &&
                   ok;
        }));
    }
}

// The memory limit of the process's control group: the smallest set along its path, in either
// version of the hierarchy, read from files of a test's making.
TEST(HostileStack, TheControlGroupsMemoryLimitIsTheSmallestAlongItsPath)
{
    TempDir dir;
    auto write = [&](const std::string &path, const std::string &text) {
        fs::create_directories(fs::path(dir.File(path)).parent_path());
        testsupport::WriteFile(dir.File(path), text);
    };
    const struct {
        const char *Cgroups;
        std::vector<std::pair<std::string, std::string>> Files; // under the mount
        std::int64_t Limit;
    } cases[] = {
        // v2: the job's parent sets it, the job itself does not.
        {"0::/user.slice/job7\n",
         {{"user.slice/memory.max", "8589934592\n"}, {"user.slice/job7/memory.max", "max\n"}},
         std::int64_t(8) << 30},
        // v2 beside v1 controllers (a hybrid system): under "unified".
        {"1:name=systemd:/x\n0::/job\n", {{"unified/job/memory.max", "4294967296\n"}}, std::int64_t(4) << 30},
        // v1: the group's own limit, below the root's "unlimited".
        {"5:cpu,cpuacct:/a\n4:memory:/process_api/abc\n0::/\n",
         {{"memory/process_api/abc/memory.limit_in_bytes", "1073741824\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory.max", "1024\n"}},
         std::int64_t(1) << 30},
        // v1 in a container: the group's path is not under the mount, which is the group itself.
        {"4:memory,blkio:/docker/abc\n",
         {{"memory/memory.limit_in_bytes", "2147483648\n"}},
         std::int64_t(2) << 30},
        // No limit set anywhere, or a file that is no number.
        {"0::/\n", {}, -1},
        {"0::/job\n", {{"job/memory.max", "lots\n"}}, -1},
        {"", {}, -1},
        // v1's "unlimited": a number far beyond any machine.
        {"4:memory:/\n", {{"memory/memory.limit_in_bytes", "9223372036854771712\n"}}, 9223372036854771712},
    };
    // With no process limit (none is set here) the budget is at most half of the machine's memory,
    // and of the group's limit when there is one.
    const std::int64_t machine = std::int64_t(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGE_SIZE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Cgroups);
        fs::remove_all(dir.File("mount"));
        for (const auto &f : c.Files)
            write("mount/" + f.first, f.second);
        testsupport::WriteFile(dir.File("cgroup"), c.Cgroups);
        EXPECT_EQ(CgroupMemoryLimit(dir.File("cgroup"), dir.File("mount")), c.Limit);
        const std::int64_t budget = StackMemoryBudget(dir.File("cgroup"), dir.File("mount"));
        EXPECT_GT(budget, 0);
        EXPECT_LE(budget, machine / 2);
        if (c.Limit >= 0)
            EXPECT_LE(budget, c.Limit / 2);
    }
    EXPECT_EQ(CgroupMemoryLimit(dir.File("no such file"), dir.File("mount")), -1);
}

namespace
{
// Limits this process's address space to what it uses now and Room beside: for a child only.
bool LimitAddressSpace(std::int64_t room)
{
    struct rlimit limit {
    };
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(StatmBytes(1) + room);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace

// A BMP or JPEG file followed by gigabytes it does not need (a sparse 3 GB file, 4 KB on disk) is
// read only as far as its image: a slice of a series and a file opened on its own, under an
// address-space limit that reading the whole file would break.
TEST(HostileStack, ABmpOrJpegIsReadNoFurtherThanItsImageNeeds)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i) {
        imagefiles::WriteJpeg(dir.File("j10" + std::to_string(i) + ".jpg"), 4, 4,
                              std::vector<unsigned char>(16, 40));
        imagefiles::WriteBmp(dir.File("b10" + std::to_string(i) + ".bmp"), 4, 4, 8,
                             std::vector<unsigned char>(16, 7));
    }
    imagefiles::WriteJpeg(dir.File("alone.jpg"), 4, 4, std::vector<unsigned char>(16, 40));
    imagefiles::WriteBmp(dir.File("alone.bmp"), 4, 4, 8, std::vector<unsigned char>(16, 7));
    const off_t sparse = off_t(3) << 30;
    for (const char *name : {"j102.jpg", "b102.bmp", "alone.jpg", "alone.bmp"})
        ASSERT_EQ(::truncate(dir.File(name).c_str(), sparse), 0) << name;
    const struct {
        const char *First;
        int Slices;
        int Grown; // the slice of the 3 GB file
    } cases[] = {{"j100.jpg", 5, 2}, {"b100.bmp", 5, 2}, {"alone.jpg", 1, 0}, {"alone.bmp", 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.First);
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory([&] {
            RecordingMessages messages;
            SerialStack stack;
            if (!Check(LimitAddressSpace(std::int64_t(2) << 30), "the limit") ||
                !Check(stack.LoadStack(dir.File(c.First), false) && stack.SliceCount() == c.Slices,
                       "the stack") ||
                !Check(stack.SliceBytes() == 16 * c.Slices, "measured at 16 bytes a slice"))
                return false;
            bool ok = Check(stack.LoadAllBitmaps() && !stack.LoadDeferred(), "read at once");
            for (int i = 0; i < c.Slices; ++i)
                ok = Check(stack.GetSlice(i)->IsLoaded(), "slice " + std::to_string(i)) && ok;
            const TFakeBitmap *grown = stack.GetSlice(c.Grown)->GetImage();
            ok = Check(grown && grown->Width == 4 && grown->Height == 4 && grown->Row(3)[3] > 0,
                       "the picture of the 3 GB file") &&
                 ok;
            return Check(messages.Texts.empty(),
                         "no message: " + (messages.Texts.empty() ? std::string() : messages.Texts[0])) &&
                   ok;
        }));
    }
}

// A slice whose file has gone since the stack measured it, or (a BMP or JPEG) has become a FIFO
// or a device, says why it is not read, and nothing waits on the FIFO.
TEST(HostileStack, ASliceGoneOrNoLongerAFileSaysWhy)
{
    const testsupport::Watchdog watchdog(std::chrono::seconds(30), "the slices that are no files");
    TempDir dir;
    const std::string prefix = "bool StackSlice::LoadImage() - could not read the image file ";
    const struct {
        const char *First, *Changed;
        std::function<void(const std::string &)> Change;
        const char *Reason;
    } cases[] = {
        {"b0.bmp", "b2.bmp", [](const std::string &f) { fs::remove(f); }, "No such file or directory"},
        {"j0.jpg", "j1.jpg", [](const std::string &f) { fs::remove(f); }, "No such file or directory"},
        {"t0.tif", "t3.tif", [](const std::string &f) { fs::remove(f); }, "No such file or directory"},
        {"b0.bmp", "b1.bmp",
         [](const std::string &f) { Check(fs::remove(f) && ::mkfifo(f.c_str(), 0600) == 0, "the FIFO"); },
         "it is not a regular file"},
        {"j0.jpg", "j2.jpg",
         [](const std::string &f) {
             fs::remove(f);
             fs::create_symlink("/dev/zero", f);
         },
         "it is not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Changed) + ": " + c.Reason);
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i);
            fs::remove(dir.File("b" + n + ".bmp"));
            fs::remove(dir.File("j" + n + ".jpg"));
            imagefiles::WriteTiff(dir.File("t" + n + ".tif"), {imagefiles::GreyPage(4, 4, i)});
            imagefiles::WriteBmp(dir.File("b" + n + ".bmp"), 4, 4, 8, std::vector<unsigned char>(16, 7));
            imagefiles::WriteJpeg(dir.File("j" + n + ".jpg"), 4, 4, std::vector<unsigned char>(16, 40));
        }
        BudgetScope budget(40); // read on first use
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(dir.File(c.First), false));
        ASSERT_EQ(stack.SliceCount(), 4);
        {
            RecordingMessages opening;
            ASSERT_TRUE(stack.LoadAllBitmaps());
            ASSERT_TRUE(stack.LoadDeferred());
        }
        c.Change(dir.File(c.Changed));
        RecordingMessages messages;
        const int changed = c.Changed[1] - '0';
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(stack.GetBitmap(i) == nullptr, i == changed) << i;
        EXPECT_EQ(messages.Texts,
                  std::vector<std::string>{prefix + dir.File(c.Changed) + ": " + c.Reason + "."});
    }
}

// A picture this machine cannot give memory for fails as it would in a release build: the
// sanitizer's allocator answers null instead of ending the process (the slice loader is what is
// tested, not the allocator).
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
extern "C" const char *__tsan_default_options()
{
    return "allocator_may_return_null=1";
}

// A BMP or JPEG slice whose picture cannot be allocated, in a child process whose address space
// is limited, stays unloaded and is named in a user's words, whether the decoder's raster or the
// slice's own image is the one refused.
TEST(HostileStack, ABmpOrJpegSliceThatCannotBeAllocatedIsNamedAndNotPublished)
{
    TempDir dir;
    const int side = 8192;
    const std::int64_t pixels = std::int64_t(side) * side; // 64 MB a slice
    imagefiles::WriteJpeg(dir.File("big.jpg"), side, side, std::vector<unsigned char>(size_t(pixels), 90));
    imagefiles::WriteBmp(dir.File("big.bmp"), side, side, 8, std::vector<unsigned char>(size_t(pixels), 7));
    imagefiles::WriteJpeg(dir.File("small.jpg"), 4, 4, std::vector<unsigned char>(16, 90));
    imagefiles::WriteBmp(dir.File("small.bmp"), 4, 4, 8, std::vector<unsigned char>(16, 7));
    {
        // Progressive: the decoder keeps every coefficient of the picture (2 bytes a pixel) in
        // buffers of its own until the last scan.
        QImage grey(side, side, QImage::Format_Grayscale8);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                grey.scanLine(y)[x] = static_cast<unsigned char>((x + 3 * y) & 255);
        QImageWriter writer(QString::fromStdString(dir.File("progressive.jpg")), "jpeg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(grey));
    }
    const struct {
        const char *File, *Small;
        std::int64_t Room; // beside what the child uses
        const char *Refused;
    } cases[] = {
        // A JPEG is decoded straight into the slice's image; a progressive one's coefficients
        // (2 bytes a pixel) are allocated after it.
        {"big.jpg", "small.jpg", pixels / 2, "the slice's image"},
        {"progressive.jpg", "small.jpg", pixels / 2, "the slice's image"},
        {"progressive.jpg", "small.jpg", 3 * pixels / 2, "the decoder's coefficient buffers"},
        // Qt reads an 8-bit BMP at a byte a pixel, then it is copied to the slice's image.
        {"big.bmp", "small.bmp", pixels / 2, "the decoder's raster"},
        {"big.bmp", "small.bmp", 3 * pixels / 2, "the slice's image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.File) + ": " + c.Refused);
        EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(30), [&] {
            RecordingMessages messages;
            {
                // What reading the first picture of a kind sets up once, before the limit.
                SerialStack small;
                if (!Check(small.LoadStack(dir.File(c.Small), false) && small.GetBitmap(0), "the small one"))
                    return false;
            }
            SetStackMemoryBudget(std::int64_t(1) << 40); // read at once, whatever the limit
            SerialStack stack;
            if (!Check(stack.LoadStack(dir.File(c.File), false) && LimitAddressSpace(c.Room), "the limit"))
                return false;
            bool ok = Check(stack.LoadAllBitmaps() && !stack.GetSlice(0)->IsLoaded() &&
                                stack.GetSlice(0)->GetImage() == nullptr && stack.HeldBytes() == 0,
                            "not loaded");
            const std::string said = "Slice 1 of " + dir.File(c.File) +
                                     " could not be read: this machine could not give the 64.0 MB it needs.";
            return Check(messages.Texts == std::vector<std::string>{said},
                         "the message: " + (messages.Texts.empty() ? std::string() : messages.Texts[0])) &&
                   ok;
        }));
    }
}

// Halving and turning copy the stack into memory: a slice this machine cannot give the memory to
// read stops them, and the stack stays as it was, with one message saying so; a slice whose file
// has gone is halved as a black slice, as before.
TEST(HostileStack, ASliceThatCannotBeGivenMemoryStopsAHalvingOrATurn)
{
    const testsupport::Watchdog watchdog(std::chrono::seconds(60), "the halving and turns");
    TempDir dir;
    // Pages 2 and 3 need more than one block may hold: their allocation fails (see
    // SlicesThatCannotBeAllocatedStayUnloadedAndAreNamed).
    const std::string huge = dir.File("huge.tif");
    WritePageBomb(huge, 2, 48000);
    for (int i = 0; i < 3; ++i)
        imagefiles::WriteBmp(dir.File("b" + std::to_string(i) + ".bmp"), 4, 4, 8,
                             std::vector<unsigned char>(16, 7));
    MaxPixelsScope pixels(std::int64_t(1) << 32);
    const std::string needs = "Slice 2 of " + huge +
                              " could not be read: this machine could not give the "
                              "2.1 GB it needs, so the stack was not ";
    const struct {
        const char *Name;
        bool Unallocated;                      // else slice 2's file has gone
        std::function<bool(MultiStack &)> Run; // whether the stack was replaced
        std::vector<std::string> Said;
    } cases[] = {
        {"halving",
         true,
         [](MultiStack &m) {
             SerialStack half;
             return half.CopyHalfSize(m.Stacks[0].get()) || half.SliceCount() > 0;
         },
         {needs + "halved."}},
        {"turn about x",
         true,
         [](MultiStack &m) {
             const SerialStack *before = m.Stacks[0].get();
             m.RotateX();
             return m.Stacks[0].get() != before;
         },
         {needs + "rotated."}},
        {"composite turn",
         true,
         [](MultiStack &m) {
             const SerialStack *before = m.Stacks[0].get();
             m.RotateComposite("xy");
             return m.Stacks[0].get() != before;
         },
         {needs + "rotated."}},
        {"halving, a file gone",
         false,
         [](MultiStack &m) {
             SerialStack half;
             return half.CopyHalfSize(m.Stacks[0].get()) && half.SliceCount() == 3 &&
                    half.GetBitmap(1)->Width == 2 && half.GetBitmap(1)->Row(1)[1] == 0 &&
                    half.GetBitmap(2)->Row(1)[1] == 7;
         },
         {"bool StackSlice::LoadImage() - could not read the image file " + dir.File("b1.bmp") +
          ": No such file or directory."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        BudgetScope budget(c.Unallocated ? std::int64_t(1) << 40 : 40); // b0.bmp's stack: read on first use
        MultiStack stacks;
        SerialStack *stack = stacks.AddStack();
        {
            RecordingMessages opening;
            ASSERT_TRUE(stack->LoadStack(c.Unallocated ? huge : dir.File("b0.bmp"), false));
            ASSERT_EQ(stack->SliceCount(), 3);
            ASSERT_TRUE(stack->LoadAllBitmaps());
        }
        if (!c.Unallocated)
            fs::rename(dir.File("b1.bmp"), dir.File("gone.bmp"));
        RecordingMessages messages;
        EXPECT_EQ(c.Run(stacks), !c.Unallocated);
        EXPECT_EQ(messages.Texts, c.Said);
        ASSERT_EQ(stacks.Count(), 1);
        EXPECT_EQ(stacks.Stacks[0].get(), stack);
        if (!c.Unallocated)
            fs::rename(dir.File("gone.bmp"), dir.File("b1.bmp"));
    }
}

// A halved or turned copy whose own slice this machine cannot give memory for (in a child process
// whose address space is limited) stops the halving or the turn: no blank slice is made, and the
// stack stays as it was.
TEST(HostileStack, ACopyWhoseSliceCannotBeAllocatedKeepsTheStack)
{
    // In a process of its own: a child forked from this one would inherit the blocks the tests
    // before it freed (glibc keeps them, and its arenas' reserved room), which the child's
    // address-space limit does not hold back, so the copy could be allocated after all.
    if (!std::getenv("ARBOLYX_FRESH_PROCESS")) {
        // fork and exec, not QProcess: ThreadSanitizer's runtime does not survive Qt's clone.
        std::vector<std::string> names{"ARBOLYX_FRESH_PROCESS=1"};
        for (char **e = environ; *e; ++e)
            names.emplace_back(*e);
        std::vector<char *> env;
        for (std::string &n : names)
            env.push_back(n.data());
        env.push_back(nullptr);
        std::string self = "/proc/self/exe",
                    filter = "--gtest_filter=HostileStack.ACopyWhoseSliceCannotBeAllocatedKeepsTheStack";
        char *argv[] = {self.data(), filter.data(), nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(argv[0], argv, env.data());
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = 0; // its children have CPU watchdogs of their own
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the run on its own ended with " << status;
        return;
    }
    TempDir dir;
    const std::string file = dir.File("s.tif");
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(file, 2, 4096)); // 16 MB a slice
    const struct {
        const char *Name;
        std::function<bool(MultiStack &)> Run; // whether the stack was replaced
        const char *Said;
    } cases[] = {
        {"halving",
         [](MultiStack &m) {
             SerialStack half;
             return half.CopyHalfSize(m.Stacks[0].get()) || half.SliceCount() > 0;
         },
         "The halved stack could not be made: this machine could not give the 4.0 MB its slice 1 needs, so "
         "the stack was not halved."},
        {"turn about z",
         [](MultiStack &m) {
             const SerialStack *before = m.Stacks[0].get();
             m.RotateZ();
             return m.Stacks[0].get() != before;
         },
         "The rotated stack could not be made: this machine could not give the 16.0 MB its slice 1 needs, so "
         "the stack was not rotated."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(60), [&] {
#ifdef __GLIBC__
            // glibc raises its mapping threshold as large blocks are freed, and may then serve the
            // copy from room the reading freed in its heap, within any limit. Fixed in this child
            // alone, each large block is mapped on its own, so the limit stands for a machine
            // without the memory.
            ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
            SetStackMemoryBudget(std::int64_t(1) << 40); // read at once, whatever the limit
            MultiStack stacks;
            SerialStack *stack = stacks.AddStack();
            if (!Check(stack->LoadStack(file, false) && stack->LoadAllBitmaps() &&
                           stack->GetSlice(1)->IsLoaded(),
                       "the stack"))
                return false;
            RecordingMessages messages;
            messages.Texts.reserve(4);
            if (!Check(LimitAddressSpace(std::int64_t(2) << 20), "the limit"))
                return false;
            bool ok = Check(!c.Run(stacks) && stacks.Stacks[0].get() == stack, "the stack kept");
            return Check(messages.Texts == std::vector<std::string>{c.Said},
                         "the message: " + (messages.Texts.empty() ? std::string() : messages.Texts[0])) &&
                   ok;
        }));
    }
}

// A BMP or JPEG file cut short (a copy broken off) is refused as such, not read as a picture
// with its missing part made up.
TEST(HostileStack, ACutBmpOrJpegIsRefused)
{
    TempDir dir;
    imagefiles::WriteJpeg(dir.File("cut.jpg"), 64, 64, std::vector<unsigned char>(64 * 64, 90));
    imagefiles::WriteBmp(dir.File("cut.bmp"), 64, 64, 8, std::vector<unsigned char>(64 * 64, 7));
    {
        // A core header (12 bytes) has no compression field: the bytes where a longer header
        // keeps it belong to the palette, here reading as run-length encoding, whose files may
        // end short of their ceiling.
        constexpr int Side = 64, Offset = 14 + 12 + 256 * 3, Size = Offset + Side * Side;
        std::string bmp(Size, '\0');
        auto put = [&](int at, unsigned v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                bmp[size_t(at + i)] = char(v >> (8 * i) & 255);
        };
        bmp[0] = 'B';
        bmp[1] = 'M';
        put(2, Size, 4);
        put(10, Offset, 4);
        put(14, 12, 4);
        put(18, Side, 2);
        put(20, Side, 2);
        put(22, 1, 2);
        put(24, 8, 2);
        for (int i = 0; i < 256; ++i)
            put(26 + 3 * i, unsigned(i) * 0x010101u, 3);
        put(29, 0x000101, 3); // palette entry 1, bytes 30 and 31: "compression 1"
        std::fill(bmp.begin() + Offset, bmp.end(), char(7));
        std::ofstream(dir.File("core.bmp"), std::ios::binary) << bmp;
    }
    const struct {
        const char *Name, *Reason;
    } cases[] = {{"cut.jpg", "it is not a complete JPEG file"},
                 {"cut.bmp", "the file is truncated"},
                 {"core.bmp", "the file is truncated"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File(c.Name);
        ASSERT_EQ(::truncate(file.c_str(), off_t(fs::file_size(file) - 40)), 0);
        RecordingMessages messages;
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(file, false));
        EXPECT_TRUE(stack.LoadAllBitmaps());
        EXPECT_FALSE(stack.GetSlice(0)->IsLoaded());
        EXPECT_EQ(messages.Texts,
                  std::vector<std::string>{"bool StackSlice::LoadImage() - could not read the "
                                           "image file " +
                                           file + ": " + c.Reason + "."});
    }
}

namespace
{
// A 64 x 64 BMP of Bits (8 or 24) whose Colours palette entries and pixels follow its 40-byte
// header; its header names ClrUsed colours and, unless Offset is negative, Offset as where the
// pixels start. An 8-bit pixel (x, y) is (5x + 3y) mod Colours; a run-length encoded one is a run
// of one pixel.
std::string HostileBmp(int bits, int colours, std::uint32_t clrUsed, std::int64_t offset, bool rle)
{
    constexpr int Side = 64;
    std::string pixels;
    for (int y = Side - 1; y >= 0; --y) { // bottom row first
        for (int x = 0; x < Side; ++x) {
            if (bits == 24) {
                for (int b = 0; b < 3; ++b)
                    pixels += char((5 * x + 3 * y + 85 * b) & 255);
                continue;
            }
            if (rle)
                pixels += char(1);
            pixels += char((5 * x + 3 * y) % colours);
        }
        if (rle)
            pixels += std::string(2, '\0'); // end of row
    }
    if (rle)
        pixels += std::string("\0\1", 2); // end of bitmap
    std::string bmp = "BM";
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp += char(v >> (8 * i) & 255);
    };
    const std::uint32_t start = 14 + 40 + 4 * std::uint32_t(colours);
    put(start + std::uint32_t(pixels.size()), 4);
    put(0, 4);
    put(offset < 0 ? start : std::uint32_t(offset), 4);
    for (std::uint32_t v : {40u, std::uint32_t(Side), std::uint32_t(Side)})
        put(v, 4);
    put(1, 2);
    put(std::uint32_t(bits), 2);
    for (std::uint32_t v : {rle ? 1u : 0u, std::uint32_t(pixels.size()), 2835u, 2835u, clrUsed, 0u})
        put(v, 4);
    for (int i = 0; i < colours; ++i)
        put(std::uint32_t(i) | std::uint32_t(255 - i) << 8 | std::uint32_t(i / 2) << 16, 4);
    return bmp + pixels;
}

// Writes Picture (a JPEG file's bytes) with Count segments of Markers in turn, 65,533 bytes of
// zeros each, after its start-of-image marker. Only each segment's marker and length are
// written: its zeros are a hole, so a file of gigabytes takes little disk.
void WriteWithSegments(const std::string &path, const std::string &picture, int count,
                       const std::vector<unsigned char> &markers)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    off_t at = 0;
    auto write = [&](const void *bytes, size_t size) {
        ASSERT_EQ(::pwrite(fd, bytes, size, at), ssize_t(size));
        at += off_t(size);
    };
    write(picture.data(), 2);
    for (int i = 0; i < count; ++i) {
        const unsigned char segment[] = {0xFF, markers[size_t(i) % markers.size()], 0xFF, 0xFF};
        write(segment, sizeof segment);
        at += 65533;
    }
    write(picture.data() + 2, picture.size() - 2);
    ::close(fd);
}
} // namespace

// BMP files whose structure the decoder takes its own way: pixels said to start inside the
// headers or the palette (it starts them after the palette), palette counts far beyond the file,
// run-length encoding. Each reads, as a slice and as a single image, exactly as Qt's own reader
// reads it, or is refused with a message where that reader refuses it: never with bytes that
// were not read from the file.
TEST(HostileStack, BmpStructuresReadAsQtReadsThem)
{
    TempDir dir;
    const struct {
        const char *Name;
        int Bits, Colours;
        std::uint32_t ClrUsed;
        std::int64_t Offset;
        bool Rle;
    } cases[] = {
        {"8-bit, pixels at 0", 8, 256, 0, 0, false},
        {"8-bit, pixels at 14", 8, 256, 0, 14, false},
        {"8-bit, pixels inside the palette", 8, 256, 0, 54 + 512, false},
        {"8-bit, 16 colours, pixels at 0", 8, 16, 16, 0, false},
        {"24-bit, pixels at 0", 24, 0, 0, 0, false},
        {"24-bit, pixels at 14", 24, 0, 0, 14, false},
        {"8-bit, 2^31 - 1 colours", 8, 256, 0x7FFFFFFF, -1, false},
        {"24-bit, 2^32 - 1 colours", 24, 0, 0xFFFFFFFF, -1, false},
        {"8-bit run-length encoded, runs of one pixel", 8, 256, 0, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("s.bmp");
        testsupport::WriteFile(file, HostileBmp(c.Bits, c.Colours, c.ClrUsed, c.Offset, c.Rle));
        const QImage qt(QString::fromStdString(file));
        // What each reader makes of Qt's reading: a slice is 8-bit; a single image keeps the
        // format, 24-bit as 24-bit.
        TFakeBitmap slice, single;
        if (!qt.isNull()) {
            slice.AssignKeepFormat(&qt);
            const QImage kept = c.Bits == 24 ? qt.convertToFormat(QImage::Format_BGR888) : qt;
            single.Assign(&kept);
        }
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(64 * 64 * 4, [&] {
            RecordingMessages messages;
            SerialStack stack;
            bool ok = Check(stack.LoadStack(file, true) && stack.LoadAllBitmaps(), "the stack");
            const TFakeBitmap read(file);
            if (qt.isNull())
                return Check(!stack.GetSlice(0)->IsLoaded() && messages.Texts.size() == 1,
                             "refused with a message, as Qt's reader refuses it") &&
                       Check(!read.Data, "no single image") && ok;
            ok = Check(messages.Texts.empty(), "no message") && ok;
            ok = SameImage(stack.GetSlice(0)->GetImage(), slice, "the slice") && ok;
            return SameImage(&read, single, "the single image") && ok;
        }));
    }
    // Run-length encoding may end early: the rows the file holds read as Qt reads them, the
    // others as colour 0, never as what the memory held before.
    const std::string whole = HostileBmp(8, 256, 0, -1, true), file = dir.File("cut.bmp");
    testsupport::WriteFile(file, whole);
    const QImage qt(QString::fromStdString(file));
    testsupport::WriteFile(file, whole.substr(0, 14 + 40 + 1024 + 32 * (64 * 2 + 2))); // the lower 32 rows
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(file, true) && stack.LoadAllBitmaps());
    const TFakeBitmap single(file);
    for (const TFakeBitmap *read :
         {static_cast<const TFakeBitmap *>(stack.GetSlice(0)->GetImage()), &single}) {
        ASSERT_TRUE(read && read->Width == 64 && read->Height == 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(int(read->Row(y)[x]), y < 32 ? 0 : int(qt.pixelIndex(x, y))) << x << ", " << y;
    }
    EXPECT_TRUE(messages.Texts.empty());
}

// A bitmap cut short by another program just after it was opened (its header read, its
// pixels not yet) is refused as truncated: what the decoder would make of the rows it never read
// is no picture.
TEST(HostileStack, ABmpCutWhileItIsReadIsRefused)
{
    TempDir dir;
    static std::string file, cut;
    file = dir.File("cut.bmp");
    imagefiles::WriteBmp(file, 64, 64, 8, std::vector<unsigned char>(64 * 64, 9));
    cut = testsupport::ReadFile(file).substr(0, 3000); // the headers, the palette and 30 rows
    SetRegularFileOpenedHook([](const char *name) {
        if (name == file && ::truncate(name, off_t(cut.size())) != 0)
            std::perror("truncate");
    });
    const platform::ScopeGuard unhook([] { SetRegularFileOpenedHook(nullptr); });
    const TFakeBitmap single(file);
    EXPECT_EQ(single.Data, nullptr);
    EXPECT_EQ(testsupport::ReadFile(file), cut);
}

// JPEG files with gigabytes of segments the decoder does not keep before their frame, or with
// gigabytes after a cut picture (sparse files): each is measured from its frame header, and read
// no further than its picture can need, as a slice and as a single image; memory, time and the
// bytes read stay small whatever the file holds.
TEST(HostileStack, JpegStructuresAreReadInBoundedMemoryAndTime)
{
    TempDir dir;
    imagefiles::WriteJpeg(dir.File("small.jpg"), 4, 4, std::vector<unsigned char>(16, 40));
    imagefiles::WriteJpeg(dir.File("cut.jpg"), 16, 16, std::vector<unsigned char>(256, 40));
    const std::string small = testsupport::ReadFile(dir.File("small.jpg"));
    std::string cut = testsupport::ReadFile(dir.File("cut.jpg"));
    cut.resize(cut.size() - 2); // its end marker
    // Read no further than 16 MB beside 64 bytes a pixel.
    const std::string header = "its header does not end within the first 16.0 MB of the file, all that a "
                               "picture of its measured size can need",
                      picture = "its picture of 16 x 16 pixels does not end within the first 16.0 MB of the "
                                "file, all that such a picture can need";
    const struct {
        const char *Name;
        std::function<void(const std::string &)> Write;
        std::int64_t Pixels;
        std::string Refusal; // empty: the picture is read
    } cases[] = {
        {"256 MB of comments before the frame",
         [&](const std::string &f) { WriteWithSegments(f, small, 4096, {0xFE}); }, 16, header},
        {"256 MB of application segments before the frame",
         [&](const std::string &f) {
             WriteWithSegments(f, small, 4096, {0xE0, 0xE1, 0xE2, 0xEE, 0xEF});
         },
         16, header},
        // Within what is read of a picture of 16 pixels: 16 MB beside 64 bytes a pixel.
        {"15 MB of comments and application segments, then the picture",
         [&](const std::string &f) {
             WriteWithSegments(f, small, 240, {0xFE, 0xE1, 0xE2});
         },
         16, ""},
        {"a picture cut before its end marker, 3 GB",
         [&](const std::string &f) {
             testsupport::WriteFile(f, cut);
             ASSERT_EQ(::truncate(f.c_str(), off_t(3) << 30), 0);
         },
         256, picture},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("hostile.jpg");
        ASSERT_NO_FATAL_FAILURE(c.Write(file));
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(c.Pixels * 3, [&] {
            RecordingMessages messages;
            SerialStack stack, unmeasured;
            bool ok = Check(stack.LoadStack(file, true), "the stack") &&
                      Check(stack.SliceBytes() == c.Pixels, "measured at " + std::to_string(c.Pixels)) &&
                      Check(stack.LoadAllBitmaps(), "loaded");
            // A slice read before its stack measured it (a stack of slices read on first use).
            ok = Check(unmeasured.LoadStack(file, true), "the stack not measured") && ok;
            const TFakeBitmap *first = unmeasured.GetBitmap(0);
            const TFakeBitmap single(file);
            const TFakeBitmap *slice = stack.GetSlice(0)->GetImage();
            if (!c.Refusal.empty()) {
                const std::string said = "bool StackSlice::LoadImage() - could not read the image file " +
                                         file + ": " + c.Refusal + ".";
                return Check(!slice && !first && !single.Data, "not read") &&
                       Check(messages.Texts == std::vector<std::string>{said, said},
                             "the message: " +
                                 (messages.Texts.empty() ? std::string() : messages.Texts[0])) &&
                       ok;
            }
            for (const TFakeBitmap *read : {slice, first})
                ok = Check(read && read->Width == 4 && std::abs(read->Row(3)[3] - 40) < 4, "the slice") && ok;
            return Check(single.Data && single.Width == 4 && single.Height == 4, "the single image") &&
                   Check(messages.Texts.empty(), "no message") && ok;
        }));
    }
}
