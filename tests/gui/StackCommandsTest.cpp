// Stacks in the main window: loading through the file chooser, placing further stacks, the
// slice bar and the stack labels, slice keys, unload, halve, rotate, autofocus, the redraw and
// its failure.
#include "GuiFixture.h"
#include "StackFiles.h"
#include "gui/Startupforms.h"
#include "platform/ui/QtPlatform.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/HangLimit.h"
#include "tests/support/ModalWatchdog.h"
#include "tests/support/TiffPages.h"
#include "tests/support/Watchdog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QImageWriter>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::BudgetScope;

namespace
{
class StackCommands : public GuiProgressFixture
{
protected:
    std::string Stack(const char *name, int w, int h, int d)
    {
        return MakeStackFile(dir.File(name), w, h, d, Pattern);
    }
};

TEST_F(StackCommands, LoadImageStackThroughTheFileChooser)
{
    TMainGUI &w = Make();
    chosen.push_back(Stack("cells.tif", 40, 30, 5));
    w.LoadStack1->trigger();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Title, "Please select first image in desired stack...");
    EXPECT_NE(requests[0].Filter.find("*.tiff"), std::string::npos);
    ASSERT_EQ(w.Stacks->Count(), 1);
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 5);
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(w.File1->isEnabled());
    EXPECT_TRUE(w.StackBar->isEnabled());

    EXPECT_EQ(w.StackBar->minimum(), 0);
    EXPECT_EQ(w.StackBar->maximum(), 4);
    EXPECT_EQ(w.StackBar->value(), 0);
    EXPECT_EQ(w.StackLabel->text().toStdString(), "1");
    EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 40 X 30");
    EXPECT_EQ(w.LStackImages->text().toStdString(), "Images: 5");
    EXPECT_EQ(w.LStackMemory->text().toStdString(), "Memory Used: 0M");
    EXPECT_EQ(w.SliceZ, 0);

    // The slice's pixels are where the view puts them (through the identity look-up table).
    for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {17, 11}, {39, 29}}) {
        QPoint s = w.View->ImageToScreenPoint(x + 0.5f, y + 0.5f);
        ASSERT_TRUE(w.Image->Picture.rect().contains(s)) << x << "," << y;
        EXPECT_EQ(qRed(w.Image->Picture.pixel(s)), Pattern(x, y, 0)) << x << "," << y;
        EXPECT_EQ(qBlue(w.Image->Picture.pixel(s)), Pattern(x, y, 0));
    }

    // The next slice through the slice bar.
    w.StackBar->setValue(3);
    EXPECT_EQ(w.SliceZ, 3);
    EXPECT_EQ(w.StackLabel->text().toStdString(), "4");
    QPoint s = w.View->ImageToScreenPoint(17.5f, 11.5f);
    EXPECT_EQ(qRed(w.Image->Picture.pixel(s)), Pattern(17, 11, 3));
}

TEST_F(StackCommands, CancelledChooserLoadsNothing)
{
    TMainGUI &w = Make();
    w.LoadStack1->trigger();
    w.LoadSingleImage1->trigger();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Title, "Please select single image to load...");
    EXPECT_EQ(w.Stacks->Count(), 0);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(StackCommands, LoadFailures)
{
    struct Case {
        const char *Name;
        const char *File;
        std::string Message;
    };
    testsupport::WriteFile(dir.File("broken.tif"), "not a tiff at all");
    const Case cases[] = {
        {"unsupported extension", "notes.txt", "Error: the specified file format is not supported."},
        {"missing file", "missing.tif",
         "TMainGUI::LoadStack1Click(TObject *Sender) - image stack not loaded successfully"},
        {"broken file", "broken.tif",
         "TMainGUI::LoadStack1Click(TObject *Sender) - image stack not loaded successfully\n" +
             dir.File("broken.tif") + ": Not a TIFF or MDI file, bad magic number 28526 (0x6f6e)"},
    };
    TMainGUI &w = Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        messages.Texts.clear();
        EXPECT_FALSE(w.LoadImageStack(dir.File(c.File), false, false));
        ASSERT_FALSE(messages.Texts.empty());
        EXPECT_EQ(messages.Texts.back(), c.Message);
        EXPECT_FALSE(w.StacksHoldSlices());
    }
}

// F2 on something that is there but is no file (a FIFO, a device, a folder, named as an image):
// one box with the reason the opener found, and the stacks on show stay. Nothing is opened so as
// to wait on the FIFO; a watchdog stops the test program should it ever be.
TEST_F(StackCommands, LoadStackSaysWhyWhatIsNoFileCannotBeOpened)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 3), false, false));
    ASSERT_EQ(::mkfifo(dir.File("fifo.tif").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.File("pipe7.tif").c_str(), 0600), 0); // the first of a series
    std::filesystem::create_symlink("/dev/zero", dir.File("device.tif"));
    std::filesystem::create_directory(dir.File("folder.tif"));
    const struct {
        const char *Name, *Reason;
    } cases[] = {
        {"fifo.tif", "it is not a regular file"},
        {"pipe7.tif", "it is not a regular file"},
        {"device.tif", "it is not a regular file"},
        {"folder.tif", "it is a folder"},
    };
    testsupport::Watchdog watchdog(std::chrono::seconds(30),
                                   "F2 on a FIFO, a device or a folder named as an image");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        messages.Texts.clear();
        chosen.push_back(dir.File(c.Name));
        w.LoadStack1->trigger();
        EXPECT_EQ(messages.Texts,
                  std::vector<std::string>{
                      "TMainGUI::LoadStack1Click(TObject *Sender) - image stack not loaded successfully\n" +
                      dir.File(c.Name) + ": " + c.Reason});
        ASSERT_EQ(w.Stacks->Count(), 1);
        EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3);
    }
}

// F2 on a TIFF of very many pages of one pixel: beyond the budget its slices' records alone are
// refused, with one box naming the budget, and the stacks on show stay; within it, it opens with
// the slice bar over all its pages.
TEST_F(StackCommands, ATiffOfVeryManyTinyPagesIsRefusedOrOpened)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 3), false, false));
    const struct {
        const char *Name;
        std::uint32_t Pages;
        std::int64_t Budget;
        bool Opens;
    } cases[] = {{"beyond the budget", 200000, std::int64_t(16) << 20, false},
                 {"within the budget", 20000, std::int64_t(256) << 20, true}};
    testsupport::Watchdog watchdog(std::chrono::seconds(300), "F2 on a TIFF of very many tiny pages");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File(std::string("tiny") + (c.Opens ? "a" : "b") + ".tif");
        ASSERT_TRUE(testsupport::WriteTinyPages(file, c.Pages));
        BudgetScope budget(c.Budget);
        messages.Texts.clear();
        chosen.push_back(file);
        w.LoadStack1->trigger();
        ASSERT_EQ(w.Stacks->Count(), 1);
        if (!c.Opens) {
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0].rfind("TMainGUI::LoadStack1Click(TObject *Sender) - image stack not "
                                              "loaded successfully\n" +
                                                  file + ": the stack would hold more than ",
                                              0),
                      0u)
                << messages.Texts[0];
            EXPECT_NE(messages.Texts[0].find("more than the 16.0 MB this machine can safely hold at once"),
                      std::string::npos)
                << messages.Texts[0];
            EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3);
        } else {
            EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
            EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), int(c.Pages));
            EXPECT_EQ(w.StackBar->maximum(), int(c.Pages) - 1);
        }
    }
}

