// The 3D window's interaction: arcball rotation, zoom, pan, fitting, standard views, the rotation
// animation, picking and dragging nodes, centring on the overlay's crop box and the Z
// interpolation edit.
#include "view3d/Win3d.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
// Turns button, mouse and wheel input into changes of the view (rotation, zoom, pan) or of node
// positions, then asks for a new frame. A rotation lives in two copies, LastRotation as the base
// of a drag and ThisRotation as the current result, and is written into ModelTransform for
// drawing. A left press picks a node and stores a record that later moves and the release read, so
// press, move and release must arrive in that order. The animation runs as a loop inside its own
// click handler and pumps events, so the other handlers can run in the middle of it and talk to it
// through flags.
std::int64_t SystemTicks()
{
    using namespace std::chrono;
    // A steady clock, because only differences between readings are used; a change of the system
    // time cannot make the animation jump.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char *InterpolateZMessage =
    "This function performs a Z interpolation between the beginning and end of an erroneously traced "
    "section.  In order for this to work, a non-branching *continuous* section of dendrite must be "
    "selected.";

// The side view: a quarter turn about y, rows (0, 0, -1), (0, 1, 0), (1, 0, 0), by columns.
const float SideRotation[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
} // namespace

// ---------------------------------------------------------------------------------------------
// View state

void TThreeDGUI::KeepFrameModelview()
{
    // Rebuilds ModelviewMatrix from the current rotation, zoom and pan. ScreenToNodePlane calls
    // this before unprojecting, so a pan or zoom made since the last frame is taken into account.
    const float pan[3] = {PanX, PanY, PanZ};
    FrameModelview(ModelTransform, Zoom, pan, ModelviewMatrix);
}

// Fits the view to the tree's extents, or to the image stacks' bounds when the tree has no nodes;
// with neither, both corners are zero. The resulting pan is also kept as the home position, to
// which a middle click on empty space returns. It does not draw: the caller does.
void TThreeDGUI::AutoFit()
{
    TreeHandler *tree = Tree();
    if (!tree) {
        ShowMessage("Error: TThreeDGUI::AutoFit() - Overlay is NULL");
        return;
    }
    float lo[3], hi[3];
    if (tree->NodeCount() > 0) {
        for (int a = 0; a < 3; a++) {
            lo[a] = tree->Extremum(false, a, true);
            hi[a] = tree->Extremum(true, a, true);
        }
    } else {
        MultiStack *stacks = GetThreeDHost().Stacks ? GetThreeDHost().Stacks() : nullptr;
        for (int a = 0; a < 3; a++) {
            lo[a] = stacks ? stacks->GetBound(false, a) : 0.0f;
            hi[a] = stacks ? stacks->GetBound(true, a) : 0.0f;
        }
    }
    float pan[3];
    // When no fit can be made, the pan and its home values stay as they were.
    if (!FitExtents(lo, hi, Zoom, pan))
        return;
    PanX = HomePanX = pan[0];
    PanY = HomePanY = pan[1];
    PanZ = HomePanZ = pan[2];
}

void TThreeDGUI::Button2Click()
{
    AutoFit();
    Render();
}

// During the animation no frame is requested here, since the loop draws one each round and picks
// up the new zoom by itself.
void TThreeDGUI::ZoomStep(int Step)
{
    Zoom = SteppedZoom(Zoom, Step);
    if (!Animating)
        Render();
}

void TThreeDGUI::Button4Click()
{
    // The animation loop is still on the stack below this call. AnimationViewReset tells it to
    // leave without writing its last angle over the rotation set here.
    if (Animating) {
        RequestAnimationStop();
        AnimationViewReset = true;
    }
    IdentityRotation(LastRotation);
    IdentityRotation(ThisRotation);
    // Elements 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so this writes the identity.
    for (int i = 0; i < 16; i++)
        ModelTransform[i] = i % 5 == 0 ? 1.0f : 0.0f;
    Render();
}

void TThreeDGUI::Button5Click()
{
    if (Animating) {
        RequestAnimationStop();
        AnimationViewReset = true;
    }
    // Both copies are set, so that the next arcball drag starts from the side view and not from
    // the rotation before it.
    std::copy(SideRotation, SideRotation + 9, LastRotation);
    std::copy(SideRotation, SideRotation + 9, ThisRotation);
    for (int i = 0; i < 16; i++)
        ModelTransform[i] = i % 5 == 0 ? 1.0f : 0.0f;
    SetTransformRotation(ModelTransform, SideRotation);
    Render();
}

void TThreeDGUI::CentreSubcube1Click()
{
    if (!Overlay)
        return;
    // The crop centre depends on the sliders, which may have moved since the last frame, so they
    // are handed over first.
    ApplyOverlayControls();
    // The overlay lets go of its stack when it is switched off; the crop box still refers to the
    // first stack.
    SerialStack *kept = Overlay->Stack;
    if (!kept) {
        MultiStack *stacks = GetThreeDHost().Stacks ? GetThreeDHost().Stacks() : nullptr;
        Overlay->Stack = stacks && !stacks->Stacks.empty() ? stacks->Stacks[0].get() : nullptr;
    }
    PanX = -Overlay->CropCentre(0);
    PanY = -Overlay->CropCentre(1);
    // Depths are drawn amplified, the tree's and the overlay's alike.
    PanZ = -Overlay->CropCentre(2) * GetZAmplification();
    // The stack was lent only for the centre calculation; putting the old pointer back leaves a
    // switched-off overlay without one.
    Overlay->Stack = kept;
    Render();
}

// ---------------------------------------------------------------------------------------------
// Animation

void TThreeDGUI::RequestAnimationStop()
{
    if (Animating)
        AnimationStopRequest = true;
}

// Stops the animation when the window loses activation; changeEvent calls this.
void TThreeDGUI::FormDeactivate()
{
    RequestAnimationStop();
}

void TThreeDGUI::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        FormDeactivate();
    QMainWindow::changeEvent(event);
}

