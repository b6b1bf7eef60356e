// The 3D window's interaction and its volume overlay on a real OpenGL context: picking and
// dragging nodes with the mouse, fitting, zoom limits, the arcball, the animation under an
// injected clock, Z interpolation and its undo copy, and the stack overlay made, cancelled and
// let go through the window's menu and hooks.
#include "core/images/Imageproclib.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"
#include "view3d/Win3d.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
constexpr float Pi = 3.14159265358979f;

void TurnY(float Degrees, float M[9])
{
    const float a = Degrees * Pi / 180, c = std::cos(a), s = std::sin(a);
    const float r[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    std::copy(r, r + 9, M);
}

std::unique_ptr<SerialStack> BlockStack(int W, int H, int N)
{
    auto stack = std::make_unique<SerialStack>();
    for (int z = 0; z < N; z++) {
        auto image = std::make_unique<TFakeBitmap>(W, H, pf8bit);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                image->Row(y)[x] = x > W / 4 && x < 3 * W / 4 && y > H / 4 && y < 3 * H / 4 ? 255 : 0;
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}

class Interaction3D : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreeDHost host;
        host.View3DUsable = &usable;
        host.Textures3D = &textures;
        host.Tree = [this]() -> TreeHandler * { return &tree; };
        host.Stacks = [this] { return &stacks; };
        host.StoreUndo = [this] { ++undoCopies; };
        host.SelectNode = [this](TreeOverlay *Node, int Kind, bool Add) {
            selected.push_back({Node, Kind, Add});
        };
        host.SelectionKind = [](Qt::KeyboardModifiers Shift) { return Shift & Qt::ControlModifier ? 2 : 0; };
        host.ReverseZoom = [this] { return reverseZoom; };
        host.StartProgress = [this](const AnsiString &Caption, QWidget *) {
            progress.push_back("start " + Caption);
        };
        host.UpdateProgress = [this](const AnsiString &Text, float, bool *Cancel) {
            progress.push_back(Text);
            if (onProgress)
                onProgress(Cancel);
        };
        host.EndProgress = [this] { progress.push_back("end"); };
        SetThreeDHost(std::move(host));
        window = std::make_unique<TThreeDGUI>();
        if (!usable)
            ARBOLYX_GL_UNAVAILABLE(messages.Texts.empty()
                                       ? std::string("the 3D window made no OpenGL context")
                                       : messages.Texts.front());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::EventWaitMs));
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->GLArea->isValid());
        window->ShowSphere->setChecked(false);
        W = window->GLWidth();
        H = window->GLHeight();
    }

    void TearDown() override
    {
        window.reset();
        SetThreeDHost({});
    }

    // Pixels per view unit across and down: the view box is 3 units wide and high (at depth 0).
    double PixelsPerUnitX() const { return W / 3.0; }
    double PixelsPerUnitY() const { return H / 3.0; }

    // A root at (-1, 0, 0) and a node at (1, 0, 0) joined by a tube of radius 0.1.
    TreeOverlay *Segment()
    {
        TreeOverlay *root = tree.AddNode(-1, 0, 0, 0.1f, nullptr);
        TreeOverlay *node = tree.AddNode(1, 0, 0, 0.1f, root);
        window->ApplyGeometry();
        tree.BuildTubes();
        return node;
    }

    void Press(Qt::MouseButton Button, int X, int Y, Qt::KeyboardModifiers Shift = Qt::NoModifier)
    {
        window->FormMouseDown(Button, Shift, X, Y);
    }

    // A mouse event of the drawing area, as the windowing system delivers it.
    void SendMouse(QEvent::Type Type, Qt::MouseButton Button, Qt::MouseButtons Buttons, int X, int Y)
    {
        const QPointF at(X, Y);
        QMouseEvent e(Type, at, window->GLArea->mapToGlobal(at), Button, Buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window->GLArea, &e);
    }

    // A wheel turn over the centre of the drawing area (negative: towards the user, "down");
    // answers whether the window took the event.
    bool Wheel(int Delta)
    {
        const QPointF at(W / 2, H / 2);
        QWheelEvent e(at, window->GLArea->mapToGlobal(at), QPoint(), QPoint(0, Delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window->GLArea, &e);
        return e.isAccepted();
    }

    struct Selection {
        TreeOverlay *Node;
        int Kind;
        bool Add;
    };

    testsupport::RecordingMessages messages;
    bool usable = true, textures = true, reverseZoom = false;
    TreeHandler tree;
    MultiStack stacks;
    int undoCopies = 0;
    std::vector<Selection> selected;
    std::vector<std::string> progress;
    std::function<void(bool *)> onProgress;
    std::unique_ptr<TThreeDGUI> window;
    int W = 0, H = 0;
};