TEST_F(StackCommands, FurtherStacksArePlacedBesideAndBelowThePreviousOne)
{
    TMainGUI &w = Make();
    // Load and Add without a stack behaves as a plain load.
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 3), false, true));
    ASSERT_TRUE(w.LoadImageStack(Stack("b.tif", 21, 10, 2), false, true));
    ASSERT_TRUE(w.LoadImageStack(Stack("c.tif", 8, 8, 1), false, true));
    ASSERT_EQ(w.Stacks->Count(), 3);
    struct Origin {
        int X, Y;
        float Z;
    };
    const Origin expected[] = {{0, 0, 0}, {20, 30, 0}, {30, 40, 0}};
    for (int i = 0; i < 3; ++i) {
        SerialStack *s = w.Stacks->Stacks[size_t(i)].get();
        EXPECT_EQ(s->OriginX, expected[i].X) << i;
        EXPECT_EQ(s->OriginY, expected[i].Y) << i;
        EXPECT_EQ(s->OriginZ, expected[i].Z) << i;
    }
    TfrmStackWindow list;
    list.RefreshList(w.Stacks.get());
    ASSERT_EQ(list.CheckBoxes->count(), 3);
    EXPECT_EQ(list.CheckBoxes->item(1)->text().toStdString(), "Stack 2: 2 images");

    // A plain load replaces them all.
    ASSERT_TRUE(w.LoadImageStack(dir.File("b.tif"), false, false));
    EXPECT_EQ(w.Stacks->Count(), 1);
    EXPECT_EQ(w.Stacks->Stacks[0]->OriginX, 0);
}

TEST_F(StackCommands, LoadAndAddThroughTheMenuKeepsTheDialogTitle)
{
    TMainGUI &w = Make();
    chosen = {Stack("a.tif", 40, 30, 3), Stack("b.tif", 10, 10, 2)};
    w.LoadStack1->trigger();
    w.LoadStackNew1->trigger();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Title, "Please select first image in desired stack...");
    EXPECT_EQ(w.Stacks->Count(), 2);
}

TEST_F(StackCommands, SliceKeysMoveThroughTheStack)
{
    TMainGUI &w = MakeActive();
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 5), false, false));
    // The keyboard returns to the main window once the progress dialog has gone.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
    w.SliceZ = 2;
    QTest::keyClick(&w, Qt::Key_Period);
    EXPECT_EQ(w.SliceZ, 3);
    EXPECT_EQ(w.PreviousSliceZ, 2);
    QTest::keyClick(&w, Qt::Key_Comma);
    QTest::keyClick(&w, Qt::Key_Comma);
    EXPECT_EQ(w.SliceZ, 1);
    QTest::keyClick(&w, Qt::Key_S);
    EXPECT_EQ(w.SliceZ, 2);
    // Home on an empty tree with slices: level 0, scroll (0, 0), slice 0.
    w.SetZoomLevel(3);
    QTest::keyClick(&w, Qt::Key_Home);
    EXPECT_EQ(w.ZoomLevel, 0);
    EXPECT_EQ(w.View->ScrollX, 0);
    EXPECT_EQ(w.View->ScrollY, 0);
    EXPECT_EQ(w.SliceZ, 0);
}

// A stack beyond the budget, browsed with the slice keys: under a budget below one slice the
// window holds the slice on show and no other; under one of three slices what it holds grows to
// three and stops there. The panel tells what is held after every read, and each read of a slice
// shows the busy cursor.
TEST_F(StackCommands, AStackBeyondTheBudgetIsBrowsedWithinIt)
{
    constexpr int Side = 1024, Depth = 8;
    constexpr std::int64_t SliceBytes = std::int64_t(Side) * Side;
    const std::string file = MakeDeflateStackFile(dir.File("deep.tif"), Side, Depth);
    testsupport::BudgetScope restore;
    const struct {
        const char *Name;
        std::int64_t Budget;
        int Held[Depth]; // slices held once slice z is on show
    } cases[] = {
        {"below one slice", SliceBytes / 2, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"three slices", 3 * SliceBytes, {1, 2, 3, 3, 3, 3, 3, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TMainGUI &w = MakeActive();
        SetStackMemoryBudget(c.Budget);
        messages.Texts.clear();
        ASSERT_TRUE(w.LoadImageStack(file, false, false));
        ASSERT_EQ(messages.Texts.size(), 1u);
        ASSERT_TRUE(w.Stacks->Stacks[0]->LoadDeferred());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
        SerialStack &stack = *w.Stacks->Stacks[0];
        std::vector<int> cursors; // the override cursor's shape at each read of a slice
        stack.Callback = StackLoadCallback([&](const AnsiString &, float, bool *) {
            cursors.push_back(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1);
        });
        auto check = [&](int z, int held) {
            ASSERT_EQ(w.SliceZ, z);
            EXPECT_EQ(cursors.back(), Qt::WaitCursor) << z;
            EXPECT_EQ(QApplication::overrideCursor(), nullptr) << z;
            ASSERT_LE(SliceMemoryHeld(), c.Budget + SliceBytes) << z; // a fault stops here at once
            ASSERT_TRUE(stack.GetSlice(z)->IsLoaded()) << z;
            EXPECT_EQ(stack.GetSlice(z)->GetImage()->Row(5)[5], z);
            EXPECT_EQ(stack.HeldBytes(), held * SliceBytes) << z;
            EXPECT_EQ(w.LStackMemory->text().toStdString(), "Memory Used: " + std::to_string(held) + "M")
                << z;
        };
        for (int z = 1; z < Depth; ++z) {
            QTest::keyClick(&w, Qt::Key_Period);
            ASSERT_EQ(cursors.size(), size_t(z)) << "slice " << z << " was not read once";
            ASSERT_NO_FATAL_FAILURE(check(z, c.Held[z]));
        }
        // Back to a slice released earlier: read again, right.
        w.SetSlice(true, 1);
        w.RefreshDisplay();
        ASSERT_EQ(cursors.size(), size_t(Depth));
        ASSERT_NO_FATAL_FAILURE(check(1, c.Held[Depth - 1]));
    }
}

TEST_F(StackCommands, SliceBarWithoutSlicesFollowsTheTreeDepth)
{
    TMainGUI &w = Make();
    w.Tree()->AddNode(0, 0, 10, 1, nullptr);
    w.Tree()->AddNode(5, 5, 30, 1, nullptr);
    w.StackBar->setValue(25);
    EXPECT_FLOAT_EQ(w.SliceZ, 15);
    EXPECT_EQ(w.StackLabel->text().toStdString(), "25");
}

TEST_F(StackCommands, UnloadAsksAndStopsWhatStillReadsTheStacks)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 5), false, false));
    messages.Answers = {mrNo};
    w.UnloadStack1->trigger();
    EXPECT_EQ(w.Stacks->Count(), 1);
    EXPECT_EQ(messages.Texts.back(),
              "This will free the loaded stack from memory - are you sure that you wish to continue?");

    // A tracing worker (here one that has already stopped) is told to stop before the stacks go.
    w.Tracing = true;
    w.Worker.Status = 1;
    messages.Answers = {mrYes};
    w.UnloadStack1->trigger();
    EXPECT_FALSE(w.Tracing);
    EXPECT_EQ(w.Worker.Stop, 1);
    EXPECT_EQ(w.Stacks->Count(), 0);
    EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: -");
    EXPECT_EQ(w.LStackImages->text().toStdString(), "Images: -");
    EXPECT_EQ(w.LStackMemory->text().toStdString(), "Memory Used: -");
    EXPECT_EQ(w.StackBar->maximum(), 100);
    EXPECT_EQ(w.StackBar->value(), 0);
    EXPECT_EQ(w.StackLabel->text().toStdString(), "0");
}

TEST_F(StackCommands, HalvingKeepsOnlyTheFirstStackAndLeavesTheTree)
{
    TMainGUI &w = Make();
    w.Halvestacksize1->trigger(); // nothing without slices
    EXPECT_TRUE(messages.Texts.empty());
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 4), false, false));
    ASSERT_TRUE(w.LoadImageStack(Stack("b.tif", 10, 10, 2), false, true));
    w.Tree()->AddNode(12, 8, 1, 2, nullptr);
    w.Halvestacksize1->trigger();
    ASSERT_EQ(w.Stacks->Count(), 1);
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 4);
    EXPECT_EQ(w.Stacks->Stacks[0]->GetBitmap(0)->Width, 20);
    EXPECT_EQ(w.Stacks->Stacks[0]->GetBitmap(0)->Height, 15);
    EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 20 X 15");
    EXPECT_FLOAT_EQ(w.Tree()->Node(0)->X(), 12);
}

