// The File menu: open by kind, load and add reconstructions, save with the overwrite question,
// projects and the batch conversions, with the failures that must leave everything as it was.
#include "GuiFixture.h"
#include "StackFiles.h"
#include "analysis/Morphmlhandler.h"
#include "analysis/ui/Querywindow.h"
#include "gui/Startupforms.h"
#include "platform/ui/QtPlatform.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/FileDialogDriver.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace
{
const char *const ThreeNodes = "1 1 0 0 0 2 -1\n2 3 0 10 0 1 1\n3 3 5 15 1 0.5 2\n";
const char *const TwoNodes = "1 3 20 20 0 1 -1\n2 3 20 30 0 1 1\n";

class FileCommands : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        progress = std::make_unique<TfrmProgressDialog>();
        frmProgressDialog = progress.get();
        platform::SetMultiFileChooser([this](const platform::FileDialogRequest &r) {
            requests.push_back(r);
            std::vector<std::string> files(chosen.begin(), chosen.end());
            chosen.clear();
            return files;
        });
    }
    void TearDown() override
    {
        window.reset();
        frmProgressDialog = nullptr;
        progress.reset();
        platform::SetMultiFileChooser(nullptr);
        GuiFixture::TearDown();
    }

    std::string Swc(const char *name, const char *text)
    {
        testsupport::WriteFile(dir.File(name), text);
        return dir.File(name);
    }
    int Nodes(TMainGUI &w) { return w.Tree()->NodeCount(); }

    std::unique_ptr<TfrmProgressDialog> progress;
};

TEST_F(FileCommands, OpenChoosesByExtensionInAnyCase)
{
    TMainGUI &w = Make();
    chosen.push_back(Swc("cell.SWC", ThreeNodes));
    w.Load1->trigger();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Title, "Please select the file you would like to load.");
    EXPECT_EQ(Nodes(w), 3);
    EXPECT_EQ(w.UndoTree->NodeCount(), 3);
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();

    // MorphML, in capitals too.
    TreeHandler two;
    ASSERT_TRUE(two.LoadSWC(Swc("two.swc", TwoNodes), true));
    ASSERT_TRUE(MorphMLhandler(&two, w.MorphOptions.get(), dir.File("two.XML"), "pixels")
                    .SaveMorphML(true, true, true, true, true, true));
    EXPECT_TRUE(w.OpenFile(dir.File("two.XML")));
    EXPECT_EQ(Nodes(w), 2);
    EXPECT_FLOAT_EQ(w.Tree()->Node(1)->Y(), 30);
    EXPECT_EQ(w.Tree()->Node(1)->Parent, w.Tree()->Node(0));
    // Save proposes SWC, not the MorphML file it would otherwise write SWC into.
    EXPECT_EQ(w.SaveFileName, dir.File("two.swc"));
    EXPECT_EQ(w.MorphologyFileName, dir.File("two.XML")); // the 3D window's title names this one

    EXPECT_FALSE(w.OpenFile(dir.File("notes.txt")));
    EXPECT_EQ(messages.Texts.back(),
              "Error: I have no idea how to open " + dir.File("notes.txt") + ".  Learn to live with it.");
    EXPECT_EQ(Nodes(w), 2);
    EXPECT_FALSE(w.OpenFile(dir.File("missing.swc")));
    EXPECT_EQ(messages.Texts.size(), 1u); // a missing file is passed over silently
}

