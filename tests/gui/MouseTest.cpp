// The mouse over the main window's 2D view: hand tracing (drag thresholds, joins), selection by
// click and its kinds, node drags and their undo copy, connect-mode clicks, panning, slice moves
// and the status bar texts.
#include "GuiFixture.h"
#include "StackFiles.h"
#include "gui/Winprogressdialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QPushButton>

#include <cmath>

namespace
{
// Drives the main window's mouse handlers by direct calls, without Qt events, and then checks the
// tree, the undo copy, the slice, the cursor and the messages. Open makes the window that the
// other helpers reach through the fixture's pointer, so it has to run first in a test. Add and
// plain writes to State set the scene; Press, MoveTo and Release turn image pixels into screen
// points, and Drag and Click chain them. Tests that loop over cases reset the window at the end of
// each turn, so no case sees the tree or drag state of another.
class Mouse : public GuiProgressFixture
{
protected:
    TMainGUI &Open()
    {
        TMainGUI &w = MakeActive();
        w.resize(900, 700);
        w.SetZoomLevel(0);
        w.RefreshDisplay();
        return w;
    }
    void LoadStack(int Size)
    {
        // gtest allows ASSERT_TRUE only in a function that returns void. A failed load leaves this
        // helper alone, and the test that called it carries on.
        ASSERT_TRUE(
            window->LoadImageStack(MakeStackFile(dir.File("s.tif"), Size, Size, 1, Pattern), false, false));
        window->SetZoomLevel(0);
        window->RefreshDisplay();
    }
    // Half a pixel is added to aim at the middle of the image pixel, so that rounding to a whole
    // screen point does not slip to a neighbour.
    QPoint Screen(float x, float y) { return window->View->ImageToScreenPoint(x + 0.5f, y + 0.5f); }
    void Press(float x, float y, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QPoint s = Screen(x, y);
        window->ImageMouseDown(b, m, s.x(), s.y());
    }
    // No button is passed, so what a move means depends on the drag state that an earlier Press
    // left in the window; without one it is plain hovering.
    void MoveTo(float x, float y, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QPoint s = Screen(x, y);
        window->ImageMouseMove(m, s.x(), s.y());
    }
    void Release(float x, float y, Qt::MouseButton b = Qt::LeftButton,
                 Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QPoint s = Screen(x, y);
        window->ImageMouseUp(b, m, s.x(), s.y());
    }
    void Drag(float x0, float y0, float x1, float y1, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        Press(x0, y0, Qt::LeftButton, m);
        MoveTo(x1, y1, m);
        Release(x1, y1, Qt::LeftButton, m);
    }
    void Click(float x, float y, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        Press(x, y, Qt::LeftButton, m);
        Release(x, y, Qt::LeftButton, m);
    }
    TreeHandler &Tree() { return *window->Tree(); }
    TreeOverlay *Add(float x, float y, TreeOverlay *parent, int type = 3)
    {
        TreeOverlay *n = Tree().AddNode(x, y, 0, 2, parent);
        n->Type = type;
        return n;
    }
    std::vector<TreeOverlay *> Selected()
    {
        // Collected by node index, not in the order of the clicks, so expected lists have to
        // follow the tree: clicking d and then b still gives b, d.
        std::vector<TreeOverlay *> s;
        for (int i = 0; i < Tree().NodeCount(); ++i)
            if (Tree().Node(i)->State != 0)
                s.push_back(Tree().Node(i));
        return s;
    }
};

TEST_F(Mouse, ManualDragThresholds)
{
    // The two offsets count as a sum that must exceed 5, whatever their signs. Straight distance
    // would not fit: 4, 2 is about 4.47 long and adds a node, while 0, 5 is 5 long and does not.
    // The sums are 6 and 5.
    struct Case {
        int DX, DY;
        bool Adds;
    };
    for (Case c : {Case{3, 2, false}, Case{4, 2, true}, Case{0, 5, false}, Case{-6, 0, true}}) {
        TMainGUI &w = Open();
        Drag(100, 100, 100.0f + float(c.DX), 100.0f + float(c.DY));
        ASSERT_EQ(Tree().NodeCount(), c.Adds ? 1 : 0) << c.DX << "+" << c.DY;
        if (c.Adds) {
            TreeOverlay *n = Tree().Node(0);
            // The stroke is taken as a diameter: the node sits at its middle with half its length
            // as radius. For 4, 2 that is 102, 101 and about 2.24.
            EXPECT_FLOAT_EQ(n->X(), 100.0f + float(c.DX) / 2);
            EXPECT_FLOAT_EQ(n->Y(), 100.0f + float(c.DY) / 2);
            EXPECT_FLOAT_EQ(n->Radius(), std::hypot(float(c.DX), float(c.DY)) / 2);
            EXPECT_EQ(n->State, 2);
            EXPECT_EQ(n->Type, w.SelectedSegmentType());
            EXPECT_EQ(w.UndoTree->NodeCount(), 0);
        }
        EXPECT_FALSE(w.RubberBand->Visible);
        EXPECT_FALSE(w.LeftDrag.Active);
        window.reset();
    }
}

TEST_F(Mouse, ManualJoinDistance)
{
    // On a 512 x 512 first slice the limit is 25.6 pixels; with no stack any distance joins.
    struct Case {
        int Stack;
        float ReleaseX;
        bool Joins;
    };
    // The stroke ends level with the parent at 100, 100, so the release point is 25 pixels away
    // for 125 and 26 for 126, on either side of 25.6. The new node's centre, at y 120, is about 32
    // away in both cases, so the limit has to apply to the release point.
    for (Case c : {Case{512, 125, true}, Case{512, 126, false}, Case{0, 400, true}}) {
        Open();
        if (c.Stack)
            LoadStack(c.Stack);
        TreeOverlay *parent = Add(100, 100, nullptr);
        parent->State = 2;
        window->RefreshDisplay();
        Drag(c.ReleaseX, 140, c.ReleaseX, 100);
        ASSERT_EQ(Tree().NodeCount(), 2);
        TreeOverlay *added = Tree().Node(0) == parent ? Tree().Node(1) : Tree().Node(0);
        EXPECT_EQ(added->Parent == parent, c.Joins) << c.Stack << " " << c.ReleaseX;
        window.reset();
    }
}

TEST_F(Mouse, ManualSegmentJoinsTheFirstSelectedOfSeveral)
{
    Open();
    TreeOverlay *a = Add(100, 100, nullptr);
    TreeOverlay *b = Add(300, 300, nullptr);
    a->State = b->State = 2;
    window->RefreshDisplay();
    Drag(200, 140, 200, 100);
    ASSERT_EQ(Tree().NodeCount(), 3);
    EXPECT_EQ(Tree().Node(2)->Parent, a);
    // A click without a drag deselects, unless Shift is held.
    Tree().Node(0)->State = 2;
    Click(400, 400, Qt::ShiftModifier);
    // The two are the node just set by hand and the one the stroke added, which comes out
    // selected; the stroke itself has dropped a and b.
    EXPECT_EQ(Selected().size(), 2u);
    Click(400, 400);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(Tree().NodeCount(), 3);
}

TEST_F(Mouse, SelectionKindFromModifiers)
{
    TMainGUI &w = Open();
    // Alt wins over Ctrl, and Shift has no part in the kind; it matters to whether a click
    // replaces the selection.
    const std::pair<Qt::KeyboardModifiers, int> cases[] = {
        {Qt::NoModifier, 0},
        {Qt::ShiftModifier, 0},
        {Qt::ControlModifier, 1},
        {Qt::AltModifier, 3},
        {Qt::ControlModifier | Qt::AltModifier, 3},
        {Qt::ShiftModifier | Qt::ControlModifier, 1},
    };
    for (auto [m, kind] : cases)
        EXPECT_EQ(w.SelectionKind(m), kind);
    w.ToBranchPoint->trigger();
    EXPECT_EQ(w.SelectionKind(Qt::ControlModifier), 2);
}

TEST_F(Mouse, ClicksSelectByKind)
{
    TMainGUI &w = Open();
    // a - b - c - d, and c - e: c is a branch point; e has type 4.
    TreeOverlay *a = Add(50, 50, nullptr, 1);
    TreeOverlay *b = Add(100, 50, a);
    TreeOverlay *c = Add(150, 50, b);
    TreeOverlay *d = Add(200, 50, c);
    TreeOverlay *e = Add(150, 120, c, 4);
    w.RefreshDisplay();
    using V = std::vector<TreeOverlay *>;
    Click(200, 50);
    EXPECT_EQ(Selected(), V({d}));
    EXPECT_EQ(w.SegmentBox->currentIndex(), 2);
    // x 75 is halfway between a and b, well off both nodes of radius 2. A segment belongs to its
    // child end, so b is hit and not a.
    Click(75, 50, Qt::ShiftModifier); // on b's segment
    EXPECT_EQ(Selected(), V({b, d}));
    Click(75, 50, Qt::ShiftModifier); // toggles off again
    EXPECT_EQ(Selected(), V({d}));
    Click(200, 50, Qt::ControlModifier);
    EXPECT_EQ(Selected(), V({a, b, c, d}));
    w.ToBranchPoint->trigger();
    Click(200, 50, Qt::ControlModifier); // the walk stops below the branch point c
    EXPECT_EQ(Selected(), V({d}));
    Click(150, 120, Qt::AltModifier);
    EXPECT_EQ(Selected(), V({e}));
    EXPECT_EQ(w.StatusText(1).toStdString(), "1 node selected");
    // Ctrl+Alt on a node draws a rubber band instead: a click deselects.
    Click(150, 120, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(w.StatusText(1).toStdString(), "No nodes selected");
    // No click took an undo copy.
    EXPECT_EQ(w.UndoTree->NodeCount(), 0);
}

TEST_F(Mouse, NodeDragMovesTheSelectionWithOneUndoCopy)
{
    TMainGUI &w = Open();
    TreeOverlay *a = Add(100, 100, nullptr);
    TreeOverlay *b = Add(160, 100, a);
    TreeOverlay *c = Add(220, 100, b);
    a->State = b->State = 2;
    w.RefreshDisplay();
    // A 4-pixel move is still a click.
    Press(160, 100);
    MoveTo(164, 100);
    EXPECT_EQ(w.LeftDrag.Dragging, 0);
    Release(164, 100);
    EXPECT_EQ(Selected(), std::vector<TreeOverlay *>({b}));
    EXPECT_EQ(w.UndoTree->NodeCount(), 0);
    EXPECT_FLOAT_EQ(b->X(), 160);

    // Dragging a selected node moves every selected node by the same offset.
    a->State = 2;
    w.RefreshDisplay();
    // Both a and b are selected at this press and both move below, so the press must not cut the
    // selection down to b; that is left to a release without a drag.
    Press(160, 100);
    MoveTo(165, 100); // passes the threshold: the undo copy
    EXPECT_EQ(w.LeftDrag.Dragging, 1);
    EXPECT_EQ(w.UndoTree->NodeCount(), 3);
    for (int x = 166; x <= 180; ++x)
        MoveTo(float(x), 110);
    Release(180, 110);
    // The offset is counted from the press, not from the point where the threshold was passed: 180
    // - 160 is 20, so b goes to 180 and a from 100 to 120. c is not selected and stays at 220.
    EXPECT_FLOAT_EQ(b->X(), 180);
    EXPECT_FLOAT_EQ(b->Y(), 110);
    EXPECT_FLOAT_EQ(a->X(), 120);
    EXPECT_FLOAT_EQ(c->X(), 220);
    ASSERT_EQ(w.UndoTree->NodeCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(w.UndoTree->Node(i)->Y(), 100) << "the undo copy is not the state before the drag";

    // Dragging an unselected node moves only it.
    w.RefreshDisplay();
    Press(220, 100);
    MoveTo(220, 106);
    MoveTo(220, 130);
    Release(220, 130);
    EXPECT_FLOAT_EQ(c->Y(), 130);
    EXPECT_FLOAT_EQ(b->Y(), 110);
    EXPECT_EQ(Selected(), std::vector<TreeOverlay *>({c}));
}

// A node press becomes a drag once the pointer has gone more than 4 pixels in x or in y; the
// node then follows from the next move on.
TEST_F(Mouse, NodeDragThreshold)
{
    // Each axis is judged alone, unlike the sum used for tracing: -4, 4 adds up to 8 but stays a
    // click.
    struct Case {
        int DX, DY;
        bool Drags;
    };
    for (Case c : {Case{4, 0, false}, Case{5, 0, true}, Case{0, -4, false}, Case{0, -5, true},
                   Case{-4, 4, false}, Case{-5, 2, true}}) {
        SCOPED_TRACE(std::to_string(c.DX) + "," + std::to_string(c.DY));
        TMainGUI &w = Open();
        TreeOverlay *n = Add(160, 100, nullptr);
        w.RefreshDisplay();
        const float x = 160.0f + float(c.DX), y = 100.0f + float(c.DY);
        Press(160, 100);
        MoveTo(x, y);
        MoveTo(x, y);
        Release(x, y);
        EXPECT_FLOAT_EQ(n->X(), c.Drags ? x : 160);
        EXPECT_FLOAT_EQ(n->Y(), c.Drags ? y : 100);
        EXPECT_EQ(w.UndoTree->NodeCount(), c.Drags ? 1 : 0);
        EXPECT_EQ(n->State, 2); // selected by the drag, or by the click
        window.reset();
    }
}

TEST_F(Mouse, ConnectModeClick)
{
    TMainGUI &w = Open();
    TreeOverlay *a = Add(50, 50, nullptr);
    TreeOverlay *b = Add(100, 50, a);
    TreeOverlay *c = Add(150, 50, b);
    TreeOverlay *r = Add(50, 200, nullptr);
    TreeOverlay *s = Add(100, 200, r);
    w.RefreshDisplay();

    // Joining c's own root below c would make a loop: refused with a message.
    w.ConnectMode = true;
    w.ConnectParent = c;
    c->State = 2;
    Click(75, 50); // on b's segment
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("loop"), std::string::npos);
    EXPECT_EQ(a->Parent, nullptr);
    EXPECT_EQ(b->Parent, a);
    EXPECT_TRUE(w.ConnectMode);
    EXPECT_EQ(w.UndoTree->NodeCount(), 0);

    // A click on a child of a root joins the root and its piece.
    Click(75, 200);
    EXPECT_EQ(r->Parent, c);
    EXPECT_EQ(s->Parent, r);
    EXPECT_EQ(c->ChildCount, 1);
    EXPECT_FALSE(w.ConnectMode);
    EXPECT_EQ(w.ConnectParent, nullptr);
    // All five nodes are in the copy, both pieces together. Node 3 is r, still without a parent,
    // so the copy dates from before the join.
    EXPECT_EQ(w.UndoTree->NodeCount(), 5);
    EXPECT_EQ(w.UndoTree->Node(3)->Parent, nullptr);
}

TEST_F(Mouse, PanSliceMovesAndStatusTexts)
{
    TMainGUI &w = Open();
    ASSERT_TRUE(w.LoadImageStack(MakeStackFile(dir.File("d.tif"), 64, 64, 30, Pattern), false, false));
    w.SetZoomLevel(0);
    w.SetSlice(true, 20);
    QPoint p = Screen(10, 10);
    w.ImageMouseMove(Qt::NoModifier, p.x(), p.y());
    EXPECT_EQ(w.StatusText(0).toStdString(), " X: 10.00, Y: 10.00, Z: 20.00");

    // Middle button: a 10-pixel move down lowers the slice by 5, steps of 3 by 1 each.
    w.ImageMouseDown(Qt::MiddleButton, Qt::NoModifier, p.x(), p.y());
    w.ImageMouseMove(Qt::NoModifier, p.x(), p.y() + 10);
    EXPECT_FLOAT_EQ(w.SliceZ, 15);
    // Each move counts from the one before, not from the press: 3 down gives 14, 3 more give 13,
    // and going back up by 10 adds 5 for 18.
    w.ImageMouseMove(Qt::NoModifier, p.x(), p.y() + 13);
    w.ImageMouseMove(Qt::NoModifier, p.x(), p.y() + 16);
    EXPECT_FLOAT_EQ(w.SliceZ, 13);
    w.ImageMouseMove(Qt::NoModifier, p.x(), p.y() + 6);
    EXPECT_FLOAT_EQ(w.SliceZ, 18);
    w.ImageMouseUp(Qt::MiddleButton, Qt::NoModifier, p.x(), p.y() + 6);
    EXPECT_FALSE(w.MiddleDrag.Active);

    // Right button pans: the image point under the mouse follows it.
    QPointF before = w.View->ScreenToImagePointF(p.x(), p.y());
    w.ImageMouseDown(Qt::RightButton, Qt::NoModifier, p.x(), p.y());
    w.ImageMouseMove(Qt::NoModifier, p.x() + 7, p.y() + 3);
    w.ImageMouseUp(Qt::RightButton, Qt::NoModifier, p.x() + 7, p.y() + 3);
    QPointF after = w.View->ScreenToImagePointF(p.x() + 7, p.y() + 3);
    EXPECT_NEAR(after.x(), before.x(), 1.0);
    EXPECT_NEAR(after.y(), before.y(), 1.0);
    EXPECT_FALSE(w.RightDrag.Active);
}

TEST_F(Mouse, RadiusDragNeedsOneSelectedNode)
{
    TMainGUI &w = Open();
    TreeOverlay *a = Add(100, 100, nullptr);
    TreeOverlay *b = Add(200, 100, a);
    w.RefreshDisplay();
    Press(150, 130, Qt::MiddleButton, Qt::ControlModifier);
    EXPECT_FALSE(w.MiddleDrag.Active);
    b->State = 2;
    w.RefreshDisplay();
    Press(150, 130, Qt::MiddleButton, Qt::ControlModifier);
    EXPECT_TRUE(w.MiddleDrag.Active);
    // The radius follows the pointer's distance from the line of the segment, not from the node:
    // the segment from a to b runs at y 100, so y 112 gives 12, while b itself is about 51 away.
    MoveTo(150, 112);
    Release(150, 112, Qt::MiddleButton, Qt::ControlModifier);
    EXPECT_NEAR(b->Radius(), 12.0f, 1.0f);
    EXPECT_FLOAT_EQ(w.UndoTree->Node(1)->Radius(), 2);
}

TEST_F(Mouse, HiddenTreeAsksBeforeAPress)
{
    TMainGUI &w = Open();
    w.ShowTree->setChecked(false);
    messages.Answers.push_back(mrYes);
    Drag(100, 100, 140, 100);
    EXPECT_TRUE(w.ShowTree->isChecked());
    // The press is used up by the question: a 40-pixel stroke would otherwise have added a node.
    EXPECT_EQ(Tree().NodeCount(), 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].substr(0, 45), "Warning: the existing tree is currently set t");
}
} // namespace