TEST_F(StackCommands, RotationTurnsStacksAndTreeTogether)
{
    TMainGUI &w = Make();
    // Without stacks only the tree turns, and the router hand-over says there are none.
    TreeOverlay *node = w.Tree()->AddNode(3, 4, 5, 1, nullptr);
    float x = node->X(), y = node->Y();
    w.menuRotateZ->trigger();
    EXPECT_FALSE(node->X() == x && node->Y() == y);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "void __fastcall TMainGUI::SetUpNewStack() - No stacks defined.  Out of cheese error.");

    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 5), false, false));
    messages.Texts.clear();
    w.menuRotateZ->trigger();
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
    TFakeBitmap *first = w.Stacks->Stacks[0]->GetBitmap(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Width, 30);
    EXPECT_EQ(first->Height, 40);
    EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 30 X 40");
    w.menuRotateX->trigger();
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 40);
    EXPECT_FALSE(progress->isVisible());
}

TEST_F(StackCommands, ARotationTheStacksRefuseLeavesTheTreeAsItWas)
{
    TMainGUI &w = Make();
    // A numbered series whose second image differs in size cannot be turned.
    QImage small(10, 8, QImage::Format_Grayscale8), large(12, 8, QImage::Format_Grayscale8);
    small.fill(50);
    large.fill(90);
    ASSERT_TRUE(small.save(QString::fromStdString(dir.File("s0.bmp"))));
    ASSERT_TRUE(large.save(QString::fromStdString(dir.File("s1.bmp"))));
    ASSERT_TRUE(w.LoadImageStack(dir.File("s0.bmp"), false, false));
    ASSERT_EQ(w.Stacks->Stacks[0]->SliceCount(), 2);
    TreeOverlay *node = w.Tree()->AddNode(3, 4, 1, 1, nullptr);
    messages.Texts.clear();
    w.menuRotateX->trigger();
    EXPECT_FALSE(messages.Texts.empty()); // the stacks say why
    EXPECT_FLOAT_EQ(node->X(), 3);
    EXPECT_FLOAT_EQ(node->Y(), 4);
    EXPECT_FLOAT_EQ(node->Z(), 1);
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 2);
}

// A window whose progress report fails while a given slice file is being read, as an allocation
// inside the reading would.
class FailingReadWindow : public TMainGUI
{
public:
    StackLoadCallback ProgressReport() override
    {
        const StackLoadCallback report = TMainGUI::ProgressReport();
        return StackLoadCallback([this, report](const AnsiString &Text, float Fraction, bool *Cancel) {
            if (report.Assigned())
                report(Text, Fraction, Cancel);
            if (Text == "Loading " + FailingFile) {
                ShownWhenFailing = frmProgressDialog && frmProgressDialog->isVisible();
                Fail();
            }
        });
    }
    std::string FailingFile;
    std::function<void()> Fail;
    bool ShownWhenFailing = false;
};

// A failure inside a stack load (Load Image Stack or Open) or a project load (a failed allocation
// or another exception) puts the window back: the progress gone, the File menu and the slice bar
// enabled, the stacks on show, the slice and the tree as they were; one message says what failed,
// naming the slice file being read (the last of three).
TEST_F(StackCommands, AFailureInsideALoadPutsTheWindowBack)
{
    QImage grey(6, 5, QImage::Format_Grayscale8);
    for (int i = 0; i < 3; ++i) {
        grey.fill(40 * i);
        ASSERT_TRUE(grey.save(QString::fromStdString(dir.File("s" + std::to_string(i) + ".bmp"))));
    }
    window = std::make_unique<FailingReadWindow>();
    auto &w = static_cast<FailingReadWindow &>(*window);
    ASSERT_TRUE(w.LoadImageStack(dir.File("s0.bmp"), false, false));
    chosen = {dir.File("series.aproj")};
    w.SaveProject1->trigger();
    ASSERT_TRUE(FileExists(dir.File("series.aproj")));
    const std::string cells = Stack("cells.tif", 20, 16, 3);
    const std::string loadFailed =
        "TMainGUI::LoadStack1Click(TObject *Sender) - image stack not loaded successfully\n";
    const std::string projectFailed = "Error occurred when attempting to open Project File.  Please refer to "
                                      "Volume 4, page 357, paragraph 3 of the manual for details.\n";
    const std::string noMemory = "this machine could not give the memory to read " + dir.File("s2.bmp");
    const struct {
        const char *Name;
        QAction *Command;
        std::string Chosen;
        std::function<void()> Fail;
        std::string Said;
    } cases[] = {
        {"a stack whose slice cannot be allocated", w.LoadStack1, dir.File("s0.bmp"),
         [] { throw std::bad_alloc(); }, loadFailed + noMemory},
        {"a stack whose slice fails otherwise", w.LoadStack1, dir.File("s0.bmp"),
         [] { throw platform::Exception("the disk went away"); }, loadFailed + "the disk went away"},
        {"a stack opened whose slice cannot be allocated", w.Load1, dir.File("s0.bmp"),
         [] { throw std::bad_alloc(); }, loadFailed + noMemory},
        {"a project whose slice cannot be allocated", w.LoadProject1, dir.File("series.aproj"),
         [] { throw std::bad_alloc(); }, projectFailed + noMemory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(w.OpenFile(cells));
        w.StackBar->setValue(2);
        w.Tree()->Clear();
        w.Tree()->AddNode(7, 6, 2, 1, nullptr);
        const SerialStack *before = w.Stacks->Stacks[0].get();
        messages.Texts.clear();
        w.FailingFile = "s2.bmp";
        w.Fail = c.Fail;
        w.ShownWhenFailing = false;
        chosen = {c.Chosen};
        {
            testsupport::ModalWatchdog watchdog;
            c.Command->trigger();
        }
        w.FailingFile.clear();
        EXPECT_TRUE(w.ShownWhenFailing) << "the failure came before the progress showed";
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
        EXPECT_TRUE(w.StackBar->isEnabled());
        EXPECT_EQ(messages.Texts, std::vector<std::string>{c.Said});
        ASSERT_EQ(w.Stacks->Count(), 1);
        EXPECT_EQ(w.Stacks->Stacks[0].get(), before);
        EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 20 X 16");
        EXPECT_EQ(w.SliceZ, 2);
        EXPECT_EQ(w.StackBar->value(), 2);
        ASSERT_EQ(w.Tree()->NodeCount(), 1);
        EXPECT_FLOAT_EQ(w.Tree()->Node(0)->X(), 7);
    }
}

TEST_F(StackCommands, AutofocusFindsTheSharpSlice)
{
    TMainGUI &w = MakeActive();
    // Slice 3 holds a checkerboard, the others are flat.
    std::string file = MakeStackFile(dir.File("focus.tif"), 64, 64, 6, [](int x, int y, int z) {
        return z == 3 ? (((x / 2) + (y / 2)) % 2) * 200 : 100;
    });
    ASSERT_TRUE(w.LoadImageStack(file, false, false));
    QPoint over = w.View->ImageToScreenPoint(32, 32);
    w.Autofocus(over.x(), over.y(), -1);
    EXPECT_EQ(w.SliceZ, 3);
    // Within 5 slices of the current slice, as Space does while tracing.
    w.SliceZ = 0;
    w.Autofocus(over.x(), over.y(), 5);
    EXPECT_EQ(w.SliceZ, 3);
    // No stack under the point: nothing happens.
    w.SliceZ = 1;
    QPoint outside = w.View->ImageToScreenPoint(500, 500);
    w.Autofocus(outside.x(), outside.y(), -1);
    EXPECT_EQ(w.SliceZ, 1);
}

// A middle click (at most 2 pixels of motion) autofocuses with or without Ctrl; Ctrl (with one
// node selected) starts a radius drag, which a click leaves as it was.
TEST_F(StackCommands, MiddleClickAutofocusesWithOrWithoutCtrl)
{
    TMainGUI &w = MakeActive();
    std::string file = MakeStackFile(dir.File("focus.tif"), 64, 64, 6, [](int x, int y, int z) {
        return z == 3 ? (((x / 2) + (y / 2)) % 2) * 200 : 100;
    });
    ASSERT_TRUE(w.LoadImageStack(file, false, false));
    TreeOverlay *node = w.Tree()->AddNode(8, 8, 0, 2, nullptr); // far from the click
    struct Row {
        const char *Name;
        Qt::KeyboardModifiers Keys;
        int Motion; // pixels between press and release, with a move between
        float Slice;
    };
    const Row rows[] = {
        {"click", Qt::NoModifier, 0, 3},
        {"Shift click", Qt::ShiftModifier, 0, 3},
        {"Ctrl click", Qt::ControlModifier, 0, 3},
        {"Ctrl click with 2 pixels of jitter", Qt::ControlModifier, 2, 3},
        {"Ctrl drag", Qt::ControlModifier, 6, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        w.SetSlice(true, 0);
        node->State = 2;
        node->Radius() = 2;
        const QPoint over = w.View->ImageToScreenPoint(32, 32);
        w.ImageMouseDown(Qt::MiddleButton, row.Keys, over.x(), over.y());
        ASSERT_TRUE(w.MiddleDrag.Active);
        if (row.Motion > 0)
            w.ImageMouseMove(row.Keys, over.x() + row.Motion, over.y());
        w.ImageMouseUp(Qt::MiddleButton, row.Keys, over.x() + row.Motion, over.y());
        EXPECT_FALSE(w.MiddleDrag.Active);
        EXPECT_EQ(w.SliceZ, row.Slice);
        if (row.Keys == Qt::ControlModifier && row.Motion == 0)
            EXPECT_FLOAT_EQ(node->Radius(), 2);
    }
}

TEST_F(StackCommands, FittingAfterLoadShowsTheWholeStack)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.LoadImageStack(Stack("big.tif", 2000, 100, 1), false, false));
    QPoint topLeft = w.View->ImageToScreenPoint(0, 0);
    QPoint bottomRight = w.View->ImageToScreenPoint(2000, 100);
    EXPECT_GE(topLeft.x(), 0);
    EXPECT_LE(bottomRight.x(), w.Image->width());
    EXPECT_LT(w.ZoomLevel, 0);
}