TEST_F(FileCommands, AddAppendsSWCAndMorphMLAlwaysReplaces)
{
    TMainGUI &w = Make();
    chosen = {Swc("a.swc", ThreeNodes), Swc("b.swc", TwoNodes)};
    w.LoadSWC1->trigger();
    w.LoadandAdd1->trigger();
    EXPECT_EQ(Nodes(w), 5);
    EXPECT_EQ(requests[0].Title, "Please select morphology file to load");

    TreeHandler two;
    two.LoadSWC(dir.File("b.swc"), true);
    ASSERT_TRUE(MorphMLhandler(&two, w.MorphOptions.get(), dir.File("b.xml"), "pixels")
                    .SaveMorphML(false, false, false, false, false, false));
    chosen = {dir.File("b.xml")};
    w.LoadandAdd1->trigger();
    EXPECT_EQ(Nodes(w), 2);

    // Nothing while a drag is active.
    w.LeftDrag.Active = true;
    chosen = {dir.File("a.swc")};
    EXPECT_FALSE(w.LoadReconstruction(dir.File("a.swc"), true));
    EXPECT_EQ(Nodes(w), 2);
    w.LeftDrag.Active = false;
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

// A file that cannot be read changes nothing: not the tree, the undo level, the reference tree or
// the name Save proposes.
TEST_F(FileCommands, AFailedLoadChangesNothing)
{
    TMainGUI &w = Make();
    w.menuRecordChanges->setChecked(true);
    ASSERT_TRUE(w.LoadReconstruction(Swc("good.swc", ThreeNodes), true));
    w.Tree()->Node(2)->X() = 99; // an edit since the load
    const std::string bad[] = {Swc("bad.swc", "1 3 0 0 0 1 -1\n2 3 zero 0 0 1 1\n"), dir.File("bad.xml")};
    testsupport::WriteFile(dir.File("bad.xml"),
                           "<morphml><cells><cell><segments><segment id=\"0\" parent=\"7\">"
                           "<type>3</type><distal x=\"0\" y=\"0\" z=\"0\" diameter=\"1\"/>"
                           "</segment></segments></cell></cells></morphml>");
    for (const std::string &file : bad) {
        messages.Texts.clear();
        EXPECT_FALSE(w.LoadReconstruction(file, true)) << file;
        ASSERT_EQ(messages.Texts.size(), 1u) << file;
        EXPECT_NE(messages.Texts[0].find(file), std::string::npos) << messages.Texts[0];
        EXPECT_EQ(Nodes(w), 3);
        EXPECT_EQ(w.Tree()->Node(2)->X(), 99);
        EXPECT_EQ(w.UndoTree->Node(2)->X(), 5);
        EXPECT_EQ(w.ReferenceTree->NodeCount(), 3);
        EXPECT_EQ(w.SaveFileName, dir.File("good.swc"));
    }
}

TEST_F(FileCommands, SaveAsksOnlyOverAnExistingFileAndAFailureKeepsTheOldFile)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.LoadReconstruction(Swc("cell.swc", ThreeNodes), true));

    chosen = {dir.File("new")}; // no extension: the dialog's default
    w.SaveSWCFile1->trigger();
    EXPECT_TRUE(messages.Texts.empty());
    ASSERT_TRUE(FileExists(dir.File("new.swc")));
    EXPECT_EQ(w.MorphologyFileName, dir.File("new.swc"));
    EXPECT_EQ(requests.back().InitialDir, dir.File("cell.swc"));
    EXPECT_TRUE(requests.back().Save);

    messages.Answers = {mrNo};
    chosen = {dir.File("cell.swc")};
    w.SaveSWCFile1->trigger();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "The morphology file cell.swc already exists - do you want to overwrite it?");
    EXPECT_EQ(testsupport::ReadFile(dir.File("cell.swc")), ThreeNodes);

    messages.Answers = {mrYes};
    chosen = {dir.File("cell.swc")};
    w.SaveSWCFile1->trigger();
    EXPECT_NE(testsupport::ReadFile(dir.File("cell.swc")), ThreeNodes);
    TreeHandler back;
    EXPECT_TRUE(back.LoadSWC(dir.File("cell.swc"), true));
    EXPECT_EQ(back.NodeCount(), 3);

    // A target that cannot be replaced: the message says why, the tree and its header stay.
    std::filesystem::create_directories(dir.File("taken.swc/inside"));
    const int headerLines = w.Tree()->HeaderLines->Count();
    w.menuRecordChanges->setChecked(true);
    messages.Texts.clear();
    chosen = {dir.File("taken.swc")};
    w.SaveSWCFile1->trigger();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].rfind("Error: morphology file could not be saved.  ", 0), 0u)
        << messages.Texts[0];
    EXPECT_NE(messages.Texts[0].find("taken.swc"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken.swc/inside")));
    EXPECT_EQ(Nodes(w), 3);
    EXPECT_EQ(w.Tree()->HeaderLines->Count(), headerLines);
}

// With "Record changes" ticked, the file saved through the window holds the edit history
// against the tree of the moment tracking began, and loads back as the tree saved.
TEST_F(FileCommands, RecordChangesSavesTheEditHistoryThroughTheWindow)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.LoadReconstruction(Swc("cell.swc", ThreeNodes), true));
    w.menuRecordChanges->trigger();
    ASSERT_TRUE(w.menuRecordChanges->isChecked());
    // Edits: the tip deleted, a new node on the root, the middle node's radius changed.
    TreeHandler *tree = w.Tree();
    tree->DeselectAll();
    tree->Node(2)->State = 2;
    w.DeletePressed();
    ASSERT_EQ(Nodes(w), 2);
    tree = w.Tree();
    tree->AddNode(30, 40, 2, 1.5f, tree->Node(0));
    tree->Node(1)->Radius() = 4;
    chosen = {dir.File("edited.swc")};
    messages.Texts.clear();
    w.SaveSWCFile1->trigger();
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();

    std::string saved = testsupport::ReadFile(dir.File("edited.swc"));
    saved.erase(std::remove(saved.begin(), saved.end(), '\r'), saved.end());
    auto after = [&](const std::string &heading) {
        const size_t at = saved.find(heading + "\n");
        if (at == std::string::npos)
            return std::string("(no ") + heading + ")";
        const size_t from = at + heading.size() + 1;
        return saved.substr(from, saved.find('\n', from) - from);
    };
    EXPECT_NE(saved.find("#======== Edit History ========\n"), std::string::npos) << saved;
    EXPECT_EQ(after("#-------- Deleted Nodes -------"), "# {5,15,1;0.5} (parent {0,10,0;1})");
    EXPECT_EQ(after("#--------- New Nodes --------"), "# {30,40,2;1.5} (parent {0,0,0;2})");
    EXPECT_EQ(after("#---- Position/Radius Edits ----"), "# {0,10,0;1} (parent {0,0,0;2})");
    EXPECT_NE(saved.find("#      Radius edited to {0,10,0;4}"), std::string::npos) << saved;
    TreeHandler back;
    ASSERT_TRUE(back.LoadSWC(dir.File("edited.swc"), true));
    EXPECT_EQ(back.NodeCount(), 3);
}

