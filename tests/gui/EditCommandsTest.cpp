// The main window's edit commands: undo, deletion with its questions, selection by kind, the
// snapshot rules, connectivity, Delete Tree, edit tracking, the segment type of the selection and
// the enabling of the Edit menu.
#include "GuiFixture.h"
#include "StackFiles.h"
#include "gui/Wintreescaledialog.h"
#include "tests/support/ModalWatchdog.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <set>

namespace
{
// Message boxes with their kind and buttons, answered from a script (then Yes).
struct Box {
    std::string Text;
    TMsgDlgType Type;
    // Holds 0 for a ShowMessage box and the button mask for a MessageDlg box, so a test that
    // compares Buttons with mbOK also proves which of the two calls was made.
    unsigned Buttons;
};

class BoxRecorder : public platform::MessageService
{
public:
    // Records the text as information with no buttons and takes no entry from Answers, since a
    // plain message returns nothing.
    void ShowMessage(const std::string &text) override
    {
        Boxes.push_back({text, TMsgDlgType::mtInformation, 0});
    }
    int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons) override
    {
        Boxes.push_back({text, type, buttons});
        // An empty script means Yes. Tests rely on this: they queue a single mrNo for the first
        // try, and the same command run again then goes through.
        if (Answers.empty())
            return mrYes;
        int a = Answers.front();
        Answers.pop_front();
        return a;
    }
    std::vector<Box> Boxes;
    // Taken from the front, one entry per MessageDlg. An answer queued for a question that never
    // comes stays here, so tests with several cases assign the whole queue for each case instead
    // of appending to it.
    std::deque<int> Answers;
};

// The test tree; each node's radius is its number + 1, so nodes are known after edits.
//   0 - 1 - 2 -+- 3                      6 (lone)
//              +- 4 - 5 - 16 (on 5)
//   7 -+- 8, 9, 10        11 -+- 12, 13, 14, 15
constexpr int TestNodes = 17;
// Index of each node's parent, -1 for a root. A parent must come before its children, because
// MakeWithTree looks it up among the nodes it has already added.
const int TestParents[TestNodes] = {-1, 0, 1, 2, 2, 4, -1, -1, 7, 7, 7, -1, 11, 11, 11, 11, 5};
// Nodes 5 and 16 share the point (50, 15), which gives the tree one segment of zero length and one
// pair of overlapping points for the selection commands.
const float TestXY[TestNodes][2] = {{10, 10},   {20, 10}, {30, 10},  {40, 5},    {40, 15}, {50, 15},
                                    {100, 100}, {200, 0}, {210, 0},  {200, 10},  {190, 0}, {300, 0},
                                    {310, 0},   {290, 0}, {300, 10}, {300, -10}, {50, 15}};

// Fixture for the edit commands. It puts a recorder in place of the message service, builds the
// 17-node test tree in a new window, and offers static helpers that name nodes by number. The
// number is read back from the radius and not from the index, because deleting and inserting nodes
// shifts indices and Undo exchanges the whole tree.
class EditCommands : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // Comes after the base set-up, so the recorder is the service in force when the test body
        // runs.
        platform::SetMessageService(&boxes);
    }
    void TearDown() override
    {
        GuiFixture::TearDown();
        // The recorder is a member and goes away with this fixture, so the service must point
        // elsewhere before that happens.
        platform::SetMessageService(&messages);
    }

    // Makes a window and fills its tree from the two tables above. It takes no undo snapshot: a
    // test that needs a known undo level calls StoreUndo itself.
    TMainGUI &MakeWithTree()
    {
        TMainGUI &w = Make();
        TreeHandler *t = w.Tree();
        std::vector<TreeOverlay *> nodes;
        for (int i = 0; i < TestNodes; ++i) {
            TreeOverlay *parent = TestParents[i] >= 0 ? nodes[size_t(TestParents[i])] : nullptr;
            // All nodes lie at z = 0, and node i gets radius i + 1, so even node 0 has a radius
            // above zero and a number that Id can recover.
            nodes.push_back(t->AddNode(TestXY[i][0], TestXY[i][1], 0, float(i + 1), parent));
        }
        nodes[4]->Type = 5; // a branch point type with one child
        return w;
    }

    // Adding 0.5 rounds the radius before the cast: node 5 has radius 6, and int(6.5) - 1 gives 5.
    // Null gives -1, so Id(n->Parent) reads -1 for a root. The number holds only while the radius
    // is unchanged; after a command that alters it, use a pointer taken beforehand.
    static int Id(const TreeOverlay *n) { return n ? int(n->Radius() + 0.5f) - 1 : -1; }
    // Searches the given tree and returns null when no node has the number. Look a node up again
    // after Undo, since the window may then show a different tree object.
    static TreeOverlay *Find(TreeHandler *t, int id)
    {
        for (int i = 0; i < t->NodeCount(); ++i)
            if (Id(t->Node(i)) == id)
                return t->Node(i);
        return nullptr;
    }
    // Replaces the selection by writing State directly, where 2 means selected, so no window
    // command runs and no snapshot is taken. Each number must exist in the tree, as the result of
    // Find is used without a check.
    static void Select(TreeHandler *t, std::set<int> ids)
    {
        t->DeselectAll();
        for (int id : ids)
            Find(t, id)->State = 2;
    }
    static std::set<int> Selected(TreeHandler *t)
    {
        std::set<int> s;
        for (int i = 0; i < t->NodeCount(); ++i)
            if (t->Node(i)->State == 2)
                s.insert(Id(t->Node(i)));
        return s;
    }
    static std::set<int> Ids(TreeHandler *t)
    {
        std::set<int> s;
        for (int i = 0; i < t->NodeCount(); ++i)
            s.insert(Id(t->Node(i)));
        return s;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Box &b : boxes.Boxes)
            texts.push_back(b.Text);
        return texts;
    }

    BoxRecorder boxes;
};

