// File > Convert SWC to MorphML and the Statistics menu's analyses of the current tree show the
// progress window while they work, with Cancel offered and the File menu greyed. Cancel or Escape
// stops them leaving everything as it was: no MorphML file written (an older one kept, no
// temporary left), no report written, the options' property table and the tree untouched. The
// conversion ends with one message saying what it wrote.
#include "GuiFixture.h"
#include "analysis/Morphmlhandler.h"
#include "core/tree/Treehandlerlib.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// One progress report as the user saw it.
struct Seen {
    std::string Caption; // the dialog's text, or "(not shown)"
    float Fraction;
    bool CancelOffered, FileMenuEnabled;
};

// A window whose progress reports are noted; Press, when it answers true for a report (its
// number from 0, the text it shows and its share), stands for the user stopping the command as
// that report comes.
class NotingWindow : public TMainGUI
{
public:
    StackLoadCallback ProgressReport() override
    {
        const StackLoadCallback report = TMainGUI::ProgressReport();
        return StackLoadCallback([this, report](const AnsiString &Text, float Fraction, bool *Cancel) {
            const std::string shows =
                Text.empty() ? frmProgressDialog->LMainCaption->text().toStdString() : Text;
            if (Press && !Pressed && frmProgressDialog->isVisible() &&
                Press(int(Reports.size()), shows, Fraction)) {
                Pressed = true;
                try {
                    How(*frmProgressDialog);
                } catch (...) {
                    // A failure of the work at this report: noted as the last one.
                    Reports.push_back(
                        {shows, Fraction, frmProgressDialog->Button1->isEnabled(), File1->isEnabled()});
                    throw;
                }
            }
            if (report.Assigned())
                report(Text, Fraction, Cancel);
            const bool shown = frmProgressDialog->isVisible();
            Reports.push_back({shown ? frmProgressDialog->LMainCaption->text().toStdString() : "(not shown)",
                               Fraction, frmProgressDialog->Button1->isEnabled(), File1->isEnabled()});
        });
    }
    std::vector<Seen> Reports;
    std::function<bool(int Index, const std::string &Caption, float Fraction)> Press;
    std::function<void(TfrmProgressDialog &)> How = [](TfrmProgressDialog &d) { d.Button1->click(); };
    bool Pressed = false;
};

void PressEscape(TfrmProgressDialog &Dialog)
{
    QTest::keyClick(&Dialog, Qt::Key_Escape);
}

// A chain of Count nodes as SWC text.
std::string ChainSWC(int Count)
{
    std::string text;
    for (int i = 1; i <= Count; ++i)
        text += std::to_string(i) + " 3 " + std::to_string(i % 50) + " " + std::to_string(i % 37) + " " +
                std::to_string(i % 5) + " 1.5 " + std::to_string(i == 1 ? -1 : i - 1) + "\n";
    return text;
}

std::set<std::string> FilesIn(const std::string &Folder)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(Folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The property table's outputs and results, as text to compare.
std::vector<std::string> TableText(const OptionData &Options)
{
    std::vector<std::string> rows;
    for (const auto &[name, p] : Options.PropertyTable)
        rows.push_back(name + " " + std::to_string(p.minimum) + " " + std::to_string(p.maximum) + " " +
                       std::to_string(p.average) + " " + std::to_string(p.stdDev) + " " +
                       std::to_string(p.count) + " " + std::to_string(p.wantMinimum) +
                       std::to_string(p.wantMaximum) + std::to_string(p.wantAverage) +
                       std::to_string(p.wantStdDev));
    return rows;
}

class CommandProgress : public GuiProgressFixture
{
protected:
    void SetUp() override
    {
        GuiProgressFixture::SetUp();
        platform::SetMultiFileChooser([this](const platform::FileDialogRequest &) {
            std::vector<std::string> files(chosen.begin(), chosen.end());
            chosen.clear();
            return files;
        });
    }
    void TearDown() override
    {
        platform::SetMultiFileChooser(nullptr);
        GuiProgressFixture::TearDown();
    }
    NotingWindow &MakeNoting()
    {
        platform::InitialisationStage = 0;
        window = std::make_unique<NotingWindow>();
        return static_cast<NotingWindow &>(*window);
    }
    std::string Swc(const char *Name, const std::string &Text)
    {
        testsupport::WriteFile(dir.File(Name), Text);
        return dir.File(Name);
    }
};
} // namespace