TEST_F(Interaction3D, PressAndReleaseOnANodeSelectsItWithoutUndo)
{
    TreeOverlay *node = Segment();
    const int cx = W / 2, cy = H / 2;
    for (auto shift : {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier}) {
        Press(Qt::LeftButton, cx, cy, shift);
        window->FormMouseMove(cx + 4, cy - 4); // not beyond 4 pixels: no drag
        window->FormMouseUp(Qt::LeftButton, cx + 4, cy - 4);
    }
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0].Node, node);
    EXPECT_FALSE(selected[0].Add);
    EXPECT_TRUE(selected[1].Add);
    EXPECT_EQ(selected[2].Kind, 2);
    EXPECT_EQ(undoCopies, 0);
    EXPECT_FLOAT_EQ(node->X(), 1);
    EXPECT_EQ(window->PickedNode, nullptr);
    EXPECT_FALSE(window->LeftButton.Active);
    EXPECT_EQ(window->LeftButton.PressX, -1);
}

// The drag moves every selected node by the distance between the press point and the pointer,
// both taken in the plane through the node parallel to the screen.
TEST_F(Interaction3D, DragMovesTheNodeByThePointersWayInItsPlane)
{
    TreeOverlay *node = Segment();
    TreeOverlay *root = tree.Node(0);
    const int cx = W / 2, cy = H / 2;
    Press(Qt::LeftButton, cx, cy);
    window->FormMouseMove(cx + 5, cy); // beyond 4 pixels: one undo copy, the node selected
    EXPECT_EQ(undoCopies, 1);
    EXPECT_EQ(node->State, 2);
    EXPECT_FLOAT_EQ(node->X(), 1); // the nodes move from the next move on
    window->FormMouseMove(cx + 30, cy + 20);
    window->FormMouseMove(cx + 30, cy + 21);
    window->FormMouseMove(cx + 30, cy + 20);
    window->FormMouseUp(Qt::LeftButton, cx + 30, cy + 20);
    EXPECT_EQ(undoCopies, 1);
    // Window y runs down, and so does model y after the window's half turn about x.
    EXPECT_NEAR(node->X(), 1 + 30 / PixelsPerUnitX(), 1e-3);
    EXPECT_NEAR(node->Y(), 20 / PixelsPerUnitY(), 1e-3);
    EXPECT_NEAR(node->Z(), 0, 1e-4);
    EXPECT_FLOAT_EQ(root->X(), -1);
    EXPECT_TRUE(selected.empty()); // a drag leaves the selection as it is
}

TEST_F(Interaction3D, PressOnEmptySpaceDeselects)
{
    TreeOverlay *node = Segment();
    node->State = 2;
    Press(Qt::LeftButton, 5, 5);
    window->FormMouseUp(Qt::LeftButton, 5, 5);
    EXPECT_EQ(node->State, 0);
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(undoCopies, 0);
}

// Skeleton mode does not rebuild tubes when nodes move; picking must not see the old ones.
TEST_F(Interaction3D, PickingWhenSkeletonisedSeesTheNodesWhereTheyAre)
{
    TreeOverlay *node = Segment();
    window->Skeletonise->setChecked(true);
    for (int i = 0; i < tree.NodeCount(); i++)
        tree.Node(i)->Y() += 1;                        // moved after the tubes were built
    const int up = int(std::lround(PixelsPerUnitY())); // model y 1 is one unit below the centre
    EXPECT_EQ(window->PickNode(W / 2, H / 2 + up), node);
    EXPECT_EQ(window->PickNode(W / 2, H / 2), nullptr);
}

TEST_F(Interaction3D, MiddleClickCentresTheNodeOrReturnsHome)
{
    TreeOverlay *node = Segment();
    window->ZAmplification->setValue(200);
    node->Z() = 0.5f;
    tree.BuildTubes();
    tree.Node(0)->Z() = 0.5f;
    tree.BuildTubes();
    window->HomePanX = 7, window->HomePanY = 8, window->HomePanZ = 9;
    Press(Qt::MiddleButton, W / 2, H / 2);
    EXPECT_FLOAT_EQ(window->PanX, -1);
    EXPECT_FLOAT_EQ(window->PanY, 0);
    EXPECT_FLOAT_EQ(window->PanZ, -1); // depth 0.5 amplified twice
    Press(Qt::MiddleButton, 3, 3);
    EXPECT_FLOAT_EQ(window->PanX, 7);
    EXPECT_FLOAT_EQ(window->PanZ, 9);
}

