// The mouse over the main window's 2D view: node presses and drags, selection by click, the
// rubber band of manual tracing, panning, slice moves, the radius drag, stack drags in
// multistack mode and the connect-mode click. Semi-automatic traces hand over to Guitrace.cpp.
#include "gui/Gui.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>

#include <cmath>
#include <cstdlib>

// Turns mouse events on the 2D view into selections, tree edits, panning, slice changes and stack
// moves. A press fills the drag record of its button, ImageMouseMove acts on whichever records are
// active, and ImageMouseUp completes the gesture and then resets the released button's record.
// Mode picks what a left drag does: 0 draws a rubber band that becomes a node, 1 feeds the
// automatic trace, 2 moves a stack. In modes 0 and 1 a press on a node takes precedence, and it
// stays undecided between click and drag until the pointer has moved far enough. PressedNode,
// DraggedStack and ConnectParent carry the target from one event to the next.
void TMainGUI::ToSomaClick()
{
    ToSoma->setChecked(true);
}

void TMainGUI::ToBranchPointClick()
{
    ToBranchPoint->setChecked(true);
}

// Distance is in image pixels and must stay below 5% of the longer side of the first stack's first
// slice: with a 1000 by 800 slice, 49 joins and 50 does not. Without slices there is no limit; a
// null bitmap gives size 0, so nothing joins.
bool TMainGUI::WithinJoinDistance(float Distance)
{
    if (!FirstStackHasSlices())
        return true;
    TFakeBitmap *first = Stacks->Stacks[0]->GetBitmap(0);
    const float size = first ? float(std::max(first->Width, first->Height)) : 0.0f;
    return Distance < 0.05f * size;
}

// ---------------------------------------------------------------------------------------------
// Selection by click

int TMainGUI::SelectionKind(Qt::KeyboardModifiers Shift) const
{
    // Alt is tested before Ctrl, so holding both gives 3. The result is the Kind that SelectNode
    // switches on.
    if (Shift & Qt::AltModifier)
        return 3;
    if (Shift & Qt::ControlModifier)
        return ToSoma->isChecked() ? 1 : 2;
    return 0;
}

// A null Node stands for a click on empty space: it clears the selection unless Add is set. Kind 0
// takes the single node, 1 and 2 its lineage in one of two directions, anything else the nodes of
// the same type.
void TMainGUI::SelectNode(TreeOverlay *Node, int Kind, bool Add)
{
    TreeHandler *tree = Tree();
    if (!tree)
        return;
    if (!Node) {
        if (!Add)
            tree->DeselectAll();
        return;
    }
    if (!Add)
        tree->DeselectAll();
    switch (Kind) {
    case 0:
        // The toggle serves Add: clicking an already selected node takes it out while the rest
        // stay selected.
        if (Node->State != 0) {
            Node->State = 0;
        } else {
            Node->State = 2;
            ShowSegmentType(Node->Type);
        }
        break;
    case 1:
    case 2:
        tree->SelectLineage(Node, Kind == 1 ? 0 : 1);
        ShowSegmentType(Node->Type);
        break;
    default:
        tree->SelectSameType(Node);
        break;
    }
    // Runs for every kind, even when the node was just unselected, so the view moves to the node's
    // depth.
    SetSlice(true, Node->Z());
}

TreeOverlay *TMainGUI::SelectNodeAt(int X, int Y, int Kind, bool Add)
{
    TreeOverlay *node = Tree() ? Tree()->NearestNode(float(X), float(Y)) : nullptr;
    SelectNode(node, Kind, Add);
    return node;
}

void TMainGUI::ShowSegmentType(int Type)
{
    // Types count from 1 and box entries from 0, so type 3 shows entry 2. A type without an entry
    // leaves the box as it is.
    if (Type < 1 || Type > SegmentBox->count())
        return;
    // setCurrentIndex emits its change signal before it returns, so the guard is up while the
    // slots run. Putting back the old value instead of false keeps a guard that a caller had
    // already raised.
    bool guard = SegmentBoxGuard;
    SegmentBoxGuard = true;
    SegmentBox->setCurrentIndex(Type - 1);
    SegmentBoxGuard = guard;
}

// The inverse of ShowSegmentType. An empty choice has index -1 and so yields 0, which
// ShowSegmentType ignores.
int TMainGUI::SelectedSegmentType() const
{
    return SegmentBox->currentIndex() + 1;
}