TEST_F(FileCommands, ProjectRoundTripAndABadProjectKeepsTheStacks)
{
    TMainGUI &w = Make();
    const std::string stack = MakeStackFile(dir.File("cells.tif"), 20, 16, 3, Pattern);
    ASSERT_TRUE(w.OpenFile(stack));
    ASSERT_TRUE(w.LoadReconstruction(Swc("cell.swc", ThreeNodes), true));

    chosen = {dir.File("work")};
    w.SaveProject1->trigger();
    EXPECT_EQ(requests.back().Title, "Please select filename to save project file under...");
    const std::string project = testsupport::ReadFile(dir.File("work.aproj"));
    EXPECT_EQ(project.rfind("#PRJV1.0\r\n", 0), 0u);
    EXPECT_NE(project.find("cells.tif"), std::string::npos);

    messages.Answers = {mrNo};
    chosen = {dir.File("work.aproj")};
    w.SaveProject1->trigger();
    EXPECT_EQ(messages.Texts.back(),
              "The project file work.aproj already exists - do you want to overwrite it?");

    w.UnloadStack1->trigger();
    ASSERT_FALSE(w.StacksHoldSlices());
    chosen = {dir.File("work.aproj")};
    w.LoadProject1->trigger();
    ASSERT_EQ(w.Stacks->Count(), 1);
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3);
    EXPECT_EQ(Nodes(w), 3); // a project keeps the tree
    EXPECT_FALSE(progress->isVisible());

    // Read from its second line whatever the first says.
    std::string other = project;
    other.replace(0, 8, "#other");
    testsupport::WriteFile(dir.File("other.aproj"), other);
    EXPECT_TRUE(w.OpenFile(dir.File("other.aproj")));
    EXPECT_EQ(w.Stacks->Count(), 1);

    testsupport::WriteFile(dir.File("bad.aproj"), "#PRJV1.0\r\nnot a stack block\r\n");
    messages.Texts.clear();
    EXPECT_FALSE(w.LoadProject(dir.File("bad.aproj")));
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].rfind("Error occurred when attempting to open Project File.", 0), 0u);
    EXPECT_EQ(w.Stacks->Count(), 1);
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(w.LoadProject(dir.File("missing.aproj")));
    EXPECT_EQ(messages.Texts.size(), 1u);
}