TEST_F(Interaction3D, AutoFitForAnExtentOfOneHundred)
{
    TreeOverlay *root = tree.AddNode(0, 0, 0, 1, nullptr);
    tree.AddNode(100, 40, 10, 1, root);
    window->ApplyGeometry();
    window->Button2->click();
    EXPECT_NEAR(window->Zoom, 0.0285f, 1e-6);
    EXPECT_FLOAT_EQ(window->PanX, -50);
    EXPECT_FLOAT_EQ(window->PanY, -20);
    EXPECT_FLOAT_EQ(window->PanZ, -5);
    EXPECT_FLOAT_EQ(window->HomePanX, -50);
    // Flat data (all at one point) leave the view as it is.
    tree.Clear();
    tree.AddNode(3, 3, 3, 1, nullptr);
    window->Zoom = 2;
    window->AutoFit();
    EXPECT_EQ(window->Zoom, 2);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(Interaction3D, ZoomIsClampedAndTheFrameStillDraws)
{
    window->CScaleBar->setChecked(true);
    window->ZoomStep(1);
    window->ZoomStep(-1);
    EXPECT_NEAR(window->Zoom, 1, 1e-6);
    for (int i = 0; i < 300; i++)
        window->ZoomStep(1);
    EXPECT_EQ(window->Zoom, MaximumZoom);
    window->Render();
    for (int i = 0; i < 600; i++)
        window->ZoomStep(-1);
    EXPECT_EQ(window->Zoom, MinimumZoom);
    window->Render();
    EXPECT_TRUE(messages.Texts.empty());
    // The wheel's own events: down zooms in and up out, the other way round when reversed.
    window->Zoom = 1;
    EXPECT_TRUE(Wheel(-120));
    EXPECT_NEAR(window->Zoom, 1.2f, 1e-6);
    EXPECT_TRUE(Wheel(120));
    EXPECT_NEAR(window->Zoom, 1, 1e-6);
    reverseZoom = true;
    EXPECT_TRUE(Wheel(-120));
    EXPECT_NEAR(window->Zoom, 1 / 1.2f, 1e-6);
}

// A right drag straight up the centre column, starting below the centre row: the side of the
// model that faces the viewer turns up, about the screen's x axis only.
TEST_F(Interaction3D, RightDragUpTurnsTheModelUp)
{
    const int cx = (W - 1) / 2, cy = (H - 1) / 2;
    SendMouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, cx, cy + 20);
    for (int y = cy + 15; y >= cy - 40; y -= 5)
        SendMouse(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, cx, y);
    SendMouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, cx, cy - 40);
    EXPECT_FALSE(window->RightButton.Active);
    // Column 2 of the rotation is where the view's depth axis (towards the viewer) has gone.
    const float *r = window->ThisRotation;
    EXPECT_GT(r[7], 0.05f);
    EXPECT_GT(r[8], 0.5f);
    EXPECT_NEAR(r[6], 0, 0.02f);
    // The screen's x axis stays where it was.
    EXPECT_NEAR(r[0], 1, 1e-3);
    EXPECT_NEAR(r[4], r[8], 1e-3);
    EXPECT_NEAR(window->ModelTransform[9], r[7], 1e-6);
}

TEST_F(Interaction3D, RightDragBackToTheStartKeepsTheRotation)
{
    float start[9];
    TurnY(30, start);
    std::copy(start, start + 9, window->ThisRotation);
    Press(Qt::RightButton, 100, 120);
    window->FormMouseMove(220, 150);
    float turned[9];
    std::copy(window->ThisRotation, window->ThisRotation + 9, turned);
    EXPECT_GT(std::fabs(turned[0] - start[0]) + std::fabs(turned[4] - start[4]), 0.01f);
    window->FormMouseMove(100, 120);
    window->FormMouseUp(Qt::RightButton, 100, 120);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(window->ThisRotation[i], start[i], 1e-6) << i;
    // The model transform's upper 3 x 3 follows the rotation.
    EXPECT_NEAR(window->ModelTransform[0], start[0], 1e-6);
    EXPECT_NEAR(window->ModelTransform[8], start[6], 1e-6);
    EXPECT_FALSE(window->RightButton.Active);
}