// ---------------------------------------------------------------------------------------------
// Node presses and drags

void TMainGUI::BeginNodePress(TreeOverlay *Node, Qt::KeyboardModifiers Shift, int X, int Y)
{
    // Nothing is selected yet, since the press may turn into a drag. The caller must have checked
    // that Tree() is not null.
    PressedNode = Node;
    Tree()->SavePositions();
    LeftDrag.Reset();
    LeftDrag.Active = true;
    LeftDrag.StartX = X;
    LeftDrag.StartY = Y;
    // The press point in image coordinates stays fixed for the whole drag; DragNode measures the
    // displacement from it.
    QPointF p = View->ScreenToImagePointF(X, Y);
    LeftDrag.OffsetX = float(p.x());
    LeftDrag.OffsetY = float(p.y());
    LeftDrag.OffsetZ = 0;
    LeftDrag.NodePress = 1;
    // The modifiers are taken at the press, so letting go of Ctrl, Alt or Shift before the button
    // does not change what EndNodePress selects.
    LeftDrag.SelectKind = SelectionKind(Shift);
    LeftDrag.AddToSelection = Shift & Qt::ShiftModifier;
}

// Below the threshold the press remains a click. Pressed at x 100, a move to 104 does nothing, 105
// starts the drag, and the following event makes the first move.
void TMainGUI::DragNode(int X, int Y)
{
    if (!PressedNode)
        return;
    QPointF p = View->ScreenToImagePointF(X, Y);
    if (LeftDrag.Dragging == 1) {
        // Passes the total displacement since the press, not the step since the last event, so
        // rounding does not build up.
        Tree()->MoveSelected(float(p.x()) - LeftDrag.OffsetX, float(p.y()) - LeftDrag.OffsetY, 0);
        RefreshDisplay();
    } else if (std::abs(X - LeftDrag.StartX) > 4 || std::abs(Y - LeftDrag.StartY) > 4) {
        // The copy is the state before the drag: one per drag.
        StoreUndo();
        // Dragging a selected node takes the whole selection along; dragging an unselected one
        // first makes it the only selected node.
        if (PressedNode->State == 0) {
            Tree()->DeselectAll();
            PressedNode->State = 2;
        }
        QPoint s = View->ImageToScreenPoint(PressedNode->X(), PressedNode->Y());
        LeftDrag.StartX = s.x();
        LeftDrag.StartY = s.y();
        LeftDrag.Dragging = 1;
    }
}

// Must run before LeftDrag is reset, because Dragging tells a click from a finished drag. The
// selection that BeginNodePress put off is made here.
void TMainGUI::EndNodePress()
{
    if (PressedNode && LeftDrag.Dragging == 0) {
        SelectNode(PressedNode, LeftDrag.SelectKind, LeftDrag.AddToSelection);
        PressedNode = nullptr;
        RefreshDisplay();
    } else if (LeftDrag.Dragging == 1) {
        // The moved nodes' segment lengths and the 3D view follow the drag's end.
        Update3DGeometry();
        Refresh3DView(false);
        RefreshDisplay();
    }
}

// Works only with exactly one selected node, whose radius follows the pointer. The screen distance
// is divided by the screen length of one image unit: 30 pixels at a scale of 2 give radius 15. A
// negative distance leaves the radius alone.
void TMainGUI::DragRadius(int X, int Y)
{
    TreeHandler *tree = Tree();
    if (!tree || tree->CountSelected() != 1)
        return;
    TreeOverlay *node = tree->FirstSelected();
    float d = node->ScreenDistance(float(X), float(Y));
    if (d >= 0) {
        StoreUndo();
        node->Radius() = std::fabs(d / View->ScaleToScreen(1));
    }
    RefreshDisplay();
}

// ---------------------------------------------------------------------------------------------
// Rubber band

void TMainGUI::BeginRubberBand(int X, int Y)
{
    QPointF p = View->ScreenToImagePointF(X, Y);
    // Both ends start at the press point. Values 0 and 1 hold the fixed end, 2 and 3 the end that
    // DragRubberBand moves.
    RubberBand->SetParams(MakeOverlayParams4(float(p.x()), float(p.y()), float(p.x()), float(p.y())));
    RubberBand->Visible = true;
    RefreshDisplay();
}