TEST_F(CommandProgress, ConversionShowsHowFarItIsAndSaysWhatItWrote)
{
    NotingWindow &w = MakeNoting();
    chosen = {Swc("a.swc", ChainSWC(3)), Swc("b.swc", ChainSWC(MorphMLhandler::SaveReportStep + 10))};
    w.ConvertSWCfilestoMorphML1->trigger();
    ASSERT_FALSE(w.Reports.empty());
    // The window came with the first report, before the first file was read.
    EXPECT_EQ(w.Reports.front().Caption, "Converting a.swc (1 of 2)");
    EXPECT_EQ(w.Reports.front().Fraction, 0.0f);
    bool second = false;
    float last = 0;
    for (const Seen &s : w.Reports) {
        EXPECT_TRUE(s.CancelOffered);
        EXPECT_FALSE(s.FileMenuEnabled);
        EXPECT_GE(s.Fraction, last);
        last = s.Fraction;
        second = second || s.Caption == "Converting b.swc (2 of 2)";
    }
    EXPECT_TRUE(second);
    EXPECT_GT(last, 0.9f);
    EXPECT_LE(last, 1.0f);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(w.File1->isEnabled());
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"MorphML files written:\n" + dir.File("a.xml") + "\n" +
                                                       dir.File("b.xml")});
    TreeHandler back;
    MorphMLhandler reader(&back, w.MorphOptions.get(), dir.File("b.xml"), "pixels");
    const std::unique_ptr<TreeHandler> read = reader.LoadTree();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->NodeCount(), MorphMLhandler::SaveReportStep + 10);
}

TEST_F(CommandProgress, CancelOrEscapeStopsTheConversionWithNothingWritten)
{
    // Big enough for two reports while a file is written, the second with data in the temporary.
    const int big = MorphMLhandler::SaveReportStep + 10;
    struct Case {
        const char *Name;
        std::function<void(TfrmProgressDialog &)> How;
        std::function<bool(int, const std::string &, float)> Press;
        std::vector<std::string> Written; // of a.xml, b.xml
        std::string Message;              // with "%b" for b.xml's path, "%a" for a.xml's
    };
    const Case cases[] = {
        // While the file is being written, over an older one.
        {"cancel while writing b",
         [](TfrmProgressDialog &d) { d.Button1->click(); },
         [](int, const std::string &, float f) { return f > 0.5f + 0.45f * 0.9f; },
         {"a.xml"},
         "Conversion cancelled: %b and the files after it were not written.\nMorphML files written:\n%a"},
        {"cancel while a is read",
         [](TfrmProgressDialog &d) { d.Button1->click(); },
         [](int i, const std::string &, float f) { return i == 1 && f <= 0.05f; }, // reading is a tenth
         {},
         "Conversion cancelled: no MorphML file was written."},
        {"escape while measuring a",
         PressEscape,
         [](int i, const std::string &, float) { return i == 3; },
         {},
         "Conversion cancelled: no MorphML file was written."},
        // A failure is no stop: it is said, the file is not written and the batch goes on.
        {"a failure while writing b",
         [](TfrmProgressDialog &) { throw std::bad_alloc(); },
         [](int, const std::string &, float f) { return f > 0.5f + 0.45f * 0.9f; },
         {"a.xml"},
         "MorphML files written:\n%a"},
        {"escape as b begins",
         PressEscape,
         [](int, const std::string &c, float) { return c == "Converting b.swc (2 of 2)"; },
         {"a.xml"},
         "Conversion cancelled: %b and the files after it were not written.\nMorphML files written:\n%a"},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case in a folder of its own.
        const std::string folder = dir.File("case" + std::to_string(++number));
        std::filesystem::create_directories(folder);
        auto file = [&folder](const char *Name) { return folder + "/" + Name; };
        NotingWindow &w = MakeNoting();
        testsupport::WriteFile(file("a.swc"), ChainSWC(big));
        testsupport::WriteFile(file("b.swc"), ChainSWC(big));
        testsupport::WriteFile(file("b.xml"), "the older file");
        chosen = {file("a.swc"), file("b.swc")};
        const std::set<std::string> before = FilesIn(folder);
        messages.Texts.clear();
        messages.Answers = {mrYes}; // b.xml is replaced
        w.Press = c.Press;
        w.How = c.How;
        w.ConvertSWCfilestoMorphML1->trigger();
        ASSERT_TRUE(w.Pressed);
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
        // Stopped at the report it was pressed in.
        EXPECT_TRUE(w.Press(int(w.Reports.size()) - 1, w.Reports.back().Caption, w.Reports.back().Fraction));
        EXPECT_EQ(testsupport::ReadFile(file("b.xml")), "the older file");
        std::set<std::string> after = before;
        for (const std::string &f : c.Written)
            after.insert(f);
        EXPECT_EQ(FilesIn(folder), after); // no temporary left
        std::string message = c.Message;
        if (auto p = message.find("%b"); p != std::string::npos)
            message.replace(p, 2, file("b.xml"));
        if (auto p = message.find("%a"); p != std::string::npos)
            message.replace(p, 2, file("a.xml"));
        ASSERT_FALSE(messages.Texts.empty());
        EXPECT_EQ(messages.Texts.back(), message);
    }
}