TEST_F(Interaction3D, StandardViews)
{
    TurnY(40, window->ThisRotation);
    window->Button5Click();
    float side[9]; // rows (0, 0, -1), (0, 1, 0), (1, 0, 0)
    TurnY(-90, side);
    for (int i = 0; i < 9; i++) {
        EXPECT_NEAR(window->ThisRotation[i], side[i], 1e-6);
        EXPECT_NEAR(window->LastRotation[i], side[i], 1e-6);
    }
    EXPECT_NEAR(window->ModelTransform[2], side[2], 1e-6);
    window->Button4Click();
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(window->ModelTransform[i], i % 5 == 0 ? 1.0f : 0.0f);
}

// The animation turns about y by speed x time from an injected clock: position 400 turns 50
// degrees per second. Each frame shows the angle of the round before.
TEST_F(Interaction3D, AnimationAngleFromSpeedAndTime)
{
    int calls = 0;
    window->Clock = [&]() -> std::int64_t {
        ++calls;
        if (calls == 3) // the second round's reading: stop after this frame
            window->RequestAnimationStop();
        return 5000 + (calls - 1) * 1000;
    };
    window->BAnimClick();
    EXPECT_FALSE(window->Animating);
    EXPECT_EQ(window->BAnim->text(), "Rotate!");
    // Round 1 shows 0 and reads 1 s (50 degrees); round 2 shows 50 degrees.
    float expected[9];
    TurnY(50, expected);
    for (int i = 0; i < 9; i++) {
        EXPECT_NEAR(window->ThisRotation[i], expected[i], 1e-5) << i;
        EXPECT_NEAR(window->LastRotation[i], expected[i], 1e-5) << i;
    }
    EXPECT_NEAR(window->CurrentAngle, 100 * Pi / 180, 1e-5);
}

TEST_F(Interaction3D, HomeDuringTheAnimationStopsItAndTheFrontViewStays)
{
    int calls = 0;
    window->Clock = [&]() -> std::int64_t {
        if (++calls == 4) // Home arrives among the events the loop processes
            QTimer::singleShot(0, window.get(), [this] { window->Button4Click(); });
        return calls * 400;
    };
    window->BAnimClick();
    EXPECT_FALSE(window->Animating);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(window->ThisRotation[i], i % 4 == 0 ? 1.0f : 0.0f);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(window->ModelTransform[i], i % 5 == 0 ? 1.0f : 0.0f);
}

// In anaglyph mode the modelview kept for mapping points back is the centre one, not an eye's.
TEST_F(Interaction3D, KeptModelviewIsTheCentreOneInAnaglyphMode)
{
    TurnY(25, window->ThisRotation);
    SetTransformRotation(window->ModelTransform, window->ThisRotation);
    window->Zoom = 0.3f;
    window->PanX = 4;
    window->PanZ = -2;
    window->Render();
    double plain[16];
    std::copy(window->ModelviewMatrix, window->ModelviewMatrix + 16, plain);
    window->CAnaglyph->trigger();
    ASSERT_TRUE(window->CAnaglyph->isChecked());
    window->Render();
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(window->ModelviewMatrix[i], plain[i], 1e-9) << i;
}

// A chain root - a - b - c along x with a kink in depth.
struct Chain {
    TreeOverlay *Nodes[4];
};

Chain MakeChain(TreeHandler &Tree, const float Z[4])
{
    Chain c{};
    for (int i = 0; i < 4; i++)
        c.Nodes[i] = Tree.AddNode(float(10 * i), 0, Z[i], 1, i ? c.Nodes[i - 1] : nullptr);
    return c;
}