void TMainGUI::DragRubberBand(int X, int Y)
{
    QPointF p = View->ScreenToImagePointF(X, Y);
    RubberBand->Params.Value[2] = float(p.x());
    RubberBand->Params.Value[3] = float(p.y());
    RefreshDisplay();
    LeftDrag.Moved = true;
}

// ---------------------------------------------------------------------------------------------
// Connect mode

void TMainGUI::ConnectToNode(int X, int Y)
{
    TreeHandler *tree = Tree();
    if (!tree || !ConnectParent)
        return;
    // Adds the clicked node to the selection, in which ConnectParent is expected to be already. A
    // click that hits nothing leaves fewer than two selected, and connect mode simply goes on.
    SelectNodeAt(X, Y, 0, true);
    const int selected = tree->CountSelected();
    if (selected > 2) {
        ShowMessage("Crappy programmer error #157: more than two segments are selected - this should not be "
                    "possible.");
        return;
    }
    if (selected != 2)
        return;
    TreeOverlay *child = nullptr;
    for (int i = 0; i < tree->NodeCount() && !child; ++i)
        if (tree->Node(i)->State != 0 && tree->Node(i) != ConnectParent)
            child = tree->Node(i);
    if (!child)
        return;
    // A piece joined by its root when the click hit a child of a root.
    TreeOverlay *joined = child;
    // If root A has child B and the click hits B, A is what gets attached and B stays below it, so
    // the piece is joined whole. A node deeper down is instead cut from its parent and takes its
    // own descendants along.
    if (child->Parent && !child->Parent->Parent)
        joined = child->Parent;
    // Joining a node below its own descendant (or below itself) would make a loop.
    for (TreeOverlay *a = ConnectParent; a; a = a->Parent) {
        if (a == joined) {
            // Leaves ConnectParent as the selected node, so the next click can choose another
            // piece.
            child->State = 0;
            RefreshDisplay();
            ShowMessage("Cannot connect: the chosen parent lies in the piece being connected, so the "
                        "connection would make a loop.");
            return;
        }
    }
    // Comes after the loop check, so a refused connection stores no undo state.
    StoreUndo();
    if (TreeOverlay *p = child->Parent) {
        if (p->Parent) {
            // The old parent loses a child here and ConnectParent gains one below; both counts
            // must change along with the Parent link.
            p->ChildCount--;
        } else {
            // The root takes the clicked node's place, and the selection moves with it.
            child->State = 0;
            p->State = 2;
            child = p;
        }
    }
    child->Parent = ConnectParent;
    // Needs the new Parent link to be in place, as the length belongs to the segment between the
    // two.
    child->UpdateLength();
    ConnectParent->ChildCount++;
    ConnectMode = false;
    ConnectParent->State = 0;
    ConnectParent = nullptr;
    // The new parent may stand later in the node list than the child, so the parent-first order
    // has to be restored before the geometry is rebuilt.
    tree->SortParentFirst();
    Update3DGeometry();
    Refresh3DView(false);
    Image->setCursor(ScreenCursor(5));
    RefreshDisplay();
}

// ---------------------------------------------------------------------------------------------
// The image control's mouse events