TEST_F(EditCommands, UndoTwiceReturnsToTheStartAndKeepsTheDisplaySettings)
{
    TMainGUI &w = MakeWithTree();
    // Copies the untouched tree of 17 nodes. The deletion below takes a snapshot of its own, so
    // the undo tree has 17 nodes when Undo is triggered.
    w.StoreUndo();
    Select(w.Tree(), {3});
    w.DeletePressed();
    ASSERT_EQ(w.Tree()->NodeCount(), TestNodes - 1);
    // These settings change after the snapshot was taken, so an undo that brought back the
    // snapshot's own settings would show here.
    w.SetTreeStyle(2);
    w.SetColourMode(1);
    w.SetFocusMode(1);

    // Undo exchanges the two trees: the full tree of 17 comes back and the reduced one of 16
    // becomes the undo tree. That is why the second undo further down acts as a redo.
    w.Undo1->trigger();
    EXPECT_EQ(w.Tree()->NodeCount(), TestNodes);
    EXPECT_EQ(w.UndoTree->NodeCount(), TestNodes - 1);
    EXPECT_EQ(Id(Find(w.Tree(), 5)->Parent), 4);
    EXPECT_EQ(w.Tree()->Style2D, 2);
    EXPECT_EQ(w.Tree()->ColourMode, 1);
    EXPECT_EQ(w.Tree()->FocusMode, 1);

    w.Undo1Click();
    EXPECT_EQ(w.Tree()->NodeCount(), TestNodes - 1);
    EXPECT_EQ(w.UndoTree->NodeCount(), TestNodes);
    EXPECT_EQ(Find(w.Tree(), 3), nullptr);
    // The selection travels with the tree: deleting node 3 had left its parent 2 selected, and
    // that state returns with the reduced tree.
    EXPECT_EQ(Selected(w.Tree()), std::set<int>{2});
    EXPECT_EQ(w.Tree()->Style2D, 2);
    EXPECT_EQ(w.Tree()->ColourMode, 1);
    EXPECT_EQ(w.Tree()->FocusMode, 1);
}

TEST_F(EditCommands, UndoAndDeleteTreeLeaveConnectModeAndForgetTreePointers)
{
    // Both commands replace or empty the tree, so anything that refers to its nodes by pointer or
    // index must be dropped. Delete Tree asks first and gets Yes from the empty script.
    const std::pair<const char *, std::function<void(TMainGUI &)>> commands[] = {
        {"Undo", [](TMainGUI &w) { w.Undo1Click(); }},
        {"Delete Tree", [](TMainGUI &w) { w.DeleteTree1Click(); }},
    };
    for (const auto &[name, run] : commands) {
        SCOPED_TRACE(name);
        TMainGUI &w = MakeWithTree();
        w.StoreUndo();
        Select(w.Tree(), {2});
        w.menuConnectNodeClick();
        ASSERT_TRUE(w.ConnectMode);
        ASSERT_EQ(Id(w.ConnectParent), 2);
        w.PressedNode = Find(w.Tree(), 5);
        // Index 4 would still be in range after the undo, as both trees have 17 nodes, yet it must
        // be reset because it belongs to the tree that was exchanged.
        w.CycleIndex = 4;
        run(w);
        EXPECT_FALSE(w.ConnectMode);
        EXPECT_EQ(w.ConnectParent, nullptr);
        EXPECT_EQ(w.PressedNode, nullptr);
        EXPECT_EQ(w.CycleIndex, -1);
    }
}

TEST_F(EditCommands, UndoIsIgnoredWhileADragIsActive)
{
    TMainGUI &w = MakeWithTree();
    // Undo exchanges tree objects, so an unchanged pointer together with an unchanged node count
    // shows that nothing was swapped while the drag was active.
    TreeHandler *before = w.Tree();
    for (DragRecord *drag : {&w.LeftDrag, &w.RightDrag, &w.MiddleDrag}) {
        drag->Active = true;
        w.Undo1Click();
        EXPECT_EQ(w.Tree(), before);
        EXPECT_EQ(w.Tree()->NodeCount(), TestNodes);
        drag->Active = false;
    }
    // With the drags over, the same call does swap, which proves that the checks in the loop would
    // have noticed an undo.
    w.Undo1Click();
    EXPECT_EQ(w.Tree()->NodeCount(), 0); // the undo tree started empty
}

