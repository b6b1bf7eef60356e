// Stacks and projects that would take the machine down if read as they ask: page bombs, slices
// that are not files, damaged pages by the hundred. Each is refused before it is read, with one
// message.
#include "core/images/Projectfile.h"
#include "core/images/Serialstacklib.h"
#include "core/images/Stackviewlib.h"
#include "platform/Exceptions.h"
#include "tests/core/images/ImageFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TiffPages.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using testsupport::RecordingMessages;
using testsupport::TempDir;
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

long PeakMemoryKb()
{
    struct rusage usage {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs Body in a child process that a watchdog stops after Seconds: a fault that raises a signal
// or never ends fails the test instead of taking the test program with it. Body reports what it
// found wrong on stderr.
bool RunsInChildWithin(unsigned Seconds, const std::function<bool()> &Body)
{
    return testsupport::RunsInChild([&] {
        ::alarm(Seconds);
        return Body();
    });
}

bool Check(bool ok, const std::string &what)
{
    if (!ok)
        std::fprintf(stderr, "check failed: %s\n", what.c_str());
    return ok;
}

struct BudgetScope {
    explicit BudgetScope(std::int64_t bytes) { SetStackMemoryBudget(bytes); }
    ~BudgetScope() { SetStackMemoryBudget(-1); }
};

TEST(HostileStack, APageBombIsMeasuredFromEveryPageAndRefusedBeforeDecoding)
{
    TempDir dir;
    const std::string file = dir.File("bomb.tif");
    WritePageBomb(file, 1000, 16000);
    EXPECT_LT(fs::file_size(file), 400000u);
    BudgetScope budget(std::int64_t(1) << 30);
    RecordingMessages messages;
    const long before = PeakMemoryKb();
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
    EXPECT_LT(PeakMemoryKb() - before, 1L << 20); // under 1 GB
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

// A stack beyond the budget, browsed slice by slice back and forth, holds no more than the
// budget and the slice just read: the least recently used go, never one held by the 3D window's
// view or a tracing worker; a slice read again reads back right.
TEST(HostileStack, AStackBeyondTheBudgetIsBrowsedWithinIt)
{
    constexpr int Pages = 24;
    constexpr std::int64_t Side = 2048, SliceBytes = Side * Side, Budget = 4 * SliceBytes;
    TempDir dir;
    const std::string file = dir.File("deflate.tif");
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(file, Pages, std::uint32_t(Side)));
    EXPECT_LT(fs::file_size(file), 1000000u); // 96 MB of pixels
    BudgetScope budget(Budget);
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(file, false));
    ASSERT_TRUE(stack.LoadAllBitmaps());
    ASSERT_TRUE(stack.LoadDeferred());
    ASSERT_EQ(messages.Texts.size(), 1u);

    // A tracing worker holds slice 20 and reads it all along; the 3D window's view holds 3.
    std::atomic<bool> held{false}, stop{false}, intact{true};
    std::thread worker([&] {
        const SliceReleaseBlock noRelease;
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
    const long before = PeakMemoryKb();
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
    EXPECT_LT(PeakMemoryKb() - before, 1L << 20);
}

// A multi-page file cut by another program (a microscope still writing it) while its slices
// load: the pages read before stay, the rest are refused with the reader's message; the file is
// never mapped, so no page touched past the cut can raise a signal.
TEST(HostileStack, ATiffCutWhileItsSlicesLoadGivesAMessageNotASignal)
{
    TempDir dir;
    const std::string file = dir.File("cut.tif");
    imagefiles::WriteTiff(file, imagefiles::GreyPages(8, 256, 256));
    const auto whole = fs::file_size(file);
    EXPECT_TRUE(RunsInChildWithin(20, [&] {
        RecordingMessages messages;
        SerialStack stack;
        if (!Check(stack.LoadStack(file, false) && stack.SliceCount() == 8, "the stack of 8 pages"))
            return false;
        int reports = 0;
        stack.Callback = StackLoadCallback([&](const AnsiString &, float, bool *cancel) {
            if (cancel && reports++ == 3) // before the fourth slice
                Check(::truncate(file.c_str(), off_t(whole / 4)) == 0, "the cut");
        });
        stack.LoadAllBitmaps();
        bool ok = true;
        for (int i = 0; i < 8; ++i)
            ok = Check(stack.GetSlice(i)->IsLoaded() == (i < 3), "slice " + std::to_string(i)) && ok;
        ok = Check(stack.GetSlice(2)->GetImage() &&
                       stack.GetSlice(2)->GetImage()->Row(9)[4] == imagefiles::GreyPageValue(4, 9, 2),
                   "page 2's pixels") &&
             ok;
        ok = Check(messages.Texts.size() == 1 &&
                       messages.Texts[0].find("\n\n4 more slices could not be read.") != std::string::npos,
                   "one message for the five pages lost") &&
             ok;
        return ok;
    }));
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
    EXPECT_TRUE(RunsInChildWithin(10, [&] {
        RecordingMessages messages;
        SerialStack stack;
        if (!Check(stack.AddSliceFile(file) == 1, "the slice"))
            return false;
        const long before = PeakMemoryKb();
        bool ok = Check(!stack.GetSlice(0)->LoadImage(), "refused");
        ok = Check(PeakMemoryKb() - before < 64 * 1024,
                   "under 64 MB: " + std::to_string(PeakMemoryKb() - before) + " KB") &&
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

// A project file larger than one can be is refused at its opening, naming the file: a sparse
// 3 GB file (no disk taken) costs neither time nor memory. One of exactly the limit is read.
TEST(HostileProject, AFileLargerThanAProjectCanBeIsRefusedAtItsOpening)
{
    TempDir dir;
    imagefiles::WriteBmp(dir.File("a.bmp"), 4, 4, 8, std::vector<unsigned char>(16, 1));
    const std::string stack =
        "#PRJV1.0\r\n0 0 0\r\n0 0 0 " + dir.File("a.bmp") + "\r\n#-------------------\r\n";
    const struct {
        const char *Name;
        std::int64_t Size;
        const char *Refusal; // "" read
    } cases[] = {
        {"at the limit", MaxProjectFileBytes, ""},
        {"one byte more", MaxProjectFileBytes + 1, "more than the 8.0 MB a file of its kind can hold)"},
        {"3 GB", std::int64_t(3) << 30, "(it is 3.0 GB, more than the 8.0 MB a file of its kind can hold)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File("p.aproj");
        // A line of blanks makes up the size: a project reads it as nothing.
        const std::int64_t written = std::min<std::int64_t>(c.Size, MaxProjectFileBytes + 1);
        testsupport::WriteFile(path, stack + std::string(size_t(written) - stack.size(), ' '));
        ASSERT_EQ(::truncate(path.c_str(), off_t(c.Size)), 0);
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory([&] {
            MultiStack stacks;
            try {
                ReadProjectFile(path, stacks);
            } catch (const platform::Exception &e) {
                const std::string start = "Cannot open file \"" + path + "\" (it is ";
                return *c.Refusal && e.Message.rfind(start, 0) == 0 &&
                       e.Message.find(c.Refusal) != std::string::npos;
            }
            return !*c.Refusal && stacks.Count() == 1 && stacks.Stacks[0]->SliceCount() == 1;
        }));
    }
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
         "The 2 stacks of the project take 5.9 KB, more than the 5.9 KB this machine can safely hold at "
         "once, so their slices are read when first used."},
        {&one, 1999, 0, ProjectFit::Over,
         "The stack of the project takes 2.0 KB, more than the 2.0 KB this machine can safely hold at "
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
TEST(HostileStack, AStackBeyondTheBudgetIsRotatedOrHalvedOnlyWhenTheCopyFits)
{
    TempDir dir;
    const std::string bomb = dir.File("bomb.tif"), deflate = dir.File("deflate.tif");
    WritePageBomb(bomb, 1000, 16000);
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(deflate, 24, 2048)); // 96 MB of pixels, 24 MB halved
    struct Case {
        std::string file;
        std::int64_t budget;
        bool halves;
        std::vector<std::string> said;
    } cases[] = {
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        BudgetScope budget(c.budget);
        MultiStack stacks;
        SerialStack *stack = stacks.AddStack();
        ASSERT_TRUE(stack->LoadStack(c.file, false));
        {
            RecordingMessages opening;
            ASSERT_TRUE(stack->LoadAllBitmaps());
        }
        ASSERT_TRUE(stack->LoadDeferred());
        RecordingMessages messages;
        const long before = PeakMemoryKb();
        stacks.RotateX();
        ASSERT_EQ(stacks.Count(), 1);
        EXPECT_EQ(stacks.Stacks[0].get(), stack); // not replaced
        for (int i = 0; i < stack->SliceCount(); ++i)
            ASSERT_FALSE(stack->GetSlice(i)->IsLoaded()) << i;

        SerialStack half;
        EXPECT_EQ(half.CopyHalfSize(stack), c.halves);
        EXPECT_EQ(messages.Texts, c.said);
        EXPECT_LT(PeakMemoryKb() - before, 1L << 20); // under 1 GB
        if (c.halves) {
            ASSERT_EQ(half.SliceCount(), 24);
            EXPECT_EQ(half.GetBitmap(23)->Width, 1024);
        } else {
            EXPECT_EQ(half.SliceCount(), 0);
        }
    }
}