// Restarts the timing at the angle reached so far. Otherwise the new speed would apply to the
// whole time already elapsed and the view would jump.
void TThreeDGUI::trackRotationSpeedChange()
{
    AnimationStart = Clock ? Clock() : SystemTicks();
    AngleOffset = CurrentAngle;
}

// Starts the animation, or asks a running one to stop. The call that starts it does not return
// until the loop ends; a second click arrives through processEvents, sets the stop flag and
// returns, and the outer call then finishes.
void TThreeDGUI::BAnimClick()
{
    if (Animating) {
        RequestAnimationStop();
        return;
    }
    auto now = [this] { return Clock ? Clock() : SystemTicks(); };
    Animating = true;
    AnimationStopRequest = false;
    AnimationViewReset = false;
    BAnim->setText("Stop Animation");
    CurrentAngle = 0;
    AngleOffset = 0;
    AnimationStart = now();
    float m[9];
    // ThisRotation stays fixed as the base while m holds the turned copy. Each frame is computed
    // from that base and the total angle, so rounding errors do not build up from frame to frame.
    std::copy(ThisRotation, ThisRotation + 9, m);
    // Events handled in the loop can destroy the window. After that no member may be touched, not
    // even to clear the flags.
    QPointer<TThreeDGUI> self(this);
    while (!AnimationStopRequest) {
        // The frame shows the angle of the previous round (0 in the first).
        AnimationRotation(CurrentAngle, ThisRotation, m);
        CurrentAngle = AnimationAngle(now() - AnimationStart, trackRotationSpeed->value(), AngleOffset);
        SetTransformRotation(ModelTransform, m);
        Redraw();
        QApplication::processEvents();
        if (!self)
            return; // the window went while its events were processed
        if (!isVisible() || !Usable())
            break; // nothing to show: no reason to spin
    }
    // The last angle shown becomes the new base for dragging. This also covers a right press that
    // stopped the animation: it copied the older ThisRotation into LastRotation, and that is
    // replaced here before the drag goes on.
    if (!AnimationViewReset) {
        std::copy(m, m + 9, ThisRotation);
        std::copy(m, m + 9, LastRotation);
    }
    Animating = false;
    AnimationStopRequest = false;
    BAnim->setText("Rotate!");
    AnimationViewReset = false;
}