TEST_F(EditCommands, DeletionQuestionsAndJoinRule)
{
    struct Case {
        const char *Name;
        std::set<int> Select;
        bool QueryNonTips;
        bool Join;
        int Answer;
        // Compared in full, so the count inside the text is checked as well.
        const char *Question; // null: no question
        std::set<int> Gone;
        std::set<int> SelectedAfter;
        // -1 means that node 5 is still there but has no parent, which is what Id gives for null.
        int ParentOf5; // after the deletion; -2 when 5 is gone
        int ParentOf16;
    };
    const char *one = "Are you sure that you want to delete this dendritic segment?";
    // One deleted node leaves its parent selected; several leave nothing selected. QueryNonTips
    // governs only the question for a single non-tip: several nodes are asked about even with it
    // off. Join hangs the children on the nearest ancestor that stays: with 4 and 5 deleted, node
    // 16 passes over 4 and ends up on 2, while with 3 and 5 deleted it goes to 4. Disconnect
    // leaves them as roots, as does Join when the deleted node was itself a root.
    const Case cases[] = {
        {"tip: never asks", {3}, true, true, mrYes, nullptr, {3}, {2}, 4, 5},
        {"non-tip, asked, Yes, join", {4}, true, true, mrYes, one, {4}, {2}, 2, 5},
        {"non-tip, asked, No", {4}, true, true, mrNo, one, {}, {4}, 4, 5},
        {"non-tip, not asked, disconnect", {4}, false, false, mrNo, nullptr, {4}, {2}, -1, 5},
        {"root with children: they become roots", {0}, false, true, mrYes, nullptr, {0}, {}, 4, 5},
        {"several, Yes",
         {3, 5},
         false,
         true,
         mrYes,
         "Are you sure that you want to delete these 2 dendritic segments?",
         {3, 5},
         {},
         -2,
         4},
        {"several, No",
         {3, 4, 5},
         true,
         true,
         mrNo,
         "Are you sure that you want to delete these 3 dendritic segments?",
         {},
         {3, 4, 5},
         4,
         5},
        {"several, join skips selected ancestors",
         {4, 5},
         true,
         true,
         mrYes,
         "Are you sure that you want to delete these 2 dendritic segments?",
         {4, 5},
         {},
         -2,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TMainGUI &w = MakeWithTree();
        // The recorder outlives each window, so boxes from the previous case must go before the
        // count is checked.
        boxes.Boxes.clear();
        boxes.Answers = {c.Answer};
        w.menuQueryNonTips->setChecked(c.QueryNonTips);
        (c.Join ? w.RJoin : w.RDisconnect)->trigger();
        Select(w.Tree(), c.Select);
        // Set by hand, because every case expects it to be off afterwards, including those where
        // the answer is No and nothing is deleted.
        w.ConnectMode = true;
        w.DeletePressed();
        if (c.Question) {
            ASSERT_EQ(boxes.Boxes.size(), 1u);
            EXPECT_EQ(boxes.Boxes[0].Text, c.Question);
            EXPECT_EQ(boxes.Boxes[0].Type, TMsgDlgType::mtConfirmation);
            EXPECT_EQ(boxes.Boxes[0].Buttons, unsigned(mbYes | mbNo));
        } else {
            EXPECT_TRUE(boxes.Boxes.empty());
        }
        std::set<int> left;
        for (int i = 0; i < TestNodes; ++i)
            if (!c.Gone.count(i))
                left.insert(i);
        EXPECT_EQ(Ids(w.Tree()), left);
        EXPECT_EQ(Selected(w.Tree()), c.SelectedAfter);
        EXPECT_FALSE(w.ConnectMode);
        TreeOverlay *five = Find(w.Tree(), 5);
        EXPECT_EQ(five ? Id(five->Parent) : -2, c.ParentOf5);
        // Node 16 is in none of the Gone sets, so Find cannot return null here.
        EXPECT_EQ(Id(Find(w.Tree(), 16)->Parent), c.ParentOf16);
        // ChildCount is stored in each node and not worked out on demand, so the deletion has to
        // keep it up to date. It is compared with a count made from the parent links, for every
        // node that is left.
        for (int i = 0; i < w.Tree()->NodeCount(); ++i) {
            int children = 0;
            for (int j = 0; j < w.Tree()->NodeCount(); ++j)
                children += w.Tree()->Node(j)->Parent == w.Tree()->Node(i);
            EXPECT_EQ(w.Tree()->Node(i)->ChildCount, children) << "node " << Id(w.Tree()->Node(i));
        }
    }
}

TEST_F(EditCommands, RepeatedDeletionWalksBackAlongTheBranch)
{
    TMainGUI &w = MakeWithTree();
    Select(w.Tree(), {16});
    // Deleting 16 selects 5, which has just lost its only child and is now a tip itself; the same
    // then happens to 5 and 4. It ends on node 2, which still has child 3.
    for (int expectSelected : {5, 4, 2}) {
        w.DeletePressed();
        EXPECT_EQ(Selected(w.Tree()), std::set<int>{expectSelected});
    }
    EXPECT_TRUE(boxes.Boxes.empty()); // each one was a tip by then
    EXPECT_EQ(Ids(w.Tree()).size(), size_t(TestNodes - 3));
}

TEST_F(EditCommands, NothingIsDeletedWithoutASelection)
{
    TMainGUI &w = MakeWithTree();
    w.DeletePressed();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(w.Tree()->NodeCount(), TestNodes);
}

TEST_F(EditCommands, SelectByKindAddsOrReplacesAsEachCommandSays)
{
    std::set<int> all;
    for (int i = 0; i < TestNodes; ++i)
        all.insert(i);
    std::set<int> inverted = all;
    inverted.erase(1);
    struct Case {
        const char *Name;
        std::set<int> Expected; // node 1 is selected beforehand
    };
    // Node 1 has a parent and a single child and fits none of the kinds, so finding it in a result
    // means that the command added to the selection. Only the trifurcation and quadrification
    // commands do so; the others replace it. Branch points are nodes with exactly two children: 7
    // with three and 11 with four are left out. Tips include the lone node 6. Node 4 is incomplete
    // because it has the branch point type but one child.
    const Case cases[] = {
        {"Deletelonenodes1", {6}},
        {"menuSelectTips", {3, 6, 8, 9, 10, 12, 13, 14, 15, 16}},
        {"SelectParentlessNodes1", {0, 6, 7, 11}},
        {"SelectBranchPoints1", {2}},
        {"SelectTrifurcations1", {1, 7}},
        {"menuSelectQuadAndUp", {1, 11}},
        {"SelectZeroLength1", {16}},
        {"menuShortCompartments", {16}},
        {"menuSelectIncompleteBranchPoints", {4}},
        {"SelectOverlappingPoints1", {5}},
        {"DeselectAll1", {}},
        {"InvertSelection1", inverted},
    };
    // One window serves all cases, which works because the commands only change the selection:
    // each pass checks that all nodes are still there, and Select starts the next one afresh.
    TMainGUI &w = MakeWithTree();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Select(w.Tree(), {1});
        auto *item = w.findChild<QAction *>(c.Name);
        // The names are Qt object names looked up at run time, so a renamed action shows up here
        // and not at compile time.
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_EQ(Selected(w.Tree()), c.Expected);
        EXPECT_EQ(Ids(w.Tree()), all);
    }
    EXPECT_TRUE(boxes.Boxes.empty());
}