// Through Qt's own chooser, driven as a user would: a save over an existing file asks one
// question, the program's own where it has one (then never the chooser's), the chooser's where it
// has none. A name typed without extension is asked about, and saved, with the save's extension.
TEST_F(FileCommands, SavesOverAnExistingFileAskOneQuestion)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.OpenFile(MakeStackFile(dir.File("cells.tif"), 20, 16, 3, Pattern)));
    ASSERT_TRUE(w.LoadReconstruction(Swc("cell.swc", ThreeNodes), true));
    ASSERT_NE(w.Router, nullptr);
    TfrmSetupQuery query;
    platform::SetFileChooser(platform::QtFileChooser());
    struct Row {
        const char *Name;
        const char *Typed; // in the chooser
        const char *File;  // that exists
        std::function<void()> Save;
        std::string OwnQuestion;       // the program's, or empty where the chooser must ask
        std::vector<std::string> Said; // after the question was answered Yes
    };
    const Row rows[] = {
        {"reconstruction",
         "cell",
         "cell.swc",
         [&] { w.SaveSWCFile1->trigger(); },
         "The morphology file cell.swc already exists - do you want to overwrite it?",
         {}},
        {"project",
         "work.aproj",
         "work.aproj",
         [&] { w.SaveProject1->trigger(); },
         "The project file work.aproj already exists - do you want to overwrite it?",
         {}},
        {"stack",
         "saved",
         "saved.tif",
         [&] { w.SaveStack1Click(); },
         "",
         {"The stack has been saved successfully."}},
        {"trace", "trace", "trace.txt", [&] { w.SaveTestTrace(); }, "", {}},
        {"results", "results.txt", "results.txt", [&] { query.cmdBrowseForOutputFileClick(); }, "", {}},
    };
    for (const bool yes : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.Name) + (yes ? ", answered Yes" : ", answered No"));
            const std::string path = dir.File(row.File);
            testsupport::WriteFile(path, "old");
            query.txtOutputFileName->clear();
            messages.Texts.clear();
            messages.Answers = {yes ? mrYes : mrNo};
            {
                testsupport::FileDialogDriver user(dir.File(row.Typed),
                                                   yes ? testsupport::FileDialogDriver::Answer::Yes
                                                       : testsupport::FileDialogDriver::Answer::NoThenCancel);
                row.Save();
                EXPECT_EQ(user.Choosers, 1);
                const bool own = !row.OwnQuestion.empty();
                EXPECT_EQ(user.Questions,
                          own ? std::vector<std::string>{}
                              : std::vector<std::string>{std::string(row.File) +
                                                         " already exists.\nDo you want to replace it?"});
                std::vector<std::string> said;
                if (own)
                    said.push_back(row.OwnQuestion);
                if (yes)
                    said.insert(said.end(), row.Said.begin(), row.Said.end());
                EXPECT_EQ(messages.Texts, said);
            }
            if (std::string(row.Name) == "results") // the browse only names the file
                EXPECT_EQ(query.txtOutputFileName->text().toStdString(), yes ? path : "");
            else
                EXPECT_EQ(testsupport::ReadFile(path) == "old", !yes) << "kept after No, replaced after Yes";
        }
    }
}

