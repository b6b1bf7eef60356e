// The tree commands that take seconds on 10^6 nodes (Spline Smooth Z, Re-estimate Z, Re-estimate
// Radius) show the progress window while they work on a big tree, with the File menu greyed; the
// window goes again and the menu comes back when they end, a failure included. A small tree shows
// no window. Cancel or Escape stops them and leaves the tree, its history and the undo level as
// they were. Nothing driven by a timer or an event touches the tree meanwhile: an auto-backup
// falling due waits for the command's end.
#include "GuiFixture.h"
#include "StackFiles.h"
#include "core/images/Memorybudget.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <functional>
#include <iomanip>
#include <new>
#include <random>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace
{
// A window whose progress reports are noted (and, when asked, fail as an allocation would).
class NotingReportWindow : public TMainGUI
{
public:
    StackLoadCallback ProgressReport() override
    {
        const StackLoadCallback report = TMainGUI::ProgressReport();
        return StackLoadCallback([this, report](const AnsiString &Text, float Fraction, bool *Cancel) {
            // The user stops the command as it first reports.
            if (Press && Fractions.empty())
                Press(*frmProgressDialog);
            if (Fractions.empty() && BeforeFirstReport)
                BeforeFirstReport();
            if (report.Assigned())
                report(Text, Fraction, Cancel);
            Fractions.push_back(Fraction);
            const bool shown = frmProgressDialog && frmProgressDialog->isVisible();
            Captions.push_back(shown ? frmProgressDialog->LMainCaption->text().toStdString() : "(not shown)");
            FileMenuWasEnabled = FileMenuWasEnabled || File1->isEnabled();
            CancelOffered = frmProgressDialog && frmProgressDialog->Button1->isEnabled();
            if (Fractions.size() == 1 && AtFirstReport)
                AtFirstReport();
            if (int(Fractions.size()) == FailAt)
                throw std::bad_alloc();
        });
    }
    std::vector<float> Fractions;
    std::vector<std::string> Captions;
    bool FileMenuWasEnabled = false, CancelOffered = false;
    int FailAt = 0; // the report that fails, from 1; 0 for none
    std::function<void(TfrmProgressDialog &)> Press;
    std::function<void()> BeforeFirstReport, AtFirstReport;
};

enum class Shape { Chain, Twigs, Random };

struct Command {
    const char *Name;
    const char *Item;
    const char *Caption;
    int Step; // nodes handled between two reports
    std::deque<int> Answers;
    Shape Tree = Shape::Chain;
    int PerNode = 1; // reported steps each node of the tree takes
    // A tree that gets two reports, the first half-way; one that gets none.
    int BigTree() const { return (2 * Step + 100) / PerNode; }
    int SmallTree() const { return (Step - 1) / PerNode; }
};

const Command Commands[] = {
    {"spline smooth z", "SplinesmoothZ1", "Smoothing depths", TreeHandler::SmoothingReportStep, {mrYes}},
    // A branched tree sets a branch point (or tip) twice: the share done must count it so.
    {"spline smooth z, twigs",
     "SplinesmoothZ1",
     "Smoothing depths",
     TreeHandler::SmoothingReportStep,
     {mrYes},
     Shape::Twigs,
     2},
    {"re-estimate z", "menuReestimateZ", "Re-estimating depths", TreeHandler::ReestimateReportStep, {}},
    {"re-estimate radius", "ReestimateRadius1", "Re-estimating radii", TreeHandler::ReestimateReportStep, {}},
};

// What a command may change of each node, in the order the nodes were made (a save reorders the
// list).
std::vector<float> DepthsAndRadii(const std::vector<TreeOverlay *> &Nodes)
{
    std::vector<float> values;
    for (TreeOverlay *node : Nodes) {
        values.push_back(node->Z());
        values.push_back(node->Radius());
    }
    return values;
}

// How many of the values differ, with the first that does: a dump of 10^5 values says nothing.
std::string Differences(const std::vector<float> &A, const std::vector<float> &B)
{
    if (A.size() != B.size())
        return "sizes " + std::to_string(A.size()) + " and " + std::to_string(B.size());
    size_t count = 0, first = 0;
    for (size_t i = A.size(); i-- > 0;)
        if (A[i] != B[i]) {
            ++count;
            first = i;
        }
    if (count == 0)
        return std::string();
    std::ostringstream text;
    text << std::setprecision(9) << count << " of " << A.size() << " values differ, the first " << first
         << ": " << A[first] << " against " << B[first];
    return text.str();
}

class TreeProgress : public GuiProgressFixture
{
protected:
    // A selected tree of Count nodes over a stack of three slices: a chain climbing in depth, a
    // chain with a twig of one node on every other node, or random links, places and depths.
    NotingReportWindow &MakeWithChain(int Count, Shape Form = Shape::Chain)
    {
        platform::InitialisationStage = 0;
        window = std::make_unique<NotingReportWindow>();
        auto &w = static_cast<NotingReportWindow &>(*window);
        EXPECT_TRUE(w.LoadImageStack(MakeStackFile(dir.File("stack.tif"), 64, 40, 3, Pattern), false, false));
        TreeHandler *tree = w.Tree();
        std::mt19937 random(7);
        auto below = [&random](int n) { return int(random() % unsigned(n)); };
        nodes.clear();
        for (int i = 0; i < Count; ++i) {
            TreeOverlay *parent = i == 0 ? nullptr : nodes[size_t(i - 1)];
            float x = float(8 + i % 48), y = float(10 + i % 20), z = float(i / 3 % 3);
            if (Form == Shape::Twigs && i % 2 == 0 && i > 0)
                parent = nodes[size_t(i - 2)];
            if (Form == Shape::Random) {
                parent = i == 0 ? nullptr : nodes[size_t(below(i))];
                x = float(4 + below(56));
                y = float(4 + below(32));
                z = float(below(3));
            }
            TreeOverlay *node = tree->AddNode(x, y, z, 1, parent);
            node->State = 2;
            nodes.push_back(node);
        }
        // The stack's loading reported too.
        w.Fractions.clear();
        w.Captions.clear();
        w.FileMenuWasEnabled = false;
        messages.Texts.clear();
        return w;
    }

    void Run(TMainGUI &w, const Command &c)
    {
        messages.Answers = c.Answers;
        w.findChild<QAction *>(c.Item)->trigger();
    }

    std::vector<TreeOverlay *> nodes; // of the last tree made, in the order they were made
};
} // namespace