TEST_F(Interaction3D, ZInterpolationTakesItsUndoCopyOnlyWhenItChangesSomething)
{
    const char *refusal = "This function performs a Z interpolation between the beginning and end of an "
                          "erroneously traced section.  In order for this to work, a non-branching "
                          "*continuous* section of dendrite must be selected.";
    const float z[4] = {0, 8, 2, 9};
    Chain chain = MakeChain(tree, z);
    window->ApplyGeometry();
    // One node selected: refused, no undo copy.
    chain.Nodes[1]->State = 2;
    window->InterpolateZ1->trigger();
    EXPECT_EQ(messages.Texts, std::vector<std::string>{refusal});
    EXPECT_EQ(undoCopies, 0);
    // A branching selection: refused by the tree, no undo copy, nothing changed.
    TreeOverlay *side = tree.AddNode(10, 5, 4, 1, chain.Nodes[0]);
    for (TreeOverlay *n : {chain.Nodes[0], chain.Nodes[1], side})
        n->State = 2;
    window->InterpolateZ1->trigger();
    EXPECT_EQ(messages.Texts.size(), 2u);
    EXPECT_EQ(undoCopies, 0);
    EXPECT_FLOAT_EQ(chain.Nodes[1]->Z(), 8);
    // The whole chain: interpolated with one undo copy taken before the change.
    tree.DeselectAll();
    for (TreeOverlay *n : chain.Nodes)
        n->State = 2;
    window->InterpolateZ1->trigger();
    EXPECT_EQ(undoCopies, 1);
    EXPECT_EQ(messages.Texts.size(), 2u);
    EXPECT_NE(chain.Nodes[1]->Z(), 8);
    // Depths already even along the chain: nothing changes, no second copy.
    const float even[4] = {0, 3, 6, 9};
    for (int i = 0; i < 4; i++)
        chain.Nodes[i]->Z() = even[i];
    window->InterpolateZ1->trigger();
    EXPECT_EQ(undoCopies, 1);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(chain.Nodes[i]->Z(), even[i]);
}

TEST_F(Interaction3D, ZInterpolationCopyHoldsTheDepthsBeforeTheEdit)
{
    const float z[4] = {0, 8, 2, 9};
    Chain chain = MakeChain(tree, z);
    for (TreeOverlay *n : chain.Nodes)
        n->State = 2;
    std::vector<float> copied;
    ThreeDHost &host = GetThreeDHost();
    host.StoreUndo = [&] {
        for (TreeOverlay *n : chain.Nodes)
            copied.push_back(n->Z());
    };
    window->InterpolateZ1Click();
    EXPECT_EQ(copied, (std::vector<float>{0, 8, 2, 9}));
}

// ---- the stack overlay through the window

TEST_F(Interaction3D, ShowImageStackMakesTheOverlayAndDrawsIt)
{
    stacks.Stacks.push_back(BlockStack(40, 40, 8));
    window->AutoFit();
    window->menuOverlayData->trigger();
    ASSERT_TRUE(window->OverlayOn);
    EXPECT_TRUE(window->menuOverlayData->isChecked());
    ASSERT_NE(window->Overlay, nullptr);
    EXPECT_EQ(window->Overlay->ZSet->GetCount(), 8);
    EXPECT_EQ(window->Overlay->XSet->GetCount(), 40);
    ASSERT_EQ(progress.size(), 1 + 88 + 1u);
    EXPECT_EQ(progress.front(), "start Generating textures for overlay...");
    EXPECT_EQ(progress[1], "Generating texture 1 of 88"); // 8 across z, 40 across x and y
    EXPECT_EQ(progress[88], "Generating texture 88 of 88");
    EXPECT_EQ(progress.back(), "end");
    window->Render();
    QImage frame = window->ReadFrame();
    // The bright block fills the middle of the fitted view; the corners stay dark.
    EXPECT_GT(qRed(frame.pixel(W / 2, H / 2)), 100);
    EXPECT_LT(qRed(frame.pixel(4, 4)), 40);
    window->menuOverlayData->trigger();
    EXPECT_FALSE(window->OverlayOn);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(window->Overlay->ZSet->GetTextureName(i), 0u);
    EXPECT_TRUE(messages.Texts.empty());
}