// Loading a project's slices that throws (here the message of a slice that cannot be read
// answers with an exception, as a failed allocation would) answers false. The stacks on show stay
// when the project fitted beside them; when it fitted only once they had gone, the window shows
// no stack (no figures, no slice, no picture of them).
TEST_F(FileCommands, AProjectWhoseSliceLoadingThrowsLeavesTheWindowTrue)
{
    TMainGUI &w = Make();
    ASSERT_TRUE(w.OpenFile(MakeStackFile(dir.File("other.tif"), 12, 10, 2, Pattern)));
    chosen = {dir.File("other.aproj")};
    w.SaveProject1->trigger();
    ASSERT_TRUE(FileExists(dir.File("other.aproj")));
    testsupport::WriteFile(dir.File("other.tif"), "no longer a TIFF file");
    const std::string cells = MakeStackFile(dir.File("cells.tif"), 20, 16, 3, Pattern);
    ASSERT_TRUE(messages.Texts.empty()) << messages.Texts.front();

    struct Throwing : testsupport::RecordingMessages {
        void ShowMessage(const std::string &text) override
        {
            RecordingMessages::ShowMessage(text);
            if (!thrown) {
                thrown = true;
                throw platform::Exception("out of memory");
            }
        }
        bool thrown = false;
    };
    const struct {
        const char *Name;
        std::int64_t Budget; // -1: the machine's
        bool Kept;
    } cases[] = {
        {"the project fits beside the stacks on show", -1, true},
        {"the project fits once they have gone", 500, false}, // 960 bytes held
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(w.OpenFile(cells));
        w.StackBar->setValue(2);
        const QPoint pixel = w.View->ImageToScreenPoint(10.5f, 8.5f);
        const QRgb stackPixel = w.Image->Picture.pixel(pixel);
        ASSERT_EQ(qRed(stackPixel), Pattern(10, 8, 2));
        bool loaded = true;
        std::vector<std::string> texts;
        {
            Throwing throwing;
            SetStackMemoryBudget(c.Budget);
            loaded = w.LoadProject(dir.File("other.aproj"));
            SetStackMemoryBudget(-1);
            texts = throwing.Texts;
        }
        platform::SetMessageService(&messages);
        EXPECT_FALSE(loaded);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back().rfind("Error occurred when attempting to open Project File.", 0), 0u)
            << texts.back();
        EXPECT_NE(texts.back().find("out of memory"), std::string::npos);
        EXPECT_FALSE(progress->isVisible());
        if (c.Kept) {
            ASSERT_EQ(w.Stacks->Count(), 1);
            EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3);
            EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: 20 X 16");
            EXPECT_EQ(w.SliceZ, 2);
            EXPECT_EQ(w.StackBar->value(), 2);
            EXPECT_EQ(w.Image->Picture.pixel(pixel), stackPixel);
        } else {
            EXPECT_EQ(w.Stacks->Count(), 0);
            EXPECT_EQ(w.LStackRes->text().toStdString(), "Resolution: -");
            EXPECT_EQ(w.LStackImages->text().toStdString(), "Images: -");
            EXPECT_EQ(w.StackBar->value(), 0);
            EXPECT_EQ(w.StackLabel->text().toStdString(), "0");
            EXPECT_NE(w.Image->Picture.pixel(pixel), stackPixel) << "the stack let go is still drawn";
        }
    }
}

// A stack beyond the memory budget is measured before any slice is read, and kept: its slices
// are read when first used.
TEST_F(FileCommands, AStackBeyondTheBudgetIsKeptAndReadOnFirstUse)
{
    TMainGUI &w = Make();
    SetStackMemoryBudget(100);
    const bool opened = w.OpenFile(MakeStackFile(dir.File("cells.tif"), 20, 16, 3, Pattern));
    SetStackMemoryBudget(-1);
    ASSERT_TRUE(opened);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].rfind("The stack of 3 slices takes 960 bytes, more than the 100 bytes", 0),
              0u);
    ASSERT_EQ(w.Stacks->Count(), 1);
    EXPECT_FALSE(w.Stacks->Stacks[0]->GetSlice(2)->IsLoaded());
    ASSERT_NE(w.Stacks->Stacks[0]->GetBitmap(2), nullptr);
    EXPECT_EQ(w.Stacks->Stacks[0]->GetBitmap(2)->Row(1)[1], Pattern(1, 1, 2));
}