// An overlay whose drawing always fails.
class FailingOverlay : public OverlayBase
{
public:
    void Transform(ScrollingWin *) override {}
    void Draw(TBitmap *) override { throw platform::Exception("boom"); }
};

TEST_F(StackCommands, AFailingDrawIsReportedOnceAndSwitchesDrawingOff)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 2), false, false));
    w.View->Overlays->Add(std::make_unique<FailingOverlay>());
    messages.Texts.clear();
    w.RefreshDisplay();
    w.RefreshDisplay();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "Exception thrown during update of stack: both stack and overlays will be turned off.\n\nIt is "
              "recommended that you save your reconstruction now under a different name and restart\n\nStack "
              "trace is TMainGUI::DrawStack -> ScrollingOverlay::Draw() -> Overlay::Draw() : boom");
    EXPECT_FALSE(w.ShowStack->isChecked());
    EXPECT_FALSE(w.ShowTree->isChecked());
    EXPECT_FALSE(w.DialogOpen);
}

TEST_F(StackCommands, SelectionCountInTheStatusBar)
{
    TMainGUI &w = Make();
    struct Case {
        int Nodes, Selected;
        const char *Text;
    };
    for (Case c :
         {Case{0, 0, "No nodes selected"}, Case{3, 1, "1 node selected"}, Case{4, 4, "4 nodes selected"}}) {
        w.Tree()->Clear();
        for (int i = 0; i < c.Nodes; ++i)
            w.Tree()->AddNode(float(i), 0, 0, 1, nullptr)->State = i < c.Selected ? 2 : 0;
        w.RefreshDisplay();
        EXPECT_EQ(w.StatusText(1).toStdString(), c.Text);
    }
}

TEST_F(StackCommands, HomeFitsTheViewToATree)
{
    TMainGUI &w = MakeActive();
    w.Tree()->AddNode(1000, 1000, 0, 1, nullptr);
    w.Tree()->AddNode(1100, 1050, 0, 1, nullptr);
    QTest::keyClick(&w, Qt::Key_Home);
    QPointF centre = w.View->ScreenToImagePointF(w.Image->Picture.width() / 2, w.Image->Picture.height() / 2);
    EXPECT_NEAR(centre.x(), 1050, 2);
    EXPECT_NEAR(centre.y(), 1025, 2);
    EXPECT_GT(w.ZoomLevel, 0);
}

// Counts the deletions that reach the window.
class CountingWindow : public TMainGUI
{
public:
    void DeletePressed() override { ++Deletions; }
    int Deletions = 0;
};

TEST_F(StackCommands, DeleteKeysWaitUntilNoDragIsActive)
{
    auto w = std::make_unique<CountingWindow>();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), testsupport::EventWaitMs));
    TreeOverlay *node = w->Tree()->AddNode(5, 5, 0, 1, nullptr);
    node->State = 2;
    w->LeftDrag.Active = true;
    w->PressedNode = node;
    QTest::keyClick(w.get(), Qt::Key_Delete);
    QTest::keyClick(w.get(), Qt::Key_A);
    EXPECT_EQ(w->Deletions, 0);
    EXPECT_EQ(w->Tree()->NodeCount(), 1);
    w->LeftDrag.Reset();
    QTest::keyClick(w.get(), Qt::Key_Delete);
    QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w->Deletions, 2);
}
} // namespace

namespace
{
TEST_F(StackCommands, CommandsThatReplaceTheStacksStopTheTracingWorkerFirst)
{
    struct Case {
        const char *Name;
        std::function<void(TMainGUI &, const std::string &)> Command;
    };
    const Case cases[] = {
        {"unload", [](TMainGUI &w, const std::string &) { w.UnloadStack1Click(); }},
        {"halve", [](TMainGUI &w, const std::string &) { w.Halvestacksize1Click(); }},
        {"rotate", [](TMainGUI &w, const std::string &) { w.menuRotateYClick(); }},
        {"add a stack", [](TMainGUI &w, const std::string &f) { w.LoadImageStack(f, false, true); }},
        {"load a stack", [](TMainGUI &w, const std::string &f) { w.LoadImageStack(f, false, false); }},
    };
    const std::string file = Stack("a.tif", 16, 12, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TMainGUI &w = Make();
        ASSERT_TRUE(w.LoadImageStack(file, false, false));
        // A worker that has already answered the stop request.
        w.Tracing = true;
        w.Worker.Status = 1;
        w.Worker.Stop = 0;
        c.Command(w, file);
        EXPECT_FALSE(w.Tracing);
        EXPECT_EQ(w.Worker.Stop, 1);
        window.reset();
    }
}

TEST_F(StackCommands, ResizingKeepsTheImagePointAtTheWindowCentre)
{
    TMainGUI &w = MakeActive();
    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 200, 150, 1), false, false));
    auto centre = [&] {
        return w.View->ScreenToImagePoint(w.Image->Picture.width() / 2, w.Image->Picture.height() / 2);
    };
    QPoint before = centre();
    w.resize(w.width() + 200, w.height() + 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Image->Picture.width() == w.Image->width(); },
                                testsupport::EventWaitMs));
    EXPECT_EQ(w.Image->Picture.size(), w.Image->size());
    QPoint after = centre();
    const int pixel = std::max(1, int(w.View->ScaleToImage(2)));
    EXPECT_NEAR(after.x(), before.x(), pixel);
    EXPECT_NEAR(after.y(), before.y(), pixel);
}
} // namespace