TEST_F(CommandProgress, AnalysisOfABigTreeShowsHowFarItIsAndCancelChangesNothing)
{
    const int saved = TMainGUI::AnalysisProgressNodes;
    TMainGUI::AnalysisProgressNodes = 40;
    struct Case {
        const char *Name;
        const char *Item;
        std::function<void(TfrmProgressDialog &)> How;
        std::function<bool(int, const std::string &, float)> Press; // empty: runs to its end
        std::vector<std::string> Messages;
    };
    const Case cases[] = {
        {"runs", "menuAnalyseCurrent", nullptr, nullptr},
        {"cancel while measuring", "menuAnalyseCurrent", [](TfrmProgressDialog &d) { d.Button1->click(); },
         [](int i, const std::string &, float) { return i == 4; }},
        {"escape while summarising", "menuAnalyseSelectedSegments", PressEscape,
         [](int, const std::string &, float f) { return f > 0.75f; }},
        {"a failure while measuring",
         "menuAnalyseCurrent",
         [](TfrmProgressDialog &) { throw std::bad_alloc(); },
         [](int i, const std::string &, float) { return i == 6; },
         {"this machine could not give the memory the command needed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(dir.File("SelectedSegsOutput.txt"));
        opened.clear();
        NotingWindow &w = MakeNoting();
        ASSERT_EQ(w.Tree()->LoadSWC(Swc("cell.swc", ChainSWC(60)), true), 1);
        for (int i = 0; i < 60; i += 2)
            w.Tree()->Node(i)->State = 2;
        const std::vector<PlainNode> tree = PlainCopy(*w.Tree());
        const std::vector<std::string> table = TableText(*w.MorphOptions);
        messages.Texts.clear();
        w.Press = c.Press;
        if (c.How)
            w.How = c.How;
        w.findChild<QAction *>(c.Item)->trigger();
        ASSERT_FALSE(w.Reports.empty());
        for (const Seen &s : w.Reports) {
            EXPECT_EQ(s.Caption, "Analysing the reconstruction");
            EXPECT_TRUE(s.CancelOffered);
            EXPECT_FALSE(s.FileMenuEnabled);
        }
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
        EXPECT_EQ(messages.Texts, c.Messages);
        EXPECT_TRUE(PlainCopy(*w.Tree()) == tree);
        if (c.Press) {
            EXPECT_TRUE(w.Pressed);
            EXPECT_FALSE(FileExists(dir.File("SelectedSegsOutput.txt")));
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(TableText(*w.MorphOptions), table);
        } else {
            EXPECT_GE(w.Reports.size(), 10u);
            EXPECT_GT(w.Reports.back().Fraction, 0.9f);
            EXPECT_TRUE(FileExists(dir.File("SelectedSegsOutput.txt")));
            EXPECT_EQ(opened.size(), 1u);
        }
    }
    // A small tree is done before a window would be read.
    TMainGUI::AnalysisProgressNodes = 61;
    NotingWindow &w = MakeNoting();
    ASSERT_EQ(w.Tree()->LoadSWC(Swc("cell.swc", ChainSWC(60)), true), 1);
    w.menuAnalyseCurrent->trigger();
    EXPECT_TRUE(w.Reports.empty());
    EXPECT_FALSE(progress->isVisible());
    TMainGUI::AnalysisProgressNodes = saved;
}