// The Overlay menus' items and the Data Overlay controls, each to what it sets in the overlay:
// the tables at texture generation (a click on the item already ticked generates nothing), the
// display fields at each frame.
TEST_F(Interaction3D, OverlayMenusAndControlsReachTheOverlay)
{
    stacks.Stacks.push_back(BlockStack(20, 20, 4));
    window->menuOverlayData->trigger();
    ASSERT_TRUE(window->OverlayOn);
    abstractDataOverlay &overlay = *window->Overlay;
    using Palette = std::vector<std::uint32_t>;
    using Table = std::vector<unsigned char>;
    auto palette = [](void (*Build)(std::uint32_t *)) {
        Palette p(256);
        Build(p.data());
        return p;
    };
    auto quadratic = [](int Divisor, bool Reversed = false) {
        Table t(256);
        BuildQuadraticLookUp(t.data(), Divisor);
        if (Reversed)
            ReverseLookUp(t.data());
        return t;
    };
    Table band(256);
    BuildBandLookUp(band.data(), 190, 200, 0.1f, 0.008f);
    auto colours = [&] { return Palette(overlay.ColourTable, overlay.ColourTable + 256); };
    auto opacity = [&] { return Table(overlay.OpacityLookUp, overlay.OpacityLookUp + 256); };
    auto item = [&](QAction *a) { return [a] { a->trigger(); }; };
    auto bar = [](QScrollBar *b, int v) { return [b, v] { b->setValue(v); }; };

    struct Row {
        const char *Name;
        std::function<void()> Set;
        std::function<bool()> Holds;
        bool Generates;
    };
    const Row rows[] = {
        {"Jet", item(window->menuJet), [&] { return colours() == palette(BuildJetPalette); }, true},
        {"Hot Metal", item(window->menuHotMetal), [&] { return colours() == palette(BuildHotMetalPalette); },
         true},
        {"Ice", item(window->menuIce), [&] { return colours() == palette(BuildIcePalette); }, true},
        {"HSV", item(window->menuHSV), [&] { return colours() == palette(BuildHSVPalette); }, true},
        {"Arterial", item(window->menuArterial), [&] { return colours() == palette(BuildArterialPalette); },
         true},
        {"Arterial again", item(window->menuArterial),
         [&] { return colours() == palette(BuildArterialPalette); }, false},
        {"Greyscale", item(window->menuGreyScale),
         [&] { return colours() == palette(BuildGreyscalePalette); }, true},
        {"Greyscale again", item(window->menuGreyScale),
         [&] { return colours() == palette(BuildGreyscalePalette); }, false},
        {"Quadratic again", item(window->menuQuadratic), [&] { return opacity() == quadratic(500); }, false},
        {"Quadratic 2", item(window->menuQuadratic2), [&] { return opacity() == quadratic(2000); }, true},
        {"Quadratic 3", item(window->menuQuadratic3), [&] { return opacity() == quadratic(4000); }, true},
        {"Band", item(window->menuBand), [&] { return opacity() == band; }, true},
        {"Band again", item(window->menuBand), [&] { return opacity() == band; }, false},
        {"Quadratic", item(window->menuQuadratic), [&] { return opacity() == quadratic(500); }, true},
        {"Brightest most opaque again", item(window->menuBrightOpaque),
         [&] { return opacity() == quadratic(500); }, false},
        {"Darkest most opaque", item(window->menuDarkOpaque),
         [&] { return opacity() == quadratic(500, true); }, true},
        {"Darkest most opaque again", item(window->menuDarkOpaque),
         [&] { return opacity() == quadratic(500, true); }, false},
        {"Brightest most opaque", item(window->menuBrightOpaque), [&] { return opacity() == quadratic(500); },
         true},
        {"Masking threshold", bar(window->barThreshold, 37), [&] { return overlay.Threshold == 0.37f; },
         false},
        {"Show Greater Than", [&] { window->checkGTThresh->setChecked(false); },
         [&] { return !overlay.GreaterThan; }, false},
        {"Opacity", bar(window->trackAlphaScale, 40), [&] { return overlay.AlphaScale == 0.4f; }, false},
        {"Luminosity", bar(window->trackLuminosity, 65), [&] { return overlay.Luminosity == 0.65f; }, false},
        {"Transparent", item(window->menuTransparent), [&] { return !overlay.Transparent; }, false},
        {"sections",
         [&] {
             window->progXMinSection->setValue(10);
             window->progXMaxSection->setValue(90);
             window->progYMinSection->setValue(20);
             window->progYMaxSection->setValue(80);
             window->progZMinSection->setValue(25);
             window->progZMaxSection->setValue(75);
         },
         [&] {
             return overlay.CropXMin == 0.1f && overlay.CropXMax == 0.9f && overlay.CropYMin == 0.2f &&
                    overlay.CropYMax == 0.8f && overlay.CropZMin == 0.25f && overlay.CropZMax == 0.75f;
         },
         false},
        {"Z Amplification", bar(window->ZAmplification, 300), [&] { return overlay.GetZScale() == 3.0f; },
         false},
    };
    auto generations = [&] {
        return std::count(progress.begin(), progress.end(), "start Generating textures for overlay...");
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const auto before = generations();
        row.Set();
        window->Render();
        EXPECT_TRUE(row.Holds());
        EXPECT_EQ(generations() - before, row.Generates ? 1 : 0);
        EXPECT_TRUE(window->OverlayOn);
    }
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

// Textures beyond the memory budget: one message, no progress dialog to hide it, the overlay off;
// the z set alone fits and is made. 40 x 40 x 8 slices: 128 KB of textures across z, 80 KB
// across x and across y, one texture of 16 KB staged, 12.5 KB of slices.
TEST_F(Interaction3D, ShowImageStackBeyondTheBudgetIsRefusedWithOneMessage)
{
    stacks.Stacks.push_back(BlockStack(40, 40, 8));
    testsupport::BudgetScope budget(200 << 10);
    window->menuOverlayData->trigger();
    EXPECT_FALSE(window->OverlayOn);
    EXPECT_FALSE(window->menuOverlayData->isChecked());
    EXPECT_TRUE(progress.empty());
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "The image stack overlay would take 288.0 KB of textures; with the 12.5 KB of image "
              "slices that is more than the 200.0 KB this machine can safely hold at once, so the "
              "overlay was not made. \"Only slice in Z axis\" (Overlay > Options) or Halve stack "
              "size (Options > Stack) makes the textures smaller.");
    EXPECT_EQ(window->Overlay->GetTextureBytes(), 0);
    window->menuSliceZOnly->setChecked(true);
    window->menuOverlayData->trigger();
    EXPECT_TRUE(window->OverlayOn);
    EXPECT_EQ(window->Overlay->GetTextureBytes(), 128 << 10);
    EXPECT_EQ(messages.Texts.size(), 1u);
}