// "and Up": a node with five children is selected too, one with three is not.
TEST_F(EditCommands, SelectQuadrificationsAndUpTakesMoreThanFourChildren)
{
    TMainGUI &w = Make();
    TreeHandler *t = w.Tree();
    std::vector<TreeOverlay *> parents;
    for (int children : {5, 4, 3}) {
        // The parents stand at x = 0, 100 and 200, as the size is read before the new parent is
        // pushed.
        const float x = 100.0f * float(parents.size());
        TreeOverlay *parent = t->AddNode(x, 0, 0, 1, nullptr);
        parents.push_back(parent);
        for (int i = 0; i < children; ++i)
            t->AddNode(x + 10, 10.0f * float(i), 0, 1, parent);
    }
    t->DeselectAll();
    w.findChild<QAction *>("menuSelectQuadAndUp")->trigger();
    std::vector<bool> selected;
    for (TreeOverlay *p : parents)
        selected.push_back(p->State == 2);
    EXPECT_EQ(selected, (std::vector<bool>{true, true, false}));
    // The flags above cover only the parents; a total of 2 shows that none of the twelve children
    // was selected either.
    int count = 0;
    for (int i = 0; i < t->NodeCount(); ++i)
        count += t->Node(i)->State == 2;
    EXPECT_EQ(count, 2);
}