// ---------------------------------------------------------------------------------------------
// Picking and dragging

TreeOverlay *TThreeDGUI::PickNode(int X, int Y)
{
    TreeHandler *tree = Tree();
    if (!tree || tree->NodeCount() == 0 || !MakeCurrent())
        return nullptr;
    // Skeleton mode leaves the tubes as they were; picking must see the nodes where they are.
    if (Skeletonise->isChecked())
        tree->BuildTubes();
    // Mouse positions are in logical pixels, the viewport in device pixels. At a ratio of 2, a
    // click at (100, 50) is looked up at (200, 100).
    const qreal ratio = GLArea->devicePixelRatioF();
    glViewport(0, 0, int(GLWidth() * ratio), int(GLHeight() * ratio));
    const float pan[3] = {PanX, PanY, PanZ};
    TreeOverlay *node =
        PickTreeNode(tree, int(X * ratio), int(Y * ratio), ProjectionMatrix, ModelTransform, Zoom, pan);
    DoneCurrent();
    return node;
}

// Finds the point under the cursor on a plane through the picked node, in the tree's own units.
// Without a picked node, or when unprojecting fails, the result is (0, 0, 0).
Vector3 TThreeDGUI::ScreenToNodePlane(int X, int Y)
{
    Vector3 result{0, 0, 0};
    if (!PickedNode)
        return result;
    const qreal ratio = GLArea->devicePixelRatioF();
    const GLint viewport[4] = {0, 0, GLint(GLWidth() * ratio), GLint(GLHeight() * ratio)};
    double projection[16];
    for (int i = 0; i < 16; i++)
        projection[i] = ProjectionMatrix[i];
    KeepFrameModelview();
    // OpenGL counts window y from the bottom. With a height of 300, a ratio of 2 and Y = 100, wy
    // is 600 - 200 = 400.
    const double x = X * ratio, wy = viewport[3] - Y * ratio;
    double p[4][3];
    // The first three points lie on the near plane, at the cursor and one pixel along x and y, and
    // give the screen's directions; the fourth, on the far plane, gives the line of sight.
    const double window[4][3] = {{x, wy, 0}, {x + 1, wy, 0}, {x, wy + 1, 0}, {x, wy, 1}};
    for (int i = 0; i < 4; i++)
        if (!gluUnProject(window[i][0], window[i][1], window[i][2], ModelviewMatrix, projection, viewport,
                          &p[i][0], &p[i][1], &p[i][2]))
            return result;
    // Depths are drawn scaled, so the node's z is multiplied to meet the unprojected points and
    // the answer is divided again. A zero scale skips the division.
    const double scale = PickedNode->DepthScale();
    const double node[3] = {PickedNode->X(), PickedNode->Y(), PickedNode->Z() * scale};
    double out[3];
    if (PointOnNodePlane(p[0], p[1], p[2], p[3], node, out))
        result = Vector3{float(out[0]), float(out[1]), float(scale != 0 ? out[2] / scale : out[2])};
    return result;
}

// Records a press on a node without changing the selection, because it may still turn out to be a
// click or a drag. DragNode and EndNodePress decide that later.
void TThreeDGUI::BeginNodeDrag(TreeOverlay *Node, Qt::KeyboardModifiers Shift, int X, int Y)
{
    TreeHandler *tree = Tree();
    if (!tree || !Node)
        return;
    PickedNode = Node;
    tree->SavePositions();
    LeftButton.Active = true;
    LeftButton.PressX = X;
    LeftButton.PressY = Y;
    LeftButton.Dragging = false;
    // PickedNode must be set before this call, which takes its plane from that node.
    const Vector3 origin = ScreenToNodePlane(X, Y);
    LeftButton.OriginX = origin.x;
    LeftButton.OriginY = origin.y;
    LeftButton.OriginZ = origin.z;
    LeftButton.Kind = 1;
    const ThreeDHost &host = GetThreeDHost();
    if (host.SelectionKind)
        LeftButton.SelectKind = host.SelectionKind(Shift);
    else
        LeftButton.SelectKind = Shift & Qt::AltModifier ? 3 : Shift & Qt::ControlModifier ? 2 : 0;
    LeftButton.Add = Shift & Qt::ShiftModifier;
}