void TMainGUI::ImageMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (!View || !Tree())
        return;
    if (Button == Qt::RightButton) {
        RightDrag.Moved = false;
        if (!RightDrag.Active) {
            RightDrag.Reset();
            RightDrag.Active = true;
            RightDrag.StartX = X;
            RightDrag.StartY = Y;
        }
    } else if (Button == Qt::LeftButton) {
        // In connect mode a left press is a complete action: no drag starts, and the release finds
        // nothing to finish.
        if (ConnectMode) {
            ConnectToNode(X, Y);
            return;
        }
        if (Mode == 0 || Mode == 1) {
            TreeOverlay *q = Tree()->NearestNode(float(X), float(Y));
            if (!ShowTree->isChecked()) {
                if (ShowMessageDialog(
                        "Warning: the existing tree is currently set to be invisible (this state "
                        "is toggled by pressing F6).  It must be made visible again in order to "
                        "continue reconstruction.  Make visible and continue?",
                        TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) {
                    ShowTree->setChecked(true);
                    RefreshDisplay();
                }
                // The press is used up whatever the answer; tracing starts with the next one.
                return;
            }
            // Ctrl+Alt ignores a node under the pointer, so a band or trace can begin on top of
            // existing nodes.
            const bool ctrlAlt = (Shift & Qt::ControlModifier) && (Shift & Qt::AltModifier);
            if (q && !ctrlAlt) {
                BeginNodePress(q, Shift, X, Y);
            } else if (Mode == 0) {
                BeginRubberBand(X, Y);
                LeftDrag.Reset();
                LeftDrag.Active = true;
                LeftDrag.StartX = X;
                LeftDrag.StartY = Y;
            } else {
                StartAutoTrace(X, Y);
            }
        } else if (Mode == 2) {
            QPointF p = View->ScreenToImagePointF(X, Y);
            SerialStack *stack = Stacks->GetStackAt(int(p.x()), int(p.y()), SliceZ);
            if (stack) {
                DraggedStack = stack;
                LeftDrag.Reset();
                LeftDrag.Active = true;
                LeftDrag.StartX = X;
                LeftDrag.StartY = Y;
                // Keeps the grabbed point under the pointer: a press at 130 on a stack with origin
                // 100 stores 30, and moving to 150 puts the origin at 120. The Z offset lets the
                // stack follow slice changes made during the drag.
                LeftDrag.OffsetX = float(p.x()) - float(stack->OriginX);
                LeftDrag.OffsetY = float(p.y()) - float(stack->OriginY);
                LeftDrag.OffsetZ = SliceZ - stack->OriginZ;
            }
        }
    } else if (Button == Qt::MiddleButton) {
        if (Shift & Qt::ControlModifier) {
            if ((Mode == 0 || Mode == 1) && Tree()->CountSelected() == 1) {
                StoreUndo();
                MiddleDrag.Reset();
                MiddleDrag.Active = true;
                MiddleDrag.StartX = X;
                MiddleDrag.StartY = Y;
                MiddleDrag.Dragging = 1;
            }
        } else if (!MiddleDrag.Active && !ConnectMode) {
            MiddleDrag.Reset();
            MiddleDrag.Active = true;
            MiddleDrag.StartX = X;
            MiddleDrag.StartY = Y;
            PreviousSliceZ = SliceZ;
        }
    }
}

void TMainGUI::ImageMouseMove(Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (!View || !Tree())
        return;
    QPointF p = View->ScreenToImagePointF(X, Y);
    if (TraceCursor)
        TraceCursor->SetPosition(float(p.x()), float(p.y()));
    SetStatusText(0, QString(" X: %1, Y: %2, Z: %3")
                         .arg(p.x(), 0, 'f', 2)
                         .arg(p.y(), 0, 'f', 2)
                         .arg(double(SliceZ), 0, 'f', 2));
    bool redraw = TraceCursorShown;

    // The cursor is left alone during a drag. Otherwise it previews what a press would do, by the
    // same node, stack and Ctrl+Alt tests as ImageMouseDown.
    if (ShowTree->isChecked() && !AnyDragActive()) {
        int cursor = 8;
        if (Mode == 2) {
            cursor = Stacks->GetStackAt(int(p.x()), int(p.y()), SliceZ) ? 9 : 8;
        } else {
            const bool overNode = Tree()->NearestNode(float(X), float(Y)) != nullptr;
            if (ConnectMode)
                cursor = overNode ? 7 : 6;
            else if ((Shift & Qt::ControlModifier) && (Shift & Qt::AltModifier))
                cursor = 8;
            else
                cursor = overNode ? 5 : 8;
        }
        Image->setCursor(ScreenCursor(cursor));
    }

    if (RightDrag.Active) {
        View->ScrollBy(RightDrag.StartX - X, RightDrag.StartY - Y);
        // The start advances with every event, so ScrollBy receives only the latest step.
        RightDrag.StartX = X;
        RightDrag.StartY = Y;
        RightDrag.Moved = true;
        redraw = true;
    }

    if (LeftDrag.Active) {
        if (Mode == 0) {
            if (LeftDrag.NodePress)
                DragNode(X, Y);
            else
                DragRubberBand(X, Y);
        } else if (Mode == 1) {
            if (LeftDrag.NodePress)
                DragNode(X, Y);
            else
                UpdateAutoTrace(X, Y);
        } else if (Mode == 2 && DraggedStack) {
            DraggedStack->OriginX = int(float(p.x()) - LeftDrag.OffsetX);
            DraggedStack->OriginY = int(float(p.y()) - LeftDrag.OffsetY);
            DraggedStack->OriginZ = SliceZ - LeftDrag.OffsetZ;
            RefreshDisplay();
        }
        LeftDrag.Moved = true;
    }

    if (MiddleDrag.Active) {
        if (MiddleDrag.Dragging == 1) {
            DragRadius(X, Y);
        } else {
            // Two pixels make one slice, and moves of up to 2 pixels are ignored so that a click
            // can still autofocus. From 100 to 103 gives 3 / 2 = 1 slice down. StartY then becomes
            // Y, which also keeps the opposite test below from firing in the same event.
            if (Y > MiddleDrag.StartY + 2) {
                int d = (Y - MiddleDrag.StartY) / 2;
                SetSlice(false, SliceZ - float(d));
                MiddleDrag.StartY = Y;
                MiddleDrag.Moved = true;
                redraw = true;
            }
            if (Y < MiddleDrag.StartY - 2) {
                int d = (MiddleDrag.StartY - Y) / 2;
                SetSlice(false, SliceZ + float(d));
                MiddleDrag.StartY = Y;
                MiddleDrag.Moved = true;
                redraw = true;
            }
        }
    }
    // A trace's update has drawn already.
    if (redraw && !(LeftDrag.Active && Mode == 1 && !LeftDrag.NodePress && Tracing))
        RefreshDisplay();
}