TEST_F(EditCommands, SnapshotRules)
{
    // Before each command the undo tree holds one node fewer than the tree, so a snapshot shows
    // as an undo tree of the tree's size before the command.
    struct Case {
        const char *Name;
        std::set<int> Select;
        std::function<void(TMainGUI &)> Run;
        bool Snapshot;
        // Left empty for most cases, which answers any question with Yes.
        std::deque<int> Answers = {};
    };
    // Makes a command that triggers the named action. The name is captured as a pointer, which is
    // fine for the string literals used in the table.
    auto item = [](const char *name) {
        return [name](TMainGUI &w) { w.findChild<QAction *>(name)->trigger(); };
    };
    // Makes a command that picks a segment type as a user would. The combo box reports a change
    // only when its index really changes, so it is first put on 0 with the guard set, which keeps
    // that step from editing the nodes. The index passed must therefore not be 0. Index 1 stands
    // for type 2, and index 2 for type 3, which the nodes have from the start.
    auto type = [](int index) {
        return [index](TMainGUI &w) {
            w.SegmentBoxGuard = true;
            w.SegmentBox->setCurrentIndex(0);
            w.SegmentBoxGuard = false;
            w.SegmentBox->setCurrentIndex(index);
        };
    };
    // The snapshot is not tied to whether a command changes the tree. Select Lone Nodes takes one
    // though it only selects, and a refused reversal has already taken its own. Disconnecting,
    // subdividing, flipping and the z commands change nodes and take none. Deletion takes one only
    // after the answer is Yes, and a type change only if some selected node gets a different type.
    const Case cases[] = {
        {"delete a tip", {3}, [](TMainGUI &w) { w.DeletePressed(); }, true},
        {"delete several, Yes", {3, 5}, [](TMainGUI &w) { w.DeletePressed(); }, true, {mrYes}},
        {"delete a non-tip, No", {4}, [](TMainGUI &w) { w.DeletePressed(); }, false, {mrNo}},
        {"delete several, No", {3, 5}, [](TMainGUI &w) { w.DeletePressed(); }, false, {mrNo}},
        {"delete nothing selected", {}, [](TMainGUI &w) { w.DeletePressed(); }, false},
        {"type of the selection", {3, 5}, type(1), true},
        {"type with nothing selected", {}, type(1), false},
        {"type the selection has already", {3, 5}, type(2), false},
        {"Select Lone Nodes", {}, item("Deletelonenodes1"), true},
        {"remove parent", {5}, [](TMainGUI &w) { w.toolbarRemoveParentClick(); }, true},
        {"remove parent, none selected", {}, [](TMainGUI &w) { w.toolbarRemoveParentClick(); }, false},
        {"remove parent, two selected", {3, 5}, [](TMainGUI &w) { w.toolbarRemoveParentClick(); }, false},
        {"reverse a chain", {4, 5}, item("menuReverseSection"), true},
        {"reverse refused (snapshot kept as documented)", {3, 5}, item("menuReverseSection"), true},
        {"re-estimate radius without slices", {5}, item("ReestimateRadius1"), false},
        {"connect node", {2}, item("menuConnectNode"), false},
        {"disconnect selected", {4, 5}, item("menuDisconnect"), false, {mrYes}},
        {"subdivide", {5}, item("SubdivideSegment1"), false},
        {"flip horizontally", {}, item("FlipHorizontally1"), false},
        {"flip vertically", {}, item("FlipVertically1"), false},
        {"translate z", {}, item("TranslateZ1"), false},
        {"spline smooth z", {}, item("SplinesmoothZ1"), false, {mrYes}},
        {"set z to current slice", {5}, item("SetZtoCurrentSlice1"), false},
        {"re-estimate z", {5}, item("menuReestimateZ"), false},
        {"select tips", {}, item("menuSelectTips"), false},
        {"invert selection", {}, item("InvertSelection1"), false},
        {"cycle through selected", {3}, item("CycleThroughSelected1"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TMainGUI &w = MakeWithTree();
        w.StoreUndo();
        // StoreUndo has copied 17 nodes and this makes 18, so afterwards an undo tree of 18 means
        // a new snapshot and 17 means none. Radius 99 keeps its number, 98, clear of the test
        // nodes.
        w.Tree()->AddNode(500, 500, 0, 99, nullptr);
        Select(w.Tree(), c.Select);
        boxes.Answers = c.Answers;
        // Read before the command runs, since the command may change the count itself: deleting a
        // tip leaves 17 nodes in the tree but 18 in the snapshot.
        const int before = w.Tree()->NodeCount();
        c.Run(w);
        EXPECT_EQ(w.UndoTree->NodeCount(), c.Snapshot ? before : before - 1);
    }
}

TEST_F(EditCommands, ReestimateRadiusMeasuresTheSelectionOnTheStackWithOneSnapshot)
{
    TMainGUI &w = MakeWithTree();
    // A dark band 9 pixels wide along y = 15 under the segment from node 4 to node 5.
    ASSERT_TRUE(
        w.LoadImageStack(MakeStackFile(dir.File("band.tif"), 96, 40, 3,
                                       [](int, int y, int) { return std::abs(y - 15) <= 4 ? 20 : 220; }),
                         false, false));
    // The same marker as in SnapshotRules: 17 nodes in the undo tree and 18 in the tree, so the
    // size of the undo tree tells whether a command took a snapshot.
    w.StoreUndo();
    w.Tree()->AddNode(500, 500, 0, 99, nullptr);
    Select(w.Tree(), {});
    w.ReestimateRadius1->trigger(); // nothing selected: nothing to measure, no snapshot
    EXPECT_EQ(w.UndoTree->NodeCount(), TestNodes);

    Select(w.Tree(), {5});
    // Taken before the measurement, because that changes the radius and with it the number that
    // Find goes by.
    TreeOverlay *five = Find(w.Tree(), 5);
    w.ReestimateRadius1->trigger();
    EXPECT_EQ(w.UndoTree->NodeCount(), TestNodes + 1);
    // Node 5 starts with radius 6 and the band's half width is about 4.5. The limits around it are
    // wide, so the test asks for a plausible measurement and not for an exact one.
    EXPECT_NE(five->Radius(), 6.0f);
    EXPECT_GT(five->Radius(), 2.0f);
    EXPECT_LT(five->Radius(), 8.0f);
}

TEST_F(EditCommands, SelectLoneNodesOnAnEmptyTreeKeepsTheUndoLevel)
{
    TMainGUI &w = MakeWithTree();
    w.StoreUndo();
    // A snapshot of the emptied tree would overwrite the stored 17 nodes with none. On a tree with
    // nodes the same command does take one, as SnapshotRules shows.
    w.Tree()->Clear();
    w.Deletelonenodes1->trigger();
    EXPECT_EQ(w.UndoTree->NodeCount(), TestNodes);
}

TEST_F(EditCommands, DeleteTreeAsksAndCannotBeUndone)
{
    for (int answer : {mrNo, mrCancel, mrYes}) {
        SCOPED_TRACE(answer);
        TMainGUI &w = MakeWithTree();
        w.StoreUndo();
        boxes.Boxes.clear();
        boxes.Answers = {answer};
        w.DeleteTree1->trigger();
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text,
                  "Are you sure you want to delete the current tree reconstruction?  Any "
                  "unsaved changes will be lost.\n\nThis action may not be undone.");
        EXPECT_EQ(boxes.Boxes[0].Type, TMsgDlgType::mtWarning);
        EXPECT_EQ(boxes.Boxes[0].Buttons, unsigned(mbYes | mbNo | mbCancel));
        EXPECT_EQ(w.Tree()->NodeCount(), answer == mrYes ? 0 : TestNodes);
        // Yes empties the undo tree as well, which is what makes the deletion final: the undo that
        // follows only exchanges one empty tree for another. After No or Cancel both trees hold 17
        // nodes, so the count stays the same through the undo.
        EXPECT_EQ(w.UndoTree->NodeCount(), answer == mrYes ? 0 : TestNodes);
        w.Undo1Click();
        EXPECT_EQ(w.Tree()->NodeCount(), answer == mrYes ? 0 : TestNodes);
        if (answer == mrYes)
            EXPECT_EQ(w.Tree()->HeaderLines->Count(), 4);
    }
}

TEST_F(EditCommands, ConnectivityMessages)
{
    struct Case {
        const char *Name;
        std::set<int> Select;
        // A pointer to the handler, so each case calls it directly and does not depend on a menu
        // item or button being enabled.
        void (TMainGUI::*Command)();
        const char *Text;
        TMsgDlgType Type;
    };
    const Case cases[] = {
        {"connect, none",
         {},
         &TMainGUI::toolbarConnectClick,
         "Error: no parent node selected.  In order to connect nodes, select the desired parent dendritic "
         "node "
         "first, reselect this option, then click on the desired child node.",
         TMsgDlgType::mtWarning},
        {"connect, two",
         {3, 5},
         &TMainGUI::menuConnectNodeClick,
         "Only the desired parent node must be selected in order to create a connection.  Select the desired "
         "parent dendritic node first, reselect this option, then click on the desired child node.",
         TMsgDlgType::mtWarning},
        {"disconnect, one",
         {3},
         &TMainGUI::toolbarDisconnectClick,
         "Please select two or more nodes in order for their mutual connections to be removed.",
         TMsgDlgType::mtInformation},
        {"remove parent, none",
         {},
         &TMainGUI::toolbarRemoveParentClick,
         "When a single node is selected, this button severs the connection between the selected node and "
         "its "
         "parent.",
         TMsgDlgType::mtInformation},
        {"remove parent, two",
         {3, 5},
         &TMainGUI::toolbarRemoveParentClick,
         "This action can only be performed when only one node is selected.  In order to remove multiple "
         "connections, use the 'Disconnect Selected Nodes' toolbar button.",
         TMsgDlgType::mtInformation},
        {"reverse, branched",
         {2, 3, 4},
         &TMainGUI::toolbarReverseClick,
         "To reverse directionality a single unbranching section of neurite must be selected",
         TMsgDlgType::mtInformation},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TMainGUI &w = MakeWithTree();
        boxes.Boxes.clear();
        Select(w.Tree(), c.Select);
        (w.*c.Command)();
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text, c.Text);
        EXPECT_EQ(boxes.Boxes[0].Type, c.Type);
        EXPECT_EQ(boxes.Boxes[0].Buttons, unsigned(mbOK));
        // A refused command must leave no trace: connect mode stays off, and the links from 5 to 4
        // and from 3 to 2 are still in place.
        EXPECT_FALSE(w.ConnectMode);
        EXPECT_EQ(Id(Find(w.Tree(), 5)->Parent), 4);
        EXPECT_EQ(Id(Find(w.Tree(), 3)->Parent), 2);
    }
}

