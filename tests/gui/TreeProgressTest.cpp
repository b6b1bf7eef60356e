// The tree commands that take seconds on 10^6 nodes (Spline Smooth Z, Re-estimate Z, Re-estimate
// Radius) show the progress window while they work on a big tree, with the File menu greyed; the
// window goes again and the menu comes back when they end, a failure included. A small tree shows
// no window. Cancel or Escape stops them and leaves the tree, its history and the undo level as
// they were.
#include "GuiFixture.h"
#include "StackFiles.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <functional>
#include <new>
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
            if (report.Assigned())
                report(Text, Fraction, Cancel);
            Fractions.push_back(Fraction);
            const bool shown = frmProgressDialog && frmProgressDialog->isVisible();
            Captions.push_back(shown ? frmProgressDialog->LMainCaption->text().toStdString() : "(not shown)");
            FileMenuWasEnabled = FileMenuWasEnabled || File1->isEnabled();
            CancelOffered = frmProgressDialog && frmProgressDialog->Button1->isEnabled();
            if (int(Fractions.size()) == FailAt)
                throw std::bad_alloc();
        });
    }
    std::vector<float> Fractions;
    std::vector<std::string> Captions;
    bool FileMenuWasEnabled = false, CancelOffered = false;
    int FailAt = 0; // the report that fails, from 1; 0 for none
    std::function<void(TfrmProgressDialog &)> Press;
};

// What a plain copy of a tree holds: every node's values, type, state and parent's position.
struct PlainNode {
    float X, Y, Z, Radius;
    int Type, State, Parent;
    bool operator==(const PlainNode &) const = default;
};

std::vector<PlainNode> PlainCopy(TreeHandler &Tree)
{
    std::unordered_map<const TreeOverlay *, int> position;
    for (int i = 0; i < Tree.NodeCount(); ++i)
        position[Tree.Node(i)] = i;
    std::vector<PlainNode> nodes;
    for (int i = 0; i < Tree.NodeCount(); ++i) {
        TreeOverlay *n = Tree.Node(i);
        const int parent = n->Parent ? position.at(n->Parent) : -1;
        nodes.push_back({n->X(), n->Y(), n->Z(), n->Radius(), n->Type, n->State, parent});
    }
    return nodes;
}

struct Command {
    const char *Name;
    const char *Item;
    const char *Caption;
    int Step; // nodes handled between two reports
    std::deque<int> Answers;
};

const Command Commands[] = {
    {"spline smooth z", "SplinesmoothZ1", "Smoothing depths", TreeHandler::SmoothingReportStep, {mrYes}},
    {"re-estimate z", "menuReestimateZ", "Re-estimating depths", TreeHandler::ReestimateReportStep, {}},
    {"re-estimate radius", "ReestimateRadius1", "Re-estimating radii", TreeHandler::ReestimateReportStep, {}},
};

class TreeProgress : public GuiProgressFixture
{
protected:
    // A selected chain of Count nodes climbing in depth, over a stack of three slices.
    NotingReportWindow &MakeWithChain(int Count)
    {
        platform::InitialisationStage = 0;
        window = std::make_unique<NotingReportWindow>();
        auto &w = static_cast<NotingReportWindow &>(*window);
        EXPECT_TRUE(w.LoadImageStack(MakeStackFile(dir.File("stack.tif"), 64, 40, 3, Pattern), false, false));
        TreeHandler *tree = w.Tree();
        for (int i = 0; i < Count; ++i) {
            TreeOverlay *node = tree->AddNode(float(8 + i % 48), float(10 + i % 20), float(i / 3 % 3), 1,
                                              i ? tree->Node(i - 1) : nullptr);
            node->State = 2;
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
};
} // namespace

TEST_F(TreeProgress, ABigTreeShowsHowFarTheCommandIs)
{
    for (const Command &c : Commands) {
        SCOPED_TRACE(c.Name);
        NotingReportWindow &w = MakeWithChain(2 * c.Step + 100);
        const bool bar = w.StackBar->isEnabled();
        Run(w, c);
        EXPECT_EQ(w.StackBar->isEnabled(), bar);
        ASSERT_EQ(w.Fractions.size(), 2u);
        EXPECT_EQ(w.Captions, (std::vector<std::string>{c.Caption, c.Caption}));
        EXPECT_FALSE(w.FileMenuWasEnabled);
        EXPECT_GT(w.Fractions[0], 0.4f);
        EXPECT_LT(w.Fractions[0], w.Fractions[1]);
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
        NotingReportWindow &w = MakeWithChain(2 * c.Step + 100);
        w.FailAt = 1;
        const int header = w.Tree()->HeaderLines->Count();
        const bool bar = w.StackBar->isEnabled();
        Run(w, c);
        EXPECT_EQ(w.StackBar->isEnabled(), bar);
        EXPECT_EQ(w.Fractions.size(), 1u);
        EXPECT_EQ(w.Captions, std::vector<std::string>{c.Caption});
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
        // Smoothing that did not reach its end is not recorded as applied.
        EXPECT_EQ(w.Tree()->HeaderLines->Count(), header);
        ASSERT_EQ(messages.Texts.size(), c.Answers.size() + 1);
        EXPECT_EQ(messages.Texts.back(), "this machine could not give the memory the command needed");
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
        NotingReportWindow &w = MakeWithChain(c.Step - 1);
        Run(w, c);
        EXPECT_TRUE(w.Fractions.empty());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(w.File1->isEnabled());
    }
}