namespace
{
// A 16-bit BMP, which slices cannot hold.
void Write16BitBmp(const std::string &path, int width, int height)
{
    const int rowBytes = (width * 2 + 3) & ~3;
    const int size = 54 + rowBytes * height;
    std::string bytes(size_t(size), '\0');
    auto put = [&](int at, int value, int count) {
        for (int i = 0; i < count; ++i)
            bytes[size_t(at + i)] = char((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 16, 2);
    put(34, rowBytes * height, 4);
    testsupport::WriteFile(path, bytes);
}

const char *const NoImagesMessage =
    "Image Loading Error: no images were loaded.\n\nI'd tell you why, but that "
    "would spoil the fun of finding out for yourself.";
} // namespace

// A single image that cannot be read: its refusal once, then the command's own failure; the stacks
// the user had stay, and so do the panel's figures and the slice.
TEST_F(StackCommands, ARefusedSingleImageIsReportedOnceAndKeepsTheStacks)
{
    TMainGUI &w = Make();
    Write16BitBmp(dir.File("deep.bmp"), 8, 6);
    chosen.push_back(dir.File("deep.bmp"));
    w.LoadSingleImage1->trigger();
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_NE(messages.Texts[0].find("16 bit BMP files are not supported"), std::string::npos);
    EXPECT_EQ(messages.Texts[1], NoImagesMessage);
    EXPECT_EQ(w.Stacks->Count(), 0);
    EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: -");
    EXPECT_EQ(w.LStackImages->text().toStdString(), "Images: -");

    ASSERT_TRUE(w.LoadImageStack(Stack("a.tif", 40, 30, 5), false, false));
    w.StackBar->setValue(3);
    messages.Texts.clear();
    for (bool add : {false, true}) {
        SCOPED_TRACE(add ? "load and add" : "load");
        messages.Texts.clear();
        EXPECT_FALSE(w.LoadImageStack(dir.File("deep.bmp"), true, add));
        w.RefreshDisplay();
        ASSERT_EQ(messages.Texts.size(), 2u);
        EXPECT_EQ(messages.Texts[1], NoImagesMessage);
        ASSERT_EQ(w.Stacks->Count(), 1);
        EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 5);
        EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 40 X 30");
        EXPECT_EQ(w.LStackImages->text().toStdString(), "Images: 5");
    }
    // A stack file that cannot be opened at all leaves them too, slice included.
    messages.Texts.clear();
    chosen.push_back(dir.File("missing001.tif"));
    w.LoadStack1->trigger();
    ASSERT_FALSE(messages.Texts.empty());
    EXPECT_EQ(messages.Texts.back(),
              "TMainGUI::LoadStack1Click(TObject *Sender) - image stack not loaded successfully");
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 5);
    EXPECT_EQ(w.SliceZ, 3);
    EXPECT_EQ(w.StackLabel->text().toStdString(), "4");
}

// The slice bar, its label, the slice drawn and SliceZ agree after every path that moves the
// slice or changes the stacks or the tree, and the next "." moves them all by one.
TEST_F(StackCommands, SliceBarLabelAndViewAgreeAfterEveryChange)
{
    TMainGUI &w = MakeActive();
    const std::string stack = Stack("a.tif", 40, 30, 8);
    ASSERT_TRUE(w.LoadImageStack(stack, false, false));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
    // The files the rows open: a reconstruction, the same as MorphML, a project of the stack.
    testsupport::WriteFile(dir.File("cell.swc"), "1 1 10 10 1 2 -1\n2 3 20 15 2 1 1\n");
    chosen = {dir.File("cell.swc")};
    w.ConvertSWCfilestoMorphML1->trigger();
    ASSERT_TRUE(FileExists(dir.File("cell.xml")));
    ASSERT_EQ(messages.Texts, std::vector<std::string>{"MorphML files written:\n" + dir.File("cell.xml")});
    messages.Texts.clear();
    chosen = {dir.File("work.aproj")};
    w.SaveProject1->trigger();
    ASSERT_TRUE(FileExists(dir.File("work.aproj")));
    ASSERT_TRUE(messages.Texts.empty()) << messages.Texts.front();

    auto key = [&](Qt::Key k) { QTest::keyClick(&w, k); };
    struct Row {
        const char *Name;
        std::function<void()> Change;
        float Slice; // where the change leaves the view; -1: wherever it takes it
    };
    const Row rows[] = {
        {"keys", [&] { key(Qt::Key_Period), key(Qt::Key_Period), key(Qt::Key_Comma); }, 4},
        {"slice bar", [&] { w.StackBar->setValue(6); }, 6},
        {"Home", [&] { key(Qt::Key_Home); }, 0},
        {"rotation", [&] { w.menuRotateX->trigger(); }, -1},
        {"Load Reconstruction (SWC)",
         [&] {
             chosen = {dir.File("cell.swc")};
             w.LoadSWC1->trigger();
         },
         0},
        {"Load and Add Reconstruction", [&] { w.LoadReconstruction(dir.File("cell.swc"), false); }, 0},
        {"MorphML through Open", [&] { w.OpenFile(dir.File("cell.xml")); }, 0},
        {"Load Project",
         [&] {
             chosen = {dir.File("work.aproj")};
             w.LoadProject1->trigger();
         },
         0},
        {"Load and Add Stack",
         [&] {
             chosen = {stack};
             w.LoadStackNew1->trigger();
         },
         0},
        {"halving", [&] { w.Halvestacksize1->trigger(); }, 0},
    };
    auto agree = [&](const std::string &when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(w.StacksHoldSlices());
        EXPECT_EQ(w.StackBar->value(), int(std::lround(w.SliceZ)));
        EXPECT_EQ(w.StackLabel->text().toStdString(), std::to_string(w.StackBar->value() + 1));
        // The slice drawn is the first stack's nearest to SliceZ, where that stack lies.
        SerialStack *first = w.Stacks->Stacks[0].get();
        const int index = first->FindNearestSlice(w.SliceZ);
        TFakeBitmap *shown = first->GetBitmap(index);
        ASSERT_NE(shown, nullptr);
        const float left = float(first->OriginX + first->GetSlice(index)->XOffset);
        const float top = float(first->OriginY + first->GetSlice(index)->YOffset);
        int compared = 0;
        const int sw = shown->Width, sh = shown->Height;
        for (auto [x, y] : {std::pair{sw / 2, sh / 2}, {sw / 4, sh / 4}, {3 * sw / 4, 3 * sh / 4}}) {
            QPoint s = w.View->ImageToScreenPoint(left + x + 0.5f, top + y + 0.5f);
            if (!w.Image->Picture.rect().contains(s))
                continue;
            ++compared;
            EXPECT_EQ(qRed(w.Image->Picture.pixel(s)), shown->Row(y)[x]) << x << "," << y;
        }
        EXPECT_GT(compared, 0);
        // The status bar names the same depth.
        QPoint s = w.View->ImageToScreenPoint(5.5f, 5.5f);
        w.ImageMouseMove(Qt::NoModifier, s.x(), s.y());
        EXPECT_TRUE(w.StatusText(0).endsWith(QString(", Z: %1").arg(double(w.SliceZ), 0, 'f', 2)))
            << w.StatusText(0).toStdString();
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        ASSERT_TRUE(w.LoadImageStack(stack, false, false));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_Period);
        ASSERT_EQ(w.SliceZ, 3);
        row.Change();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
        if (row.Slice >= 0)
            EXPECT_EQ(w.SliceZ, row.Slice);
        agree("after the change");
        const float before = w.SliceZ;
        key(Qt::Key_Period);
        EXPECT_EQ(w.SliceZ, before + 1);
        agree("after the next \".\"");
    }
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