TEST_F(EditCommands, DisconnectRemoveParentAndReverseChangeTheLinks)
{
    TMainGUI &w = MakeWithTree();
    // Both links among these three, 2 to 4 and 4 to 5, are to be cut. Node 3 hangs on the selected
    // node 2 but is not selected itself, so its link has to stay.
    Select(w.Tree(), {2, 4, 5});
    boxes.Answers = {mrNo};
    w.menuDisconnectClick();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "Are you sure that you wish to remove the connections between all selected nodes?");
    EXPECT_EQ(boxes.Boxes[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(Id(Find(w.Tree(), 5)->Parent), 4);
    // The selection is still the one made above, and the script is used up, so the default answer
    // applies.
    w.menuDisconnectClick(); // Yes
    EXPECT_EQ(Find(w.Tree(), 5)->Parent, nullptr);
    EXPECT_EQ(Find(w.Tree(), 4)->Parent, nullptr);
    EXPECT_EQ(Id(Find(w.Tree(), 3)->Parent), 2);
    // Node 2 had children 3 and 4. Losing 4 must lower the stored count to 1, and removing the
    // parent of 3 below brings it to 0.
    EXPECT_EQ(Find(w.Tree(), 2)->ChildCount, 1);

    Select(w.Tree(), {3});
    w.toolbarRemoveParentClick();
    EXPECT_EQ(Find(w.Tree(), 3)->Parent, nullptr);
    EXPECT_EQ(Find(w.Tree(), 2)->ChildCount, 0);

    // 0 - 1 - 2 reversed: 2 becomes the root.
    Select(w.Tree(), {0, 1, 2});
    w.menuReverseSectionClick();
    EXPECT_EQ(Find(w.Tree(), 2)->Parent, nullptr);
    EXPECT_EQ(Id(Find(w.Tree(), 1)->Parent), 2);
    EXPECT_EQ(Id(Find(w.Tree(), 0)->Parent), 1);

    // Connect mode needs exactly one node and remembers it.
    Select(w.Tree(), {7});
    w.toolbarConnectClick();
    EXPECT_TRUE(w.ConnectMode);
    EXPECT_EQ(Id(w.ConnectParent), 7);
}

TEST_F(EditCommands, SubdivideInsertsTheMidpointAndKeepsParentFirstOrder)
{
    TMainGUI &w = MakeWithTree();
    Select(w.Tree(), {5});
    TreeOverlay *five = Find(w.Tree(), 5);
    w.SubdivideSegment1->trigger();
    ASSERT_EQ(w.Tree()->NodeCount(), TestNodes + 1);
    // The new node is reached through the link from node 5, as its number depends on a radius that
    // this test does not assume.
    TreeOverlay *mid = five->Parent;
    ASSERT_NE(mid, nullptr);
    // Halfway between node 4 at (40, 15) and node 5 at (50, 15).
    EXPECT_FLOAT_EQ(mid->X(), 45);
    EXPECT_FLOAT_EQ(mid->Y(), 15);
    EXPECT_EQ(Id(mid->Parent), 4);
    // Node 4 loses 5 and gains the new node, so its count stays at 1.
    EXPECT_EQ(Find(w.Tree(), 4)->ChildCount, 1);
    // No node may have a parent at its own index or a later one. A midpoint simply appended at the
    // end would come after its child 5 and fail here.
    for (int i = 0; i < w.Tree()->NodeCount(); ++i)
        for (int j = i; j < w.Tree()->NodeCount(); ++j)
            EXPECT_NE(w.Tree()->Node(i)->Parent, w.Tree()->Node(j)) << "parent after child at " << i;
}

TEST_F(EditCommands, SegmentTypeOfTheSelection)
{
    TMainGUI &w = MakeWithTree();
    Select(w.Tree(), {3, 5});
    w.SegmentBox->setCurrentIndex(1);
    EXPECT_EQ(Find(w.Tree(), 3)->Type, 2);
    EXPECT_EQ(Find(w.Tree(), 5)->Type, 2);
    EXPECT_EQ(Find(w.Tree(), 2)->Type, 3);
    // With the guard set, the box can be moved without editing anything: the selected nodes keep
    // type 2 although index 0 is now shown.
    w.SegmentBoxGuard = true;
    w.SegmentBox->setCurrentIndex(0);
    w.SegmentBoxGuard = false;
    EXPECT_EQ(Find(w.Tree(), 3)->Type, 2);
}

TEST_F(EditCommands, CycleThroughSelectedWrapsAndFollowsTheNodeDepth)
{
    TMainGUI &w = MakeWithTree();
    // Gives the two selected nodes different depths, so the slice position shows which of them the
    // command went to.
    Find(w.Tree(), 5)->Z() = 7;
    Select(w.Tree(), {2, 5});
    // The index of node 2, the first selected node. The cycle must come back to it after passing
    // node 5, and must stay on it when nothing is selected any more.
    const int index2 = w.Tree()->NextSelectedIndex(0);
    for (int expect : {2, 5, 2}) {
        w.CycleThroughSelected1->trigger();
        EXPECT_EQ(Id(w.Tree()->Node(w.CycleIndex)), expect);
        EXPECT_FLOAT_EQ(w.SliceZ, expect == 5 ? 7.0f : 0.0f);
    }
    EXPECT_EQ(w.CycleIndex, index2);
    w.Tree()->DeselectAll();
    w.CycleThroughSelected1->trigger();
    EXPECT_EQ(w.CycleIndex, index2);
}

TEST_F(EditCommands, EditMenuEnablingFollowsTheSelection)
{
    struct Case {
        std::set<int> Select;
        bool Some, One, Several;
    };
    // None, one and two selected nodes. One and Several exclude each other: connecting needs
    // exactly one node, disconnecting at least two.
    const Case cases[] = {{{}, false, false, false}, {{3}, true, true, false}, {{3, 5}, true, false, true}};
    TMainGUI &w = MakeWithTree();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Select.size());
        Select(w.Tree(), c.Select);
        // The enabling is worked out when the menu is about to open. Emitting the signal by hand
        // runs that step without showing a menu that would wait for input.
        emit w.Edit1->aboutToShow();
        EXPECT_EQ(w.ReestimateRadius1->isEnabled(), c.Some);
        EXPECT_EQ(w.SetZtoCurrentSlice1->isEnabled(), c.Some);
        EXPECT_EQ(w.DeselectAll1->isEnabled(), c.Some);
        EXPECT_EQ(w.menuConnectNode->isEnabled(), c.One);
        EXPECT_EQ(w.menuDisconnect->isEnabled(), c.Several);
        // Closed again, the shortcuts reach the commands whatever was selected when it opened.
        emit w.Edit1->aboutToHide();
        for (QAction *a : {w.ReestimateRadius1, w.SetZtoCurrentSlice1, w.DeselectAll1, w.menuConnectNode,
                           w.menuDisconnect})
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }
}