void TThreeDGUI::DragNode(int X, int Y)
{
    TreeHandler *tree = Tree();
    if (!PickedNode || !tree)
        return;
    const Vector3 p = ScreenToNodePlane(X, Y);
    if (LeftButton.Dragging) {
        // The offset runs from the point pressed, not from the previous move, so each call passes
        // the whole displacement of the drag.
        tree->MoveSelected(p.x - LeftButton.OriginX, p.y - LeftButton.OriginY, p.z - LeftButton.OriginZ);
        if (!Skeletonise->isChecked())
            tree->BuildTubes();
        Render();
        return;
    }
    // Small movements still count as a click: pressed at x = 100, a move to 104 does nothing and
    // one to 105 starts the drag. That move only prepares it; nodes shift from the next one on.
    if (std::abs(X - LeftButton.PressX) <= 4 && std::abs(Y - LeftButton.PressY) <= 4)
        return;
    // Taken once per drag, before the selection or a position changes.
    if (GetThreeDHost().StoreUndo)
        GetThreeDHost().StoreUndo();
    // Dragging an unselected node selects it alone. A node already selected keeps the selection,
    // so the whole group moves with it.
    if (PickedNode->State == 0) {
        tree->DeselectAll();
        PickedNode->State = 2;
    }
    LeftButton.PressX = X;
    LeftButton.PressY = Y;
    LeftButton.Dragging = true;
}

void TThreeDGUI::EndNodePress()
{
    // A press that never became a drag is a click and selects the node; after a drag the selection
    // is left alone.
    if (PickedNode && !LeftButton.Dragging) {
        const ThreeDHost &host = GetThreeDHost();
        if (host.SelectNode) {
            host.SelectNode(PickedNode, LeftButton.SelectKind, LeftButton.Add);
        } else if (TreeHandler *tree = Tree()) {
            if (!LeftButton.Add)
                tree->DeselectAll();
            PickedNode->State = 2;
        }
    }
    PickedNode = nullptr;
    Render();
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TThreeDGUI::FormMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    // Any mouse button stops the animation, but the loop ends only after this event has been
    // handled.
    RequestAnimationStop();
    if (Button == Qt::RightButton) {
        // While a node is held with the left button, the arcball's starting point and base
        // rotation are left alone.
        if (!(LeftButton.Active && LeftButton.Kind == 1)) {
            std::copy(ThisRotation, ThisRotation + 9, LastRotation);
            if (ArcBall)
                ArcBall->Click(float(X), float(Y));
        }
        RightButton.Active = true;
        RightButton.Moved = false;
    } else if (Button == Qt::LeftButton) {
        if (TreeOverlay *node = PickNode(X, Y)) {
            BeginNodeDrag(node, Shift, X, Y);
        } else {
            if (TreeHandler *tree = Tree())
                tree->DeselectAll();
            Render();
        }
    } else if (Button == Qt::MiddleButton) {
        if (TreeOverlay *node = PickNode(X, Y)) {
            // Brings the node to the centre by panning to its negated position, with z scaled as
            // it is drawn. Zoom and rotation do not change.
            PanX = -node->X();
            PanY = -node->Y();
            PanZ = -node->Z() * node->DepthScale();
        } else {
            PanX = HomePanX;
            PanY = HomePanY;
            PanZ = HomePanZ;
        }
        Render();
    }
}

void TThreeDGUI::FormMouseMove(int X, int Y)
{
    if (RightButton.Active && ArcBall) {
        RightButton.Moved = true;
        float q[4], r[9];
        ArcBall->Drag(float(X), float(Y), q);
        RotationFromQuaternion(q, r);
        // LastRotation is not changed during the drag, so each move applies the arcball's whole
        // turn since the press to the same base.
        MultiplyRotation(r, LastRotation, ThisRotation);
        SetTransformRotation(ModelTransform, ThisRotation);
        Redraw();
    }
    if (LeftButton.Active && LeftButton.Kind == 1) {
        DragNode(X, Y);
        Render();
    }
}