TEST_F(TreeProgress, ABigTreeShowsHowFarTheCommandIs)
{
    for (const Command &c : Commands) {
        SCOPED_TRACE(c.Name);
        NotingReportWindow &w = MakeWithChain(c.BigTree(), c.Tree);
        const bool bar = w.StackBar->isEnabled();
        Run(w, c);
        EXPECT_EQ(w.StackBar->isEnabled(), bar);
        ASSERT_EQ(w.Fractions.size(), 2u);
        EXPECT_EQ(w.Captions, (std::vector<std::string>{c.Caption, c.Caption}));
        EXPECT_FALSE(w.FileMenuWasEnabled);
        EXPECT_NEAR(w.Fractions[0], 0.5f, 0.02f);
        EXPECT_NEAR(w.Fractions[1], 1.0f, 0.02f);
        EXPECT_LE(w.Fractions[1], 1.0f);
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
        EXPECT_EQ(messages.Texts.size(), c.Answers.size()); // the question, if any, and nothing else
    }
}

TEST_F(TreeProgress, AFailureTakesTheWindowAwayAndSaysWhy)
{
    for (const Command &c : Commands) {
        SCOPED_TRACE(c.Name);
        NotingReportWindow &w = MakeWithChain(c.BigTree(), c.Tree);
        w.FailAt = 1;
        const int header = w.Tree()->HeaderLines->Count();
        const bool bar = w.StackBar->isEnabled();
        const std::vector<float> before = DepthsAndRadii(nodes);
        Run(w, c);
        // What the command had changed by then is back as it was.
        EXPECT_EQ(Differences(DepthsAndRadii(nodes), before), "");
        EXPECT_EQ(w.StackBar->isEnabled(), bar);
        EXPECT_EQ(w.Fractions.size(), 1u);
        EXPECT_EQ(w.Captions, std::vector<std::string>{c.Caption});
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
        // Smoothing that did not reach its end is not recorded as applied.
        EXPECT_EQ(w.Tree()->HeaderLines->Count(), header);
        ASSERT_EQ(messages.Texts.size(), c.Answers.size() + 1);
        EXPECT_EQ(messages.Texts.back(), w.findChild<QAction *>(c.Item)->text().toStdString() +
                                             " failed, and the reconstruction is as it was before.\n"
                                             "this machine could not give the memory the command needed");
    }
}

// What a command would change is kept first, so that a failure can put it back; when that does
// not fit the budget, the command says so and changes nothing.
TEST_F(TreeProgress, KeepingWhatItChangesBeyondTheBudgetIsRefused)
{
    const platform::ScopeGuard budget([] { SetStackMemoryBudget(-1); });
    for (const Command &c : Commands) {
        SCOPED_TRACE(c.Name);
        NotingReportWindow &w = MakeWithChain(c.BigTree(), c.Tree);
        const int header = w.Tree()->HeaderLines->Count();
        const std::vector<float> before = DepthsAndRadii(nodes);
        SetStackMemoryBudget(std::int64_t(c.BigTree()) * 4 - 1);
        Run(w, c);
        SetStackMemoryBudget(-1);
        EXPECT_EQ(Differences(DepthsAndRadii(nodes), before), "");
        EXPECT_TRUE(w.Fractions.empty());
        EXPECT_EQ(w.Tree()->HeaderLines->Count(), header);
        ASSERT_EQ(messages.Texts.size(), c.Answers.size() + 1);
        EXPECT_NE(messages.Texts.back().find(" nodes would take "), std::string::npos)
            << messages.Texts.back();
        EXPECT_NE(messages.Texts.back().find(", so they were not "), std::string::npos)
            << messages.Texts.back();
    }
}