namespace
{
// Custom cursors all have the shape Qt::BitmapCursor, so the pixmap has to be compared as well.
// The cache key tells pixmaps apart without looking at pixels: copies of one pixmap share it,
// while two drawn alike but separately do not, so ScreenCursor has to hand out the same pixmap for
// the same number.
bool SameCursor(const QCursor &a, const QCursor &b)
{
    return a.shape() == b.shape() && a.pixmap().cacheKey() == b.pixmap().cacheKey();
}

TEST_F(Mouse, CursorShapes)
{
    TMainGUI &w = Open();
    TreeOverlay *a = Add(100, 100, nullptr);
    w.RefreshDisplay();
    MoveTo(100, 100);
    EXPECT_TRUE(SameCursor(w.Image->cursor(), ScreenCursor(5)));
    MoveTo(300, 300);
    EXPECT_TRUE(SameCursor(w.Image->cursor(), ScreenCursor(8)));
    // Ctrl+Alt starts a rubber band even on a node, so the cursor is the one for empty ground.
    MoveTo(100, 100, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(SameCursor(w.Image->cursor(), ScreenCursor(8)));
    w.ConnectMode = true;
    w.ConnectParent = a;
    MoveTo(100, 100);
    EXPECT_TRUE(SameCursor(w.Image->cursor(), ScreenCursor(7)));
    MoveTo(300, 300);
    EXPECT_TRUE(SameCursor(w.Image->cursor(), ScreenCursor(6)));
}

TEST_F(Mouse, MultistackModeDragsAStack)
{
    TMainGUI &w = Open();
    LoadStack(64);
    w.BStackMode->click();
    ASSERT_EQ(w.Mode, 2);
    SerialStack *stack = w.Stacks->Stacks[0].get();
    MoveTo(20, 20);
    EXPECT_TRUE(SameCursor(w.Image->cursor(), ScreenCursor(9)));
    Press(20, 20);
    EXPECT_EQ(w.DraggedStack, stack);
    // One move is enough here, with no threshold step as for nodes: going from 20, 20 to 30, 25
    // shifts the origin from 0, 0 to 10, 5.
    MoveTo(30, 25);
    Release(30, 25);
    EXPECT_EQ(stack->OriginX, 10);
    EXPECT_EQ(stack->OriginY, 5);
    EXPECT_EQ(w.DraggedStack, nullptr);
    // A press beside every stack starts no drag.
    Press(200, 200);
    EXPECT_FALSE(w.LeftDrag.Active);
}
} // namespace