// A project beyond the budget is measured before any slice is read and kept, its slices read
// on first use; one that fits only once the stacks on show go is loaded after they have gone,
// never beside them.
TEST_F(FileCommands, AProjectIsMeasuredBesideTheStacksOnShow)
{
    TMainGUI &w = Make();
    testsupport::BudgetScope restore;
    ASSERT_TRUE(w.OpenFile(MakeStackFile(dir.File("cells.tif"), 20, 16, 3, Pattern)));
    ASSERT_EQ(w.Stacks->Stacks[0]->HeldBytes(), 960);
    MakeStackFile(dir.File("other.tif"), 20, 16, 2, Pattern);
    testsupport::WriteFile(dir.File("other.aproj"), "#PRJV1.0\r\n0 0 0\r\n0 0 0 " + dir.File("other.tif") +
                                                        "#0\r\n0 0 1 " + dir.File("other.tif") +
                                                        "#1\r\n#-------------------\r\n");

    // 960 bytes held and 640 more do not fit 1500 at once: the stacks on show go first.
    SetStackMemoryBudget(1500);
    ResetSliceMemoryPeak();
    ASSERT_TRUE(w.LoadProject(dir.File("other.aproj")));
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
    EXPECT_LE(SliceMemoryPeak(), 1500);
    ASSERT_EQ(w.Stacks->Count(), 1);
    ASSERT_EQ(w.Stacks->Stacks[0]->SliceCount(), 2);
    EXPECT_FALSE(w.Stacks->Stacks[0]->LoadDeferred());
    EXPECT_TRUE(w.Stacks->Stacks[0]->GetSlice(1)->IsLoaded());

    // Beyond the budget by itself: one message, the stack kept, only the slice on show read.
    SetStackMemoryBudget(500);
    ASSERT_TRUE(w.LoadProject(dir.File("other.aproj")));
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "The stack of the project takes 640 bytes, more than the 500 bytes this "
                                 "machine can safely hold at once, so its slices are read when first used.");
    ASSERT_EQ(w.Stacks->Count(), 1);
    EXPECT_TRUE(w.Stacks->Stacks[0]->LoadDeferred());
    EXPECT_TRUE(w.Stacks->Stacks[0]->GetSlice(0)->IsLoaded());
    EXPECT_FALSE(w.Stacks->Stacks[0]->GetSlice(1)->IsLoaded());
    EXPECT_LE(SliceMemoryHeld(), 500);
    EXPECT_EQ(w.LStackMemory->text().toStdString(), "Memory Used: 0M");
}

// A project whose slices are not files (a FIFO would hang the window, /dev/zero feed it without
// end) is refused before the stacks on show are given up; missing slices are named.
TEST_F(FileCommands, AProjectNamesTheSlicesItCannotRead)
{
    namespace fs = std::filesystem;
    TMainGUI &w = Make();
    ASSERT_TRUE(w.OpenFile(MakeStackFile(dir.File("cells.tif"), 20, 16, 3, Pattern)));
    MakeStackFile(dir.File("other.tif"), 8, 8, 2, Pattern);
    ASSERT_EQ(::mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.File("zero.jpg"));
    fs::create_directory(dir.File("folder.bmp"));
    auto project = [&](const std::string &name, const std::vector<std::string> &slices) {
        std::string text = "#PRJV1.0\r\n0 0 0\r\n";
        for (size_t i = 0; i < slices.size(); ++i)
            text += "0 0 " + std::to_string(i) + " " + dir.File(slices[i]) + "\r\n";
        testsupport::WriteFile(dir.File(name), text + "#-------------------\r\n");
        return dir.File(name);
    };

    for (const char *hostile : {"fifo.bmp", "zero.jpg"}) {
        messages.Texts.clear();
        EXPECT_FALSE(w.LoadProject(project("hostile.aproj", {"other.tif#0", hostile})));
        ASSERT_EQ(messages.Texts.size(), 1u) << hostile;
        EXPECT_EQ(messages.Texts[0].rfind("Error occurred when attempting to open Project File.", 0), 0u);
        EXPECT_NE(
            messages.Texts[0].find("stack 1, slice 2: " + dir.File(hostile) + " (it is not a regular file)"),
            std::string::npos)
            << messages.Texts[0];
        ASSERT_EQ(w.Stacks->Count(), 1);
        EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3); // the stack on show stays
        EXPECT_FALSE(progress->isVisible());
    }

    messages.Texts.clear();
    EXPECT_TRUE(
        w.LoadProject(project("gaps.aproj", {"other.tif#0", "gone.tif", "folder.bmp", "other.tif#1"})));
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "The project " + dir.File("gaps.aproj") +
                  " names slices that could not be read; they stay empty:\nstack 1, slice 2: " +
                  dir.File("gone.tif") + " (No such file or directory)\nstack 1, slice 3: " +
                  dir.File("folder.bmp") + " (it is a folder)");
    ASSERT_EQ(w.Stacks->Count(), 1);
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 4);
    EXPECT_TRUE(w.Stacks->Stacks[0]->GetSlice(3)->IsLoaded());
    EXPECT_FALSE(w.Stacks->Stacks[0]->GetSlice(1)->IsLoaded());
}