namespace
{
// Whether Box stands above Under as a window manager stacks them: a window is kept above the
// window it is transient for, within its layer, and a window kept above all others is above any
// window not so kept.
testing::AssertionResult ShownAbove(QWidget *Box, QWidget *Under)
{
    const bool boxOnTop = Box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (Under->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && !boxOnTop)
        return testing::AssertionFailure() << "the progress window is kept above all others, the box is not";
    for (QWindow *w = Box->windowHandle(); w; w = w->transientParent())
        if (w == Under->windowHandle())
            return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the box is not transient for the progress window";
}

// The program's own message boxes (the Qt message service) as the user meets them while an
// operation runs: each is answered OK, noting what stood on screen when it came. The main window
// stays the active one while the progress window shows, as under a window manager that keeps the
// focus where it was: the box must not rely on the progress window being active.
class MessagesOnScreen
{
public:
    struct Seen {
        std::string Text;
        bool ProgressShown; // the progress window was up when the box came
        testing::AssertionResult Above = testing::AssertionSuccess();
    };

    MessagesOnScreen(TfrmProgressDialog &Progress, QWidget &Main) : progress(Progress)
    {
        shows.Main = &Main;
        platform::SetMessageService(&service);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
        progress.installEventFilter(&shows);
    }
    ~MessagesOnScreen() { progress.removeEventFilter(&shows); }

    std::vector<Seen> Boxes;
    int ProgressShows() const { return shows.Count; }

private:
    void Poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == answered)
            return;
        answered = box;
        EXPECT_NE(QApplication::activeWindow(), &progress) << "the progress window was made active";
        Boxes.push_back({box->text().toStdString(), progress.isVisible(),
                         progress.isVisible() ? ShownAbove(box, &progress) : testing::AssertionSuccess()});
        QMetaObject::invokeMethod(
            box,
            [box] {
                QAbstractButton *ok = box->button(QMessageBox::Ok);
                (ok ? ok : box->button(QMessageBox::Yes))->click();
            },
            Qt::QueuedConnection);
    }

    struct ShowCounter : QObject {
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Show)
                ++Count;
            if (e->type() == QEvent::WindowActivate)
                QApplication::setActiveWindow(Main);
            return false;
        }
        int Count = 0;
        QWidget *Main = nullptr;
    };

    TfrmProgressDialog &progress;
    platform::QtMessageService service;
    testsupport::ModalWatchdog watchdog;
    QTimer timer;
    ShowCounter shows;
    QPointer<QMessageBox> answered;
};

} // namespace

// A message raised while an operation runs is never covered by its progress window: it comes
// above it, or no progress shows at that time. An operation refused before it starts shows no
// progress at all, and leaves the stack on show as it was.
TEST_F(StackCommands, AMessageOfAnOperationIsNeverUnderItsProgress)
{
    constexpr int Side = 1024, Depth = 8;
    const std::string deep = MakeDeflateStackFile(dir.File("deep.tif"), Side, Depth);
    QImage grey(10, 8, QImage::Format_Grayscale8);
    grey.fill(50);
    ASSERT_TRUE(grey.save(QString::fromStdString(dir.File("s0.bmp"))));
    Write16BitBmp(dir.File("s1.bmp"), 10, 8);
    BudgetScope budget(std::int64_t(Side) * Side); // one slice: the stack, its turn and halves do not fit
    TMainGUI &w = MakeActive();
    struct Row {
        const char *Name;
        std::function<void()> Run;
        const char *Said;   // the start of the one message
        bool ProgressAtBox; // the progress window stood there when the box came
        bool Refused;       // refused before it started: no progress, the stack as it was
    };
    const Row rows[] = {
        {"a stack beyond the budget", [&] { w.LoadImageStack(deep, false, false); },
         "The stack of 8 slices takes 8.0 MB, more than the 1.0 MB", false, false},
        {"a slice that cannot be read", [&] { w.LoadImageStack(dir.File("s0.bmp"), false, false); },
         "bool __fastcall SerialStack::AddBitmap(AnsiString FileName, StackLoadCallback Callback) Error:\n "
         "16 bit BMP",
         true, false},
        {"a turn that does not fit", [&] { w.menuRotateX->trigger(); },
         "The rotated stack would take 8.0 MB, more than the 1.0 MB", false, true},
        {"halves that do not fit", [&] { w.Halvestacksize1->trigger(); },
         "The halved stack would take 2.0 MB, more than the 1.0 MB", false, true},
        {"a question asked while the work goes on",
         [&] {
             auto shown = w.ProgressScope("Loading stack data");
             progress->UpdateProgress("", 0.5f, nullptr);
             EXPECT_EQ(w.ShowMessageDialog("Go on?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrYes);
         },
         "Go on?", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Refused) {
            ASSERT_TRUE(w.LoadImageStack(deep, false, false));
            ASSERT_TRUE(w.Stacks->Stacks[0]->LoadDeferred());
        }
        const SerialStack *before = w.Stacks->Count() > 0 ? w.Stacks->Stacks[0].get() : nullptr;
        std::vector<MessagesOnScreen::Seen> boxes;
        int shows = 0;
        {
            MessagesOnScreen screen(*progress, w);
            row.Run();
            boxes = screen.Boxes;
            shows = screen.ProgressShows();
        }
        platform::SetMessageService(&messages);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text.rfind(row.Said, 0), 0u) << boxes[0].Text;
        EXPECT_EQ(boxes[0].ProgressShown, row.ProgressAtBox);
        EXPECT_TRUE(boxes[0].Above);
        EXPECT_FALSE(progress->isVisible());
        if (row.Refused) {
            EXPECT_EQ(shows, 0) << "a refused operation showed its progress";
            ASSERT_EQ(w.Stacks->Count(), 1);
            EXPECT_EQ(w.Stacks->Stacks[0].get(), before);
            EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), Depth);
            EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 1024 X 1024");
            EXPECT_EQ(w.LStackImages->text().toStdString(), "Images: 8");
        }
    }
}

// Halving and turning show their progress while they work (a halving of a stack read on first
// use reads every slice), Cancel only where the work can stop: a cancelled halving leaves the
// stack as it was.
TEST_F(StackCommands, HalvingAndTurningShowTheirProgress)
{
    constexpr int Side = 256, Depth = 6;
    const std::string deep = MakeDeflateStackFile(dir.File("deep.tif"), Side, Depth);
    const std::string small = Stack("a.tif", 40, 30, 5);
    TMainGUI &w = MakeActive();
    platform::SetTickSource([this] { return now += 150; }); // every step takes long
    struct Row {
        const char *Name;
        std::string File;
        std::int64_t Budget; // -1: the machine's
        std::function<void()> Run;
        const char *Caption;
        bool CanCancel;
        bool Cancel; // pressed as the progress comes up
        const char *Resolution;
        int Slices;
    };
    const Row rows[] = {
        {"halving a stack read on first use", deep, 2 * std::int64_t(Side) * Side,
         [&] { w.Halvestacksize1->trigger(); }, "Halving stack data", true, false, "Resolution: 128 X 128",
         Depth},
        {"halving cancelled", deep, 2 * std::int64_t(Side) * Side, [&] { w.Halvestacksize1->trigger(); },
         "Halving stack data", true, true, "Resolution: 256 X 256", Depth},
        {"halving in memory", small, -1, [&] { w.Halvestacksize1->trigger(); }, "Halving stack data", true,
         false, "Resolution: 20 X 15", 5},
        {"turning", small, -1, [&] { w.menuRotateZ->trigger(); }, "Rotating stack data", false, false,
         "Resolution: 30 X 40", 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        BudgetScope budget(row.Budget);
        ASSERT_TRUE(w.LoadImageStack(row.File, false, false));
        messages.Texts.clear();
        std::vector<std::string> shown; // the caption and text as the progress came up
        bool cancelOffered = false;
        ShowFilter filter;
        filter.OnShow = [&] {
            shown.push_back(progress->windowTitle().toStdString() + " / " +
                            progress->LMainCaption->text().toStdString());
            cancelOffered = progress->Button1->isEnabled();
            if (row.Cancel)
                QTimer::singleShot(0, progress->Button1, [&] { progress->Button1->click(); });
        };
        progress->installEventFilter(&filter);
        {
            testsupport::ModalWatchdog watchdog;
            row.Run();
        }
        progress->removeEventFilter(&filter);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind(std::string(row.Caption) + " / ", 0), 0u) << shown[0];
        EXPECT_EQ(cancelOffered, row.CanCancel);
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
        EXPECT_EQ(w.LStackRes->text().toStdString(), row.Resolution);
        EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), row.Slices);
    }
}