TEST_F(EditCommands, RecordChangesTakesTheReferenceTree)
{
    TMainGUI &w = MakeWithTree();
    w.menuRecordChanges->trigger();
    EXPECT_TRUE(w.menuRecordChanges->isChecked());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(
        boxes.Boxes[0].Text,
        "Edit tracking enabled: all changes to the reconstruction will be added as comments in the SWC file "
        "header.  Unless keeping track of every change is of high importance, this option does not usually "
        "need to be enabled.\n\nThe current tree state will be used as the original.");
    EXPECT_EQ(boxes.Boxes[0].Type, TMsgDlgType::mtInformation);
    EXPECT_EQ(w.ReferenceTree->NodeCount(), TestNodes);
    // Each node remembers its position in the reference tree, which at this moment equals its own
    // index.
    for (int i = 0; i < TestNodes; ++i)
        EXPECT_EQ(w.Tree()->Node(i)->ReferenceIndex, i);

    w.menuRecordChanges->trigger();
    EXPECT_FALSE(w.menuRecordChanges->isChecked());
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[1].Text, "Edit tracking is now disabled.");
    // Switching tracking off keeps the reference tree as it was.
    EXPECT_EQ(w.ReferenceTree->NodeCount(), TestNodes);
}

TEST_F(EditCommands, OptionItemsOnlyChangeTheirTicks)
{
    TMainGUI &w = MakeWithTree();
    EXPECT_TRUE(w.RJoin->isChecked());
    EXPECT_TRUE(w.menuQueryNonTips->isChecked());
    // The two items exclude each other, so ticking one clears the other without a click on it.
    w.RDisconnect->trigger();
    EXPECT_TRUE(w.RDisconnect->isChecked());
    EXPECT_FALSE(w.RJoin->isChecked());
    w.menuQueryNonTips->trigger();
    EXPECT_FALSE(w.menuQueryNonTips->isChecked());
    EXPECT_EQ(w.Tree()->NodeCount(), TestNodes);
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(EditCommands, DepthAndTransformCommands)
{
    TMainGUI &w = MakeWithTree();
    Select(w.Tree(), {5});
    w.SliceZ = 4;
    w.SetZtoCurrentSlice1->trigger();
    EXPECT_FLOAT_EQ(Find(w.Tree(), 5)->Z(), 4);
    EXPECT_FLOAT_EQ(Find(w.Tree(), 4)->Z(), 0);
    // Moves the whole tree down by 1, whatever is selected: node 5 goes from 4 to 3 and the
    // unselected node 4 from 0 to -1.
    w.TranslateZ1->trigger();
    EXPECT_FLOAT_EQ(Find(w.Tree(), 5)->Z(), 3);
    EXPECT_FLOAT_EQ(Find(w.Tree(), 4)->Z(), -1);
    w.FlipHorizontally1->trigger();
    w.FlipVertically1->trigger();
    // Flipping changes the sign of the coordinate, so node 5 moves from (50, 15) to (-50, -15).
    EXPECT_FLOAT_EQ(Find(w.Tree(), 5)->X(), -50);
    EXPECT_FLOAT_EQ(Find(w.Tree(), 5)->Y(), -15);

    const int header = w.Tree()->HeaderLines->Count();
    boxes.Answers = {mrNo};
    w.SplinesmoothZ1->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(boxes.Boxes[0].Buttons, unsigned(mbYes | mbNo));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this sentence.
    EXPECT_EQ(boxes.Boxes[0].Text.rfind(
                  "This will smooth the Z-coordinates of the reconstruction with B Splines", 0),
              0u);
    EXPECT_EQ(w.Tree()->HeaderLines->Count(), header);
    w.SplinesmoothZ1->trigger(); // Yes
    ASSERT_EQ(w.Tree()->HeaderLines->Count(), header + 1);
    // The old count is the index of the line just added. Only its end is compared, since what
    // stands before the bracket is left open here.
    const std::string line = (*w.Tree()->HeaderLines)[header];
    const std::string suffix = "): B-Spline smoothing applied on Z.";
    // Must hold before the subtraction below, which is unsigned and would wrap round for a shorter
    // line.
    ASSERT_GT(line.size(), suffix.size());
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix);
}