TEST_F(TreeProgress, CancelOrEscapeStopsTheCommandAndLeavesTheTreeAsItWas)
{
    const std::pair<const char *, std::function<void(TfrmProgressDialog &)>> presses[] = {
        {"cancel", [](TfrmProgressDialog &d) { d.Button1->click(); }},
        {"escape", [](TfrmProgressDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    for (const Command &c : Commands)
        for (const auto &[how, press] : presses) {
            SCOPED_TRACE(std::string(c.Name) + ", " + how);
            NotingReportWindow &w = MakeWithChain(c.Step + 100);
            // The chain lies off the slices' best focus, so that every command would change it.
            for (int i = 0; i < w.Tree()->NodeCount(); ++i)
                w.Tree()->Node(i)->Z() = float(i % 7) * 0.25f;
            const std::vector<PlainNode> before = PlainCopy(*w.Tree());
            // An earlier snapshot, which a stopped command keeps as the undo level.
            w.UndoTree->Clear();
            w.UndoTree->AddNode(1, 2, 0, 3, nullptr);
            const std::vector<PlainNode> undo = PlainCopy(*w.UndoTree);
            const int header = w.Tree()->HeaderLines->Count();
            w.Press = press;
            Run(w, c);
            EXPECT_TRUE(w.CancelOffered);
            EXPECT_EQ(w.Fractions.size(), 1u); // stopped at the report it was pressed in
            EXPECT_TRUE(PlainCopy(*w.Tree()) == before);
            EXPECT_TRUE(PlainCopy(*w.UndoTree) == undo);
            EXPECT_EQ(w.Tree()->HeaderLines->Count(), header);
            EXPECT_FALSE(progress->isVisible());
            EXPECT_TRUE(w.File1->isEnabled());
            EXPECT_EQ(messages.Texts.size(), c.Answers.size()); // the question, if any, and nothing else
        }
}

TEST_F(TreeProgress, ASmallTreeShowsNoWindow)
{
    for (const Command &c : Commands) {
        SCOPED_TRACE(c.Name);
        NotingReportWindow &w = MakeWithChain(c.SmallTree(), c.Tree);
        Run(w, c);
        EXPECT_TRUE(w.Fractions.empty());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
    }
}

TEST_F(TreeProgress, AnAutoBackupFallingDueWaitsForTheCommandsEnd)
{
    TreeHandler::SetStampClock([] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); });
    const platform::ScopeGuard clock([] { TreeHandler::SetStampClock(nullptr); });
    const std::string backup = dir.File("__AutoBackup1.swc");
    for (const Command &c : Commands) {
        if (c.Tree != Shape::Chain)
            continue; // the tree here is a random one anyway
        SCOPED_TRACE(c.Name);
        const int count = c.Step + 100; // one report or more
        NotingReportWindow &plain = MakeWithChain(count, Shape::Random);
        Run(plain, c);
        ASSERT_FALSE(plain.Fractions.empty());
        const std::vector<float> expected = DepthsAndRadii(nodes);
        ASSERT_EQ(plain.Tree()->SaveSWC(dir.File("plain.swc"), false), 1);
        ASSERT_FALSE(FileExists(backup));

        // The backup falls due at the first report, and the events processed there ask for it.
        NotingReportWindow &w = MakeWithChain(count, Shape::Random);
        w.BeforeFirstReport = [this, &w] {
            now += 601'000;
            QCoreApplication::postEvent(&w, new QEvent(QEvent::User));
        };
        bool writtenInside = false;
        w.AtFirstReport = [&] { writtenInside = FileExists(backup); };
        Run(w, c);
        EXPECT_FALSE(writtenInside);
        EXPECT_EQ(Differences(DepthsAndRadii(nodes), expected), "");
        // It is written once the command has ended, and holds the command's result.
        QCoreApplication::processEvents();
        ASSERT_TRUE(FileExists(backup));
        const std::string written = testsupport::ReadFile(backup),
                          wanted = testsupport::ReadFile(dir.File("plain.swc"));
        EXPECT_TRUE(written == wanted) << written.substr(0, 600) << "\n----\n" << wanted.substr(0, 600);
        EXPECT_EQ(messages.Texts.size(), c.Answers.size());
        std::remove(backup.c_str());
    }
}