// A window whose progress reports, the stacks' included, pass their text to a hook first.
class HookedReportWindow : public TMainGUI
{
public:
    StackLoadCallback ProgressReport() override
    {
        const StackLoadCallback report = TMainGUI::ProgressReport();
        return StackLoadCallback([this, report](const AnsiString &Text, float Fraction, bool *Cancel) {
            if (Hook)
                Hook(Text);
            if (report.Assigned())
                report(Text, Fraction, Cancel);
        });
    }
    std::function<void(const AnsiString &)> Hook;
};

// Escape, or the progress window's close button, is Cancel while a halving runs: it takes effect
// at the next slice, however quickly the rest would go, and the stack stays as it was.
TEST_F(StackCommands, EscapeDuringAHalvingCancelsItAtTheNextSlice)
{
    constexpr int Side = 256, Depth = 6;
    const std::string deep = MakeDeflateStackFile(dir.File("deep.tif"), Side, Depth);
    BudgetScope budget(2 * std::int64_t(Side) * Side); // read on first use: the halving reads every slice
    platform::InitialisationStage = 0;
    window = std::make_unique<HookedReportWindow>();
    auto &w = static_cast<HookedReportWindow &>(*window);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
    // Every step takes long until the progress shows, and none after: the rest would go quickly.
    platform::SetTickSource([&] { return now += progress->isVisible() ? 0 : 150; });
    const struct {
        const char *Name;
        std::function<void()> Press;
    } rows[] = {
        {"Escape", [&] { QTest::keyClick(progress.get(), Qt::Key_Escape); }},
        {"the window's close button", [&] { progress->close(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        ASSERT_TRUE(w.LoadImageStack(deep, false, false));
        ASSERT_TRUE(w.Stacks->Stacks[0]->LoadDeferred());
        const SerialStack *before = w.Stacks->Stacks[0].get();
        messages.Texts.clear();
        int readAfter = -1; // slices read after the key
        bool shownAtKey = false;
        w.Hook = [&](const AnsiString &text) {
            if (readAfter >= 0 && text.rfind("Loading image ", 0) == 0)
                ++readAfter;
            if (readAfter < 0 && text == "Loading image 2 from deep.tif") {
                shownAtKey = progress->isVisible();
                row.Press();
                readAfter = 0;
            }
        };
        {
            testsupport::ModalWatchdog watchdog;
            w.Halvestacksize1->trigger();
        }
        w.Hook = nullptr;
        EXPECT_TRUE(shownAtKey);
        EXPECT_EQ(readAfter, 0) << "slices were read after the key";
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
        ASSERT_EQ(w.Stacks->Count(), 1);
        EXPECT_EQ(w.Stacks->Stacks[0].get(), before);
        EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 256 X 256");
    }
}

// A slice read on first use from the slice bar or a key: while a decode that takes long runs, its
// progress shows (the File menu and the bar greyed) over the picture and the label of the slice
// shown; Cancel or Escape leaves the view, the bar and the label there; a read let run shows the
// new slice under its own label. The menus come back on every path, a failure within the read
// included (said once, the view left as a cancel leaves it).
TEST_F(StackCommands, ASliceReadOnFirstUseShowsProgressAndCancelLeavesTheSliceShown)
{
    // Three progressive JPEG slices, each of one grey of its own.
    const int greys[] = {40, 120, 200};
    for (int z = 0; z < 3; ++z) {
        QImage grey(64, 64, QImage::Format_Grayscale8);
        grey.fill(greys[z]);
        QImageWriter writer(QString::fromStdString(dir.File("s10" + std::to_string(z) + ".jpg")), "jpeg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(grey));
    }
    // A fourth, cut short within its scans.
    std::filesystem::copy_file(dir.File("s102.jpg"), dir.File("s103.jpg"));
    std::filesystem::resize_file(dir.File("s103.jpg"),
                                 std::filesystem::file_size(dir.File("s103.jpg")) * 3 / 5);
    BudgetScope budget(64 * 64 * 3 / 2); // read on first use
    platform::InitialisationStage = 0;
    window = std::make_unique<HookedReportWindow>();
    auto &w = static_cast<HookedReportWindow &>(*window);
    w.show();
    ASSERT_TRUE(w.LoadImageStack(dir.File("s100.jpg"), false, false));
    ASSERT_TRUE(w.Stacks->Stacks[0]->LoadDeferred());
    w.RefreshDisplay();
    // The grey at the middle of the view: the picture of the slice shown.
    auto picture = [&] {
        return qRed(w.Image->Picture.pixel(w.Image->Picture.width() / 2, w.Image->Picture.height() / 2));
    };
    ASSERT_NEAR(picture(), greys[0], 2);
    // Every step of the clock takes 150 ms: each report of a decode is due.
    platform::SetTickSource([&] { return now += 150; });
    const struct {
        const char *Name;
        std::function<void()> Move;
        std::function<void()> Press; // at the progress's coming; none: the read runs to its end
        int From, To;                // slices, from 0
        bool Fail = false;           // the progress's next report fails
        bool Damaged = false;        // the slice cannot be read: said, and shown as an outline
    } rows[] = {
        {"the slice bar, Cancel", [&] { w.StackBar->setValue(1); }, [&] { progress->Button1->click(); }, 0,
         1},
        {"the slice bar, a failure", [&] { w.StackBar->setValue(1); }, [] {}, 0, 1, true},
        {"the next-slice key, Escape", [&] { QTest::keyClick(&w, Qt::Key_Period); },
         [&] { QTest::keyClick(progress.get(), Qt::Key_Escape); }, 0, 1},
        {"the slice bar, read", [&] { w.StackBar->setValue(1); }, nullptr, 0, 1},
        {"the next-slice key, read", [&] { QTest::keyClick(&w, Qt::Key_Period); }, nullptr, 1, 2},
        {"the next-slice key, a slice cut short", [&] { QTest::keyClick(&w, Qt::Key_Period); }, nullptr, 2, 3,
         false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testsupport::EventWaitMs));
        messages.Texts.clear();
        struct Seen {
            std::string Title, Label;
            int Grey;
            bool FileMenu, Bar;
        };
        std::vector<Seen> shown; // as the progress came up
        ShowFilter filter;
        filter.OnShow = [&] {
            shown.push_back({progress->windowTitle().toStdString(), w.StackLabel->text().toStdString(),
                             picture(), w.File1->isEnabled(), w.StackBar->isEnabled()});
            if (row.Press)
                QTimer::singleShot(0, progress.get(), row.Press);
        };
        w.Hook = [&](const AnsiString &) {
            if (row.Fail && progress->isVisible())
                throw std::runtime_error("no room for the report");
        };
        progress->installEventFilter(&filter);
        {
            testsupport::ModalWatchdog watchdog;
            row.Move();
        }
        progress->removeEventFilter(&filter);
        w.Hook = nullptr;
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Title, "Loading slice " + std::to_string(row.To + 1));
        EXPECT_EQ(shown[0].Label, std::to_string(row.From + 1));
        EXPECT_NEAR(shown[0].Grey, greys[row.From], 2);
        EXPECT_FALSE(shown[0].FileMenu);
        EXPECT_FALSE(shown[0].Bar);
        const int at = row.Press ? row.From : row.To;
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
        EXPECT_TRUE(w.StackBar->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_NE(w.StatusText(2).toStdString(), "Reading the slice...");
        if (row.Fail) {
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_NE(messages.Texts[0].find("no room for the report"), std::string::npos)
                << messages.Texts[0];
        } else if (row.Damaged) {
            // Once each: the file's reason as it was read, and the outline that stands for it.
            ASSERT_EQ(messages.Texts.size(), 2u);
            EXPECT_NE(messages.Texts[0].find("s103.jpg: it is not a complete JPEG file."), std::string::npos)
                << messages.Texts[0];
            EXPECT_NE(messages.Texts[1].find("could not load the image"), std::string::npos)
                << messages.Texts[1];
        } else {
            EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
        }
        EXPECT_EQ(w.SliceZ, float(at));
        EXPECT_EQ(w.StackBar->value(), at);
        EXPECT_EQ(w.StackLabel->text().toStdString(), std::to_string(at + 1));
        if (row.Damaged)
            EXPECT_GT(std::abs(picture() - greys[row.From]), 20); // the outline, not the slice before
        else
            EXPECT_NEAR(picture(), greys[at], 2);
        EXPECT_EQ(w.Stacks->Stacks[0]->GetSlice(row.To)->IsLoaded(), !row.Press && !row.Damaged);
    }
}

// Halving never makes a side of no pixels: a side of one pixel stays one.
TEST_F(StackCommands, HalvingKeepsASideOfOnePixel)
{
    TMainGUI &w = Make();
    const auto grey = [](int x, int y, int z) { return 40 * (x + y) + z; };
    const struct {
        int Width, Height;
        const char *Halved;
        bool Unreadable; // a series whose second slice cannot be read: halved as a black stand-in
    } cases[] = {{1, 1, "Resolution: 1 X 1", false},
                 {1, 6, "Resolution: 1 X 3", false},
                 {7, 1, "Resolution: 3 X 1", false},
                 {1, 6, "Resolution: 1 X 3", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) +
                     (c.Unreadable ? ", a slice unreadable" : ""));
        std::string file = dir.File("thin.tif");
        if (c.Unreadable) {
            for (int z : {0, 2}) {
                QImage image(c.Width, c.Height, QImage::Format_Grayscale8);
                for (int y = 0; y < c.Height; ++y)
                    for (int x = 0; x < c.Width; ++x)
                        image.scanLine(y)[x] = static_cast<uchar>(grey(x, y, z));
                ASSERT_TRUE(image.save(QString::fromStdString(dir.File("t" + std::to_string(z) + ".bmp"))));
            }
            Write16BitBmp(dir.File("t1.bmp"), c.Width, c.Height);
            file = dir.File("t0.bmp");
        } else {
            MakeStackFile(file, c.Width, c.Height, 3, grey);
        }
        ASSERT_TRUE(w.LoadImageStack(file, false, false));
        w.Halvestacksize1->trigger();
        EXPECT_EQ(w.LStackRes->text().toStdString(), c.Halved);
        ASSERT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3);
        for (int i = 0; i < 3; ++i) {
            TFakeBitmap *half = w.Stacks->Stacks[0]->GetBitmap(i);
            ASSERT_NE(half, nullptr) << "slice " << i;
            EXPECT_TRUE(half->Width > 0 && half->Height > 0)
                << "slice " << i << " is " << half->Width << " x " << half->Height;
        }
        TFakeBitmap *first = w.Stacks->Stacks[0]->GetBitmap(0);
        // The pixels of a side of one count twice: the mean of the first two along the other side.
        EXPECT_EQ(first->Row(0)[0], c.Width * c.Height == 1 ? 0 : 20);
        if (c.Unreadable)
            messages.Texts.clear(); // the slice said why it could not be read
    }
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

// While an operation runs its progress stands over the window that started it, transient for it,
// whichever window is active when it starts or first reports (the user may click another window
// meanwhile); when the progress goes, that window is in front with the keyboard. The main window
// starts its own commands; the 3D window (here a stand-in, the offscreen platform has no OpenGL)
// its overlay, through the same calls the 3D window makes.
TEST_F(StackCommands, TheProgressStandsOverTheWindowThatStartedItsOperation)
{
    TMainGUI &w = MakeActive();
    InstallThreeDHost(&w);
    QWidget threeD;
    threeD.setWindowTitle("3D stand-in");
    threeD.resize(400, 300);
    threeD.move(700, 600);
    threeD.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&threeD, testsupport::EventWaitMs));
    const ThreeDHost &host = GetThreeDHost();
    struct Row {
        const char *Name;
        QWidget *Starter, *Other;
        std::function<void()> Start, End;
    };
    const Row rows[] = {
        {"the 3D window's overlay", &threeD, &w,
         [&] { host.StartProgress("Generating textures for overlay...", &threeD); },
         [&] { host.EndProgress(); }},
        {"a main window command", &w, &threeD, [&] { w.ShowProgress("Loading stack data"); },
         [&] { w.HideProgress(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        row.Other->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(row.Other, testsupport::EventWaitMs));
        row.Start();
        bool cancel = false;
        progress->UpdateProgress("Working", 0.5f, &cancel);
        ASSERT_TRUE(progress->isVisible());
        ASSERT_NE(progress->windowHandle(), nullptr);
        EXPECT_EQ(progress->windowHandle()->transientParent(), row.Starter->windowHandle());
        EXPECT_LE(
            (progress->frameGeometry().center() - row.Starter->frameGeometry().center()).manhattanLength(), 4)
            << "not over the window that started the operation";
        row.End();
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == row.Starter; },
                                    testsupport::EventWaitMs))
            << "active: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString()
                                             : std::string("none"));
    }
    SetThreeDHost({});
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