void TThreeDGUI::FormMouseUp(Qt::MouseButton Button, int, int)
{
    if (Button == Qt::RightButton) {
        if (RightButton.Active && RightButton.Moved)
            Redraw();
        RightButton = RightButtonRecord();
    } else if (Button == Qt::LeftButton) {
        if (LeftButton.Active)
            EndNodePress();
        // Cleared last, since EndNodePress still reads the drag flag and the selection kind from
        // the record.
        LeftButton = LeftButtonRecord();
    }
}

void TThreeDGUI::FormMouseWheel(bool Down)
{
    const bool reverse = GetThreeDHost().ReverseZoom && GetThreeDHost().ReverseZoom();
    // Wheel down gives step 1 and wheel up -1; with ReverseZoom set, the two are exchanged.
    ZoomStep(Down != reverse ? 1 : -1);
}

void TThreeDGUI::GLMouseDown(QMouseEvent *Event)
{
    const QPointF p = Event->position();
    FormMouseDown(Event->button(), Event->modifiers(), int(p.x()), int(p.y()));
}

void TThreeDGUI::GLMouseMove(QMouseEvent *Event)
{
    const QPointF p = Event->position();
    FormMouseMove(int(p.x()), int(p.y()));
}

void TThreeDGUI::GLMouseUp(QMouseEvent *Event)
{
    const QPointF p = Event->position();
    FormMouseUp(Event->button(), int(p.x()), int(p.y()));
}

void TThreeDGUI::GLDoubleClick(QMouseEvent *Event)
{
    // The second press of a double click is a press like any other.
    GLMouseDown(Event);
}

void TThreeDGUI::GLWheel(QWheelEvent *Event)
{
    const int delta = Event->angleDelta().y();
    // A purely horizontal scroll has no vertical delta and does not zoom, yet the event is still
    // accepted.
    if (delta != 0)
        FormMouseWheel(delta < 0);
    Event->accept();
}

// ---------------------------------------------------------------------------------------------
// Z interpolation

void TThreeDGUI::InterpolateZ1Click()
{
    TreeHandler *tree = Tree();
    if (!tree || !Usable()) // the window is never shown without OpenGL
        return;
    if (tree->CountSelected() < 2) {
        ShowMessageDialog(InterpolateZMessage, TMsgDlgType::mtError, mbOK);
        return;
    }
    // The undo copy is taken only for an edit that changes something: the depths are computed
    // first, and put back for the copy.
    const int count = tree->NodeCount();
    std::vector<float> before(static_cast<std::size_t>(count)), after(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++)
        before[std::size_t(i)] = tree->Node(i)->Z();
    // The attempt may have altered some depths before giving up, so they are put back before the
    // message is shown.
    if (!tree->InterpolateZ()) {
        for (int i = 0; i < count; i++)
            tree->Node(i)->Z() = before[std::size_t(i)];
        ShowMessageDialog(InterpolateZMessage, TMsgDlgType::mtError, mbOK);
        return;
    }
    bool changed = false;
    for (int i = 0; i < count; i++) {
        after[std::size_t(i)] = tree->Node(i)->Z();
        changed = changed || after[std::size_t(i)] != before[std::size_t(i)];
    }
    if (!changed)
        return;
    for (int i = 0; i < count; i++)
        tree->Node(i)->Z() = before[std::size_t(i)];
    if (GetThreeDHost().StoreUndo)
        GetThreeDHost().StoreUndo();
    for (int i = 0; i < count; i++)
        tree->Node(i)->Z() = after[std::size_t(i)];
    // In skeleton mode the tubes are left out of date; PickNode rebuilds them when it needs them.
    if (!Skeletonise->isChecked())
        tree->BuildTubes();
    Render();
}