void TMainGUI::ImageMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (!View || !Tree() || !AnyDragActive())
        return;
    // Moved is set by slice changes but not by the radius drag, hence the extra distance test. It
    // reads the start point, so it must precede the reset at the end.
    if (Button == Qt::MiddleButton && MiddleDrag.Active && (Mode == 0 || Mode == 1) && !MiddleDrag.Moved &&
        std::abs(MiddleDrag.StartX - X) <= 2 && std::abs(MiddleDrag.StartY - Y) <= 2) {
        // A click, with Ctrl (radius drag) or without.
        Autofocus(X, Y, (Shift & Qt::ShiftModifier) ? -1 : 5);
        RefreshDisplay();
    }
    if (Button == Qt::LeftButton && LeftDrag.Active) {
        if (LeftDrag.NodePress) {
            EndNodePress();
        } else if (Mode == 0) {
            TreeHandler *tree = Tree();
            // The two axis distances are added: 3 and 3 make a node, 5 and 0 count as a click on
            // empty space, which clears the selection unless Shift is held.
            if (LeftDrag.Moved && std::abs(LeftDrag.StartX - X) + std::abs(LeftDrag.StartY - Y) > 5) {
                StoreUndo();
                float mx = 0, my = 0;
                RubberBand->Midpoint(&mx, &my);
                // Must be read before DeselectAll. The selected node becomes the parent only if
                // the release point is near enough to it in X and Y; otherwise the new node starts
                // without one.
                TreeOverlay *parent = tree->FirstSelected();
                if (parent) {
                    QPoint r = View->ScreenToImagePoint(X, Y);
                    float dx = parent->X() - float(r.x()), dy = parent->Y() - float(r.y());
                    if (!WithinJoinDistance(std::sqrt(dx * dx + dy * dy)))
                        parent = nullptr;
                }
                // The band is the node's diameter: drawn from (10, 10) to (10, 30) it gives centre
                // (10, 20) and radius 10. The new node ends up as the only selected one, so the
                // next band continues from it.
                TreeOverlay *node = tree->AddNode(mx, my, SliceZ, RubberBand->Length() * 0.5f, parent);
                tree->DeselectAll();
                node->State = 2;
                node->Type = SelectedSegmentType();
                Update3DGeometry();
                Refresh3DView(false);
            } else if (!(Shift & Qt::ShiftModifier)) {
                tree->DeselectAll();
            }
            if (CCentreOnSegment->isChecked()) {
                QPoint s = View->ImageToScreenPoint(RubberBand->Params.Value[0], RubberBand->Params.Value[1]);
                View->CentreOnScreenPoint(s.x(), s.y());
            }
            RubberBand->Visible = false;
            RefreshDisplay();
        } else if (Mode == 1) {
            FinishAutoTrace(X, Y);
        }
    }
    // Only the released button's record is cleared, so a drag held with another button carries on.
    if (Button == Qt::LeftButton) {
        LeftDrag.Reset();
        if (Mode == 2)
            DraggedStack = nullptr;
    } else if (Button == Qt::MiddleButton) {
        MiddleDrag.Reset();
    } else if (Button == Qt::RightButton) {
        RightDrag.Reset();
    }
}