namespace
{
// A window whose progress report runs a hook first, given the report's text and whether it
// carries the cancel flag.
class CancellingReportWindow : public TMainGUI
{
public:
    StackLoadCallback ProgressReport() override
    {
        const StackLoadCallback report = TMainGUI::ProgressReport();
        return StackLoadCallback([this, report](const AnsiString &Text, float Fraction, bool *Cancel) {
            if (Hook)
                Hook(Text, Cancel != nullptr);
            if (report.Assigned())
                report(Text, Fraction, Cancel);
        });
    }
    std::function<void(const AnsiString &, bool)> Hook;
};
} // namespace

// Cancel pressed while a JPEG slice is being decoded stops its decode there: the stack opens as a
// cancelled load leaves it (the slices before it read, it and those after it read on first use),
// the progress gone and the File menu and the slice bar enabled, nothing said.
TEST_F(StackCommands, CancelDuringAJpegSlicesDecodeStopsTheLoad)
{
    QImage grey(64, 48, QImage::Format_Grayscale8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            grey.scanLine(y)[x] = uchar(Pattern(x, y, 0));
    for (int i = 0; i < 3; ++i) {
        QImageWriter writer(QString::fromStdString(dir.File("s10" + std::to_string(i) + ".jpg")), "jpeg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(grey));
    }
    platform::InitialisationStage = 0;
    window = std::make_unique<CancellingReportWindow>();
    auto &w = static_cast<CancellingReportWindow &>(*window);
    platform::SetTickSource([this] { return now += 150; }); // each report is due
    int during = 0, after = 0; // reports from within the decode of s101.jpg, and any after Cancel
    w.Hook = [&](const AnsiString &text, bool cancel) {
        if (during > 0)
            ++after;
        if (cancel && text == "Loading s101.jpg" && ++during == 1)
            progress->Button1->click();
    };
    chosen = {dir.File("s100.jpg")};
    {
        testsupport::ModalWatchdog watchdog;
        w.LoadStack1->trigger();
    }
    w.Hook = nullptr;
    EXPECT_EQ(during, 1);
    EXPECT_EQ(after, 0);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(w.File1->isEnabled());
    EXPECT_TRUE(w.StackBar->isEnabled());
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
    ASSERT_EQ(w.Stacks->Count(), 1);
    const SerialStack &stack = *w.Stacks->Stacks[0];
    ASSERT_EQ(stack.SliceCount(), 3);
    EXPECT_TRUE(stack.GetSlice(0)->IsLoaded());
    EXPECT_FALSE(stack.GetSlice(1)->IsLoaded());
    EXPECT_FALSE(stack.GetSlice(2)->IsLoaded());
    EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 64 X 48");
}