TEST_F(FileCommands, BatchConversionsAskAndNeverOverwriteTheirInput)
{
    TMainGUI &w = Make();
    chosen = {Swc("a.swc", ThreeNodes), Swc("b.swc", TwoNodes), Swc("c.swc", "# nothing\n")};
    w.ConvertSWCfilestoMorphML1->trigger();
    EXPECT_EQ(requests.back().Filter, "SWC Files (*.swc *.SWC)");
    ASSERT_TRUE(FileExists(dir.File("a.xml")));
    ASSERT_TRUE(FileExists(dir.File("b.xml")));
    EXPECT_FALSE(FileExists(dir.File("c.xml")));
    ASSERT_EQ(messages.Texts.size(), 2u); // the empty one, then what was written
    EXPECT_NE(messages.Texts[0].find("c.swc: the file holds no node"), std::string::npos)
        << messages.Texts[0];
    EXPECT_EQ(messages.Texts[1], "MorphML files written:\n" + dir.File("a.xml") + "\n" + dir.File("b.xml"));

    std::filesystem::remove(dir.File("a.swc"));
    messages.Texts.clear();
    messages.Answers = {mrNo};
    chosen = {dir.File("a.xml"), dir.File("b.xml")};
    w.ConvertMorphMLtoSWC1->trigger();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "The morphology file b.swc already exists - do you want to overwrite it?");
    EXPECT_EQ(testsupport::ReadFile(dir.File("b.swc")), TwoNodes);
    TreeHandler a;
    ASSERT_TRUE(a.LoadSWC(dir.File("a.swc"), true));
    EXPECT_EQ(a.NodeCount(), 3);
    EXPECT_FLOAT_EQ(a.Node(2)->Z(), 1);

    // An input whose output would be itself.
    messages.Texts.clear();
    chosen = {dir.File("a.xml")};
    w.ConvertSWCfilestoMorphML1->trigger();
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_NE(messages.Texts[0].find("into itself"), std::string::npos);
    EXPECT_EQ(messages.Texts[1], "No MorphML file was written.");
    EXPECT_NE(testsupport::ReadFile(dir.File("a.xml")).find("<morphml"), std::string::npos);
    EXPECT_EQ(Nodes(w), 0);

    // A MorphML output that cannot be replaced (a folder in its place): one message says why, and
    // the batch goes on.
    std::filesystem::create_directories(dir.File("d.xml/inside"));
    messages.Texts.clear();
    chosen = {Swc("d.swc", ThreeNodes), Swc("e.swc", TwoNodes)};
    w.ConvertSWCfilestoMorphML1->trigger();
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_EQ(messages.Texts[0].rfind(dir.File("d.xml") + ": the MorphML file could not be written (", 0), 0u)
        << messages.Texts[0];
    EXPECT_EQ(messages.Texts[1], "MorphML files written:\n" + dir.File("e.xml"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("d.xml/inside")));
    EXPECT_TRUE(FileExists(dir.File("e.xml")));
}
} // namespace