TEST_F(EditCommands, ScaleTreeAppliesTheDialogAfterTheWarning)
{
    TTreeScaleDialog dialog;
    // The command uses the dialog through this global pointer. It is cleared at the end because
    // the dialog lives only as long as this function.
    TreeScaleDialog = &dialog;
    // The edit history gains "Tree scaled" only when the tree was scaled: not after No, nor
    // when the factor would take x beyond the single range (refused with a box of its own).
    struct Case {
        int answer;
        const char *factor;
        float x; // of the node at 50
        int boxes, lines;
    } cases[] = {{mrNo, "2", 50, 1, 0}, {mrYes, "2", 101, 1, 1}, {mrYes, "1e38", 50, 2, 0}};
    // Node 5 starts at x = 50: factor 2 and offset 1 give 101. With 1e38 the product is 5e39,
    // beyond the largest single of about 3.4e38, so the tree stays as it is and a second box
    // explains the refusal.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + " " + c.factor);
        TMainGUI &w = MakeWithTree();
        boxes.Boxes.clear();
        boxes.Answers = {c.answer};
        const int header = w.Tree()->HeaderLines->Count();
        bool openDuring = false;
        testsupport::ModalWatchdog watchdog;
        // Queued before the command is triggered, because the trigger does not return until the
        // dialog closes; the timer fires inside the dialog's own event loop. The dialog opens in
        // the No case too, so the answer decides only whether its values are applied.
        QTimer::singleShot(0, [&] {
            openDuring = w.DialogOpen;
            dialog.EXMult->setText(c.factor);
            dialog.EXOffset->setText("1");
            dialog.accept();
        });
        w.ScaleTree1->trigger();
        EXPECT_TRUE(openDuring);
        EXPECT_FALSE(w.DialogOpen);
        ASSERT_EQ(boxes.Boxes.size(), size_t(c.boxes));
        EXPECT_EQ(
            boxes.Boxes[0].Text.rfind("Warning: scaling the reconstruction in this way is permanent.", 0),
            0u);
        if (c.boxes > 1)
            EXPECT_EQ(boxes.Boxes[1].Text.rfind("The tree was not scaled", 0), 0u);
        EXPECT_FLOAT_EQ(Find(w.Tree(), 5)->X(), c.x);
        EXPECT_EQ(w.Tree()->HeaderLines->Count(), header + c.lines);
    }
    TreeScaleDialog = nullptr;
}

TEST_F(EditCommands, LoadNewTypeListAsksForATextFile)
{
    TMainGUI &w = Make();
    std::string file = dir.File("types.txt");
    testsupport::WriteFile(file, "Cell body\n\nDendrite\n");
    chosen = {file};
    w.BLoadSegmentList->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Title, "Please select the text file containing the segment definitions");
    EXPECT_NE(requests[0].Filter.find("*.txt"), std::string::npos);
    // The blank line counts as an entry with an empty name, so Dendrite keeps number 3, and the
    // final line break adds no fourth entry.
    ASSERT_EQ(w.SegmentBox->count(), 3);
    EXPECT_EQ(w.SegmentBox->itemText(1).toStdString(), "2 - ");
    EXPECT_EQ(w.SegmentBox->itemText(2).toStdString(), "3 - Dendrite");
    EXPECT_EQ(w.SegmentBox->currentIndex(), 0);

    w.BLoadSegmentList->click(); // cancelled
    EXPECT_EQ(w.SegmentBox->count(), 3);

    testsupport::WriteFile(file, "");
    w.LoadSegmentTypes(file);
    // An empty file is accepted as a list without types: the old entries go, no index is current,
    // and no message appears.
    EXPECT_EQ(w.SegmentBox->count(), 0);
    EXPECT_EQ(w.SegmentBox->currentIndex(), -1);
    EXPECT_TRUE(boxes.Boxes.empty());
}
} // namespace