TEST_F(Interaction3D, CancelDuringGenerationLeavesNoTexturesAndNoOverlay)
{
    stacks.Stacks.push_back(BlockStack(40, 30, 6));
    int calls = 0;
    onProgress = [&](bool *Cancel) {
        if (++calls == 50 && Cancel) // in the y set, after the x set is made
            *Cancel = true;
    };
    window->menuOverlayData->trigger();
    EXPECT_FALSE(window->OverlayOn);
    EXPECT_FALSE(window->menuOverlayData->isChecked());
    for (dataOverlayTextures *set :
         {window->Overlay->XSet.get(), window->Overlay->YSet.get(), window->Overlay->ZSet.get()})
        for (int i = 0; i < set->GetCount(); i++)
            EXPECT_EQ(set->GetTextureName(i), 0u);
    EXPECT_EQ(progress.back(), "end");
    EXPECT_TRUE(messages.Texts.empty());
}

// The Data Overlay panel comes up with the overlay and goes again with an overlay that did not
// come (Cancel, a refusal, no stack, a failure); one the user had up stays up.
TEST_F(Interaction3D, TheOverlayPanelGoesWithAnOverlayThatDidNotCome)
{
    const std::function<bool()> generate = window->OverlayGenerate;
    testsupport::BudgetScope budget;
    const struct {
        const char *Name;
        std::function<void()> Arrange;
        bool PanelUpBefore, Made;
    } rows[] = {
        {"made", [&] { stacks.Stacks.push_back(BlockStack(20, 20, 4)); }, false, true},
        {"cancelled",
         [&] {
             stacks.Stacks.push_back(BlockStack(40, 30, 6));
             onProgress = [](bool *Cancel) {
                 if (Cancel)
                     *Cancel = true;
             };
         },
         false, false},
        {"refused beyond the budget",
         [&] {
             stacks.Stacks.push_back(BlockStack(40, 40, 8));
             SetStackMemoryBudget(200 << 10);
         },
         false, false},
        {"without a stack", [] {}, false, false},
        {"failed",
         [&] {
             stacks.Stacks.push_back(BlockStack(20, 20, 4));
             window->OverlayGenerate = []() -> bool { throw std::runtime_error("no textures"); };
         },
         false, false},
        {"cancelled, the panel up before",
         [&] {
             stacks.Stacks.push_back(BlockStack(40, 30, 6));
             onProgress = [](bool *Cancel) {
                 if (Cancel)
                     *Cancel = true;
             };
         },
         true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        window->DisableStackOverlay();
        stacks.Clear();
        onProgress = nullptr;
        window->OverlayGenerate = generate;
        SetStackMemoryBudget(-1);
        if (window->menuOverlayPanel->isChecked() != row.PanelUpBefore)
            window->menuOverlayPanel->trigger();
        row.Arrange();
        window->menuOverlayData->trigger();
        EXPECT_EQ(window->OverlayOn, row.Made);
        const bool panelUp = row.Made || row.PanelUpBefore;
        EXPECT_EQ(window->menuOverlayPanel->isChecked(), panelUp);
        EXPECT_EQ(window->panelOverlay->isVisible(), panelUp);
    }
    window->OverlayGenerate = generate;
}

// A set whose OpenGL refuses its first texture for want of memory.
class RefusingSet : public dataOverlayTextures
{
protected:
    unsigned UploadTexture(int, int, const std::uint32_t *) override { return GL_OUT_OF_MEMORY; }
};

// Records the messages of this thread and repaints the window while each is on screen, as Qt
// does under a message box: the frame ends by releasing the context.
class RepaintingMessages final : public platform::MessageService
{
public:
    explicit RepaintingMessages(TThreeDGUI &Window)
        : Window(Window), Before(platform::SetThreadMessageService(this))
    {
    }
    ~RepaintingMessages() override { platform::SetThreadMessageService(Before); }
    RepaintingMessages(const RepaintingMessages &) = delete;
    RepaintingMessages &operator=(const RepaintingMessages &) = delete;

    void ShowMessage(const std::string &Text) override
    {
        Texts.push_back(Text);
        Window.Render();
    }
    int MessageDlg(const std::string &Text, TMsgDlgType, unsigned) override
    {
        ShowMessage(Text);
        return mrYes;
    }

    std::vector<std::string> Texts;

private:
    TThreeDGUI &Window;
    platform::MessageService *Before;
};

// The textures of the z set, made before the x set fails, are freed after the failure's message
// although the repaint under it released the context.
TEST_F(Interaction3D, TexturesMadeBeforeAFailureAreFreedAfterItsMessage)
{
    stacks.Stacks.push_back(BlockStack(40, 30, 6));
    auto liveTextures = [this] {
        window->GLArea->makeCurrent();
        int live = 0;
        for (GLuint name = 1; name < 4096; name++)
            live += glIsTexture(name) ? 1 : 0;
        window->GLArea->doneCurrent();
        return live;
    };
    const int before = liveTextures();
    window->Overlay->XSet = std::make_unique<RefusingSet>();
    {
        RepaintingMessages box(*window);
        window->menuOverlayData->trigger();
        ASSERT_EQ(box.Texts.size(), 1u);
        EXPECT_EQ(box.Texts[0],
                  "OpenGL reported an error (out of memory) while making texture 7 of 76 of the "
                  "image stack overlay.  The overlay cannot be shown.");
    }
    EXPECT_FALSE(window->OverlayOn);
    EXPECT_EQ(liveTextures(), before);
    EXPECT_TRUE(messages.Texts.empty());
}

// Unloading the stacks while the progress dialog processes events: the generation stops at
// once and nothing reads the freed stack afterwards.
TEST_F(Interaction3D, StacksUnloadedDuringGenerationAreNotReadAgain)
{
    stacks.Stacks.push_back(BlockStack(40, 30, 6));
    int calls = 0;
    onProgress = [&](bool *) {
        if (++calls == 10) {
            window->DisableStackOverlay(); // what every unloading path calls first
            stacks.Clear();
        }
    };
    window->menuOverlayData->trigger();
    EXPECT_FALSE(window->OverlayOn);
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(window->Overlay->Stack, nullptr);
    window->Render();
    window->CentreSubcube1Click();
}

TEST_F(Interaction3D, DisableStackOverlayLetsGoOfTheStackEvenWhenOff)
{
    stacks.Stacks.push_back(BlockStack(20, 20, 4));
    window->menuOverlayData->trigger();
    ASSERT_TRUE(window->OverlayOn);
    window->menuOverlayData->trigger(); // off: the textures go
    window->DisableStackOverlay();
    for (abstractDataOverlay *o : std::initializer_list<abstractDataOverlay *>{
             window->Overlay.get(), window->Overlay->XSet.get(), window->Overlay->YSet.get(),
             window->Overlay->ZSet.get()}) {
        EXPECT_EQ(o->Stack, nullptr);
        EXPECT_EQ(o->View.Stack, nullptr);
    }
}

TEST_F(Interaction3D, CentreSubsectionWithTheDepthAmplification)
{
    auto stack = BlockStack(100, 60, 10);
    stack->OriginX = 5;
    stack->OriginY = 7;
    stack->OriginZ = 2;
    stacks.Stacks.push_back(std::move(stack));
    window->progXMinSection->setValue(20);
    window->progXMaxSection->setValue(60);
    window->ZAmplification->setValue(200);
    window->CentreSubcube1->trigger();
    EXPECT_NEAR(window->PanX, -45, 1e-4);
    EXPECT_NEAR(window->PanY, -37, 1e-4);
    EXPECT_NEAR(window->PanZ, -14, 1e-4);
}
} // namespace
