// Drawing the tree into a small window bitmap and picking nodes on it.
#include "TreeTestSupport.h"

#include "core/tree/Scrollingwinlib.h"
#include "platform/ImageControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

using namespace treetest;

namespace
{
using Word = std::uint32_t;

// A 100 x 100 black window showing image coordinates 1:1 from (0, 0).
struct Canvas {
    TImage Image{100, 100};
    ScrollingWin View{&Image};
    Canvas()
    {
        View.ScrollX = 0;
        View.ScrollY = 0;
        Clear();
    }
    void Clear() { Image.Picture.fill(0); }
    Word At(int x, int y) const
    {
        return reinterpret_cast<const Word *>(Image.Picture.constScanLine(y))[x] & 0xFFFFFF;
    }
    void Draw(TreeHandler &tree)
    {
        Clear();
        tree.Draw(&View);
    }
};

TEST(TreeDraw, ALoneNodeShowsACircleOfItsRadiusAndASmallSquare)
{
    Canvas c;
    TreeHandler tree;
    TreeOverlay *n = tree.AddNode(50, 50, 0, 10, nullptr);
    for (Word colour : {Word(0xFF0000), Word(0xFFFFFF)}) {
        c.Draw(tree);
        EXPECT_EQ(c.At(48, 48), colour); // square of half side 2
        EXPECT_EQ(c.At(52, 51), colour);
        EXPECT_EQ(c.At(50, 50), 0u);     // neither filled
        EXPECT_EQ(c.At(50, 40), colour); // circle through the radius
        EXPECT_EQ(c.At(40, 50), colour);
        EXPECT_EQ(c.At(60, 50), colour);
        EXPECT_EQ(c.At(50, 60), colour);
        EXPECT_EQ(c.At(50, 38), 0u);
        EXPECT_TRUE(n->Drawn);
        n->State = 2;
    }
}

TEST(TreeDraw, SkeletonSegmentInTheTypeColourAndTheRootMarker)
{
    Canvas c;
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(10, 50, 0, 1, nullptr);
    TreeOverlay *child = tree.AddNode(90, 50, 0, 1, root);
    c.Draw(tree);
    EXPECT_EQ(c.At(50, 50), 0x4444FFu);
    EXPECT_EQ(c.At(50, 51), 0u);
    EXPECT_EQ(c.At(12, 48), 0x888888u); // squares of half side 2 and 3 round a root with children
    EXPECT_EQ(c.At(13, 47), 0x888888u);
    EXPECT_EQ(c.At(90, 48), 0u); // an unselected node with a parent has no marker
    EXPECT_TRUE(child->Drawn);

    // Selected: the segment is inverted (white on black) and the node gets an inverted square.
    child->State = 2;
    c.Draw(tree);
    EXPECT_EQ(c.At(50, 50), 0xFFFFFFu);
    EXPECT_EQ(c.At(88, 48), 0xFFFFFFu);
    EXPECT_EQ(c.At(92, 52), 0xFFFFFFu);
    EXPECT_EQ(c.At(92, 50), 0xFFFFFFu);
}

TEST(TreeDraw, DepthShadingAndDrawOrder)
{
    Canvas c;
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(10, 20, 0, 1, nullptr);
    TreeOverlay *shallow = tree.AddNode(90, 20, 0, 1, root);
    TreeOverlay *deep = tree.AddNode(90, 80, 10, 1, root);
    shallow->Type = deep->Type = 2;
    c.Draw(tree);
    EXPECT_EQ(tree.DepthMinimum, 0);
    EXPECT_EQ(tree.DepthMaximum, 10);
    EXPECT_EQ(c.At(50, 20), 0x00FFFFu);
    EXPECT_EQ(c.At(50, 50), 0x004C4Cu); // 30% of the colour at the deepest z

    // Crossing segments: the shallower one is drawn last, on top.
    TreeHandler cross;
    TreeOverlay *a = cross.AddNode(50, 0, 5, 1, nullptr);
    cross.AddNode(50, 99, 5, 1, a)->Type = 4;
    TreeOverlay *b = cross.AddNode(0, 50, 1, 1, nullptr);
    cross.AddNode(99, 50, 1, 1, b)->Type = 2;
    c.Draw(cross);
    EXPECT_EQ(c.At(50, 50), 0x00FFFFu);
    cross.Node(1)->Z() = -5; // now the vertical one is the shallowest
    c.Draw(cross);
    EXPECT_EQ(c.At(50, 50), 0xFF0000u);
    EXPECT_EQ(c.At(30, 50), 0x009393u); // 58% at z 1 of the range -5 .. 5
}

struct ColourCase {
    const char *Name;
    int Mode;
    float Z, ParentZ, Min, Max;
    int State;
    Word Expected;
};

TEST(TreeDraw, SegmentColours)
{
    const ColourCase cases[] = {
        {"type colour, no depth range", 0, 3, 3, 3, 3, 0, 0x4444FF},
        {"shallowest in full colour", 0, 0, 0, 0, 10, 0, 0x4444FF},
        {"deepest at 30 percent", 0, 10, 0, 0, 10, 0, 0x14144C},
        {"outside the range stays a colour", 0, -10, 0, 0, 10, 0, 0x7373FF},
        {"at the focus", 1, 10.4f, 0, 0, 20, 0, 0xFF00FF},
        {"parent at the focus", 1, 0, 9.6f, 0, 20, 0, 0xFF00FF},
        {"below the focus", 1, 5, 0, 0, 20, 0, 0x00007F},
        {"above the focus", 1, 15, 20, 0, 20, 0, 0x7F0000},
        {"far below", 1, -20, 0, 0, 20, 0, 0x000000},
        {"below, no depth range", 1, 9.4f, 0, 10, 10, 0, 0x0000FF},
        {"above, no depth range", 1, 10.6f, 20, 10, 10, 0, 0xFF0000},
        {"selected", 1, 5, 0, 0, 20, 2, 0xFFFFFF},
        {"other mode", 2, 5, 0, 0, 20, 0, 0x000000},
    };
    for (const ColourCase &k : cases) {
        TreeHandler tree;
        TreeOverlay *p = tree.AddNode(0, 0, k.ParentZ, 1, nullptr);
        TreeOverlay *n = tree.AddNode(1, 0, k.Z, 1, p);
        n->State = k.State;
        tree.ColourMode = k.Mode;
        tree.FocusDepth = 10;
        tree.DepthMinimum = k.Min;
        tree.DepthMaximum = k.Max;
        EXPECT_EQ(n->SegmentColour(), k.Expected) << k.Name;
    }
}

TEST(TreeDraw, FocusModeHidesUnselectedNodesAwayFromTheShownSlice)
{
    Canvas c;
    TreeHandler tree;
    tree.FocusMode = 1;
    tree.FocusDepth = 10;
    tree.ColourMode = 1;
    const float depths[] = {7, 15, 6.9f, 15.1f};
    const bool shown[] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        TreeOverlay *root = tree.AddNode(10, 10 + 20 * i, depths[i], 1, nullptr);
        tree.AddNode(90, 10 + 20 * i, depths[i], 1, root);
    }
    c.Draw(tree);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tree.Node(2 * i + 1)->Drawn, shown[i]) << depths[i];
        EXPECT_EQ(c.At(50, 10 + 20 * i) != 0, shown[i]) << depths[i];
        TreeOverlay *picked = tree.NearestNode(50, 10 + 20 * i);
        EXPECT_EQ(picked, shown[i] ? tree.Node(2 * i + 1) : nullptr) << depths[i];
    }
    tree.Node(5)->State = 2; // selected nodes always show
    c.Draw(tree);
    EXPECT_TRUE(tree.Node(5)->Drawn);
    EXPECT_EQ(c.At(50, 50), 0xFFFFFFu);
}

// One horizontal segment from (20, 50) to (80, 50), radius 5 at both ends, in a given style.
void DrawStyle(Canvas &c, TreeHandler &tree, int style, float radius = 5)
{
    tree.Clear();
    TreeOverlay *root = tree.AddNode(20, 50, 0, radius, nullptr);
    tree.AddNode(80, 50, 0, radius, root);
    tree.Style2D = style;
    c.Draw(tree);
}

TEST(TreeDraw, OutlineSolidAndDirectionStyles)
{
    Canvas c;
    TreeHandler tree;
    const Word blue = 0x4444FF;

    DrawStyle(c, tree, 1);
    EXPECT_EQ(c.At(50, 45), blue);
    EXPECT_EQ(c.At(50, 55), blue);
    EXPECT_EQ(c.At(50, 50), blue); // the centre line too
    EXPECT_EQ(c.At(50, 52), 0u);
    EXPECT_EQ(c.At(80, 53), blue); // end caps
    EXPECT_EQ(c.At(20, 46), blue);

    DrawStyle(c, tree, 2);
    EXPECT_EQ(c.At(50, 52), blue);
    EXPECT_EQ(c.At(50, 47), blue);
    EXPECT_EQ(c.At(50, 41), 0u);
    EXPECT_EQ(c.At(85, 50), 0u);

    // Both ends collapse to a point: a plain line.
    DrawStyle(c, tree, 2, 0);
    EXPECT_EQ(c.At(50, 50), blue);
    EXPECT_EQ(c.At(50, 51), 0u);

    DrawStyle(c, tree, 3);
    EXPECT_EQ(c.At(50, 50), blue);
    // Arrowhead from 37% back from the node, a quarter of the segment long on either side.
    const int ax = int(80 - 0.37f * 60);
    EXPECT_EQ(c.At(ax - 10, 60), blue);
    EXPECT_EQ(c.At(ax - 10, 40), blue);
}

TEST(TreeDraw, SolidSegmentsOutsideTheWindowDrawNothing)
{
    Canvas c;
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(-500, 50, 0, 5, nullptr);
    tree.AddNode(-200, 60, 0, 5, root);
    tree.Style2D = 2;
    c.Draw(tree);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(c.At(x, y), 0u) << x << " " << y;
    // Absurd coordinates neither crash nor overflow.
    tree.AddNode(3e30f, -3e30f, 0, 1e30f, root);
    tree.AddNode(std::nanf(""), 0, 0, 1, root);
    for (int style = 0; style < 4; ++style) {
        tree.Style2D = style;
        c.Draw(tree);
        tree.NearestNode(50, 50);
    }
}

TEST(TreeDraw, TransformFollowsZoomAndScroll)
{
    Canvas c;
    c.View.Zoom = 1; // factor 2
    c.View.ScrollX = 4;
    c.View.ScrollY = -6;
    TreeHandler tree;
    TreeOverlay *n = tree.AddNode(10, 20, 3, 3, nullptr);
    n->Transform(&c.View);
    EXPECT_EQ(n->ScreenX(), 16);
    EXPECT_EQ(n->ScreenY(), 46);
    EXPECT_EQ(n->Screen[2], 3);
    EXPECT_EQ(n->ScreenRadius(), 6);
}

struct PickCase {
    const char *Name;
    float X, Y;
    int Expected; // list index, -1 for none
};

TEST(TreePick, NearestNode)
{
    Canvas c;
    TreeHandler tree;
    // 0 root (50, 20) with child 1 at (90, 20): segment along y = 20, radius 1.
    // 2 root (10, 50) with child 3 at (90, 50); 4 root (10, 65) with selected child 5 at (90, 65),
    // radius 20, so its segment can be picked 20 pixels away.
    TreeOverlay *r0 = tree.AddNode(50, 20, 0, 1, nullptr);
    tree.AddNode(90, 20, 0, 1, r0);
    TreeOverlay *r2 = tree.AddNode(10, 50, 0, 1, nullptr);
    tree.AddNode(90, 50, 0, 1, r2);
    TreeOverlay *r4 = tree.AddNode(10, 65, 0, 20, nullptr);
    tree.AddNode(90, 65, 0, 20, r4)->State = 2;
    c.Draw(tree);
    const PickCase cases[] = {
        {"root under the cursor beats a nearer segment", 55, 22, 0},
        {"segment within 10 pixels", 70, 29, 1},
        {"segment beyond 10 pixels", 70, 31.5f, -1},
        {"beyond the segment's end", 95, 20, -1},
        {"unselected segment 15 pixels closer", 50, 50, 3},
        {"selected segment when not 10 pixels farther", 50, 57, 5},
        {"root near but not under the cursor", 10, 41, 2},
        {"nothing near", 30, 90, -1},
    };
    for (const PickCase &k : cases) {
        TreeOverlay *picked = tree.NearestNode(k.X, k.Y);
        EXPECT_EQ(picked ? tree.IndexOf(picked) : -1, k.Expected) << k.Name;
    }
}

// Picking through the redraw's index must agree with a scan of every node, whatever the zoom,
// the scroll, the selection and the node sizes; and a list changed after the redraw falls back.
TEST(TreePick, IndexAgreesWithAScanOfEveryNode)
{
    TImage image(300, 200);
    ScrollingWin view(&image);
    TreeHandler tree;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> step(-6, 6), radius(0.1f, 4), where(-50, 350);
    for (int i = 0; i < 3000; ++i) {
        TreeOverlay *parent = i == 0 || rng() % 40 == 0 ? nullptr : tree.Node(int(rng() % unsigned(i)));
        float x = parent ? parent->X() + step(rng) : where(rng),
              y = parent ? parent->Y() + step(rng) : where(rng);
        TreeOverlay *node = tree.AddNode(x, y, 0, rng() % 50 == 0 ? 40 : radius(rng), parent);
        node->State = rng() % 10 == 0 ? 2 : 0;
    }
    tree.Node(7)->X() = 1e7f; // one segment across everything
    auto scan = [&](float x, float y) {
        int best = -1;
        float bestScore = 1000000;
        for (int i = 0; i < tree.NodeCount(); ++i) {
            float s = tree.Node(i)->HitDistance(x, y);
            if (s < -999)
                continue;
            if (tree.Node(i)->State != 0)
                s -= 10;
            if (s < bestScore) {
                bestScore = s;
                best = i;
            }
        }
        return best;
    };
    std::uniform_real_distribution<float> point(-20, 320);
    for (int zoom : {-2, 0, 3}) {
        view.SetZoom(zoom);
        view.ScrollX = 10;
        view.ScrollY = -5;
        tree.Draw(&view);
        for (int k = 0; k < 3000; ++k) {
            const float x = point(rng), y = point(rng);
            TreeOverlay *picked = tree.NearestNode(x, y);
            ASSERT_EQ(picked ? tree.IndexOf(picked) : -1, scan(x, y)) << zoom << " " << x << " " << y;
        }
    }
    // A node added after the redraw (not yet drawn) changes nothing, and picking still answers
    // as the scan does.
    tree.AddNode(100, 100, 0, 1, tree.Node(0));
    for (int k = 0; k < 200; ++k) {
        const float x = point(rng), y = point(rng);
        TreeOverlay *picked = tree.NearestNode(x, y);
        ASSERT_EQ(picked ? tree.IndexOf(picked) : -1, scan(x, y));
    }
}

TEST(TreePick, HitAndScreenDistance)
{
    Canvas c;
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(10, 10, 0, 2, nullptr);
    TreeOverlay *child = tree.AddNode(50, 10, 0, 2, root);
    TreeOverlay *twin = tree.AddNode(50, 10, 0, 2, child); // same spot as its parent
    EXPECT_EQ(child->HitDistance(30, 12), -1000);          // not drawn yet
    c.Draw(tree);
    EXPECT_EQ(root->HitDistance(15, 15), -1);
    EXPECT_FLOAT_EQ(root->HitDistance(10, 19), 0.3f * 9);
    EXPECT_EQ(root->HitDistance(10, 21), -1000);
    EXPECT_FLOAT_EQ(child->HitDistance(30, 13), 3);
    EXPECT_FLOAT_EQ(twin->HitDistance(53, 14), 7); // coinciding ends: city-block distance
    EXPECT_EQ(twin->HitDistance(57, 14), -1000);
    EXPECT_FLOAT_EQ(child->ScreenDistance(30, 40), 30);
    EXPECT_EQ(child->ScreenDistance(60, 10), -1000);
    EXPECT_FLOAT_EQ(root->ScreenDistance(13, 14), 5);
    EXPECT_FLOAT_EQ(twin->ScreenDistance(53, 14), 5);
}

TEST(TreeDraw, TypeColoursAndSwapRedBlue)
{
    const std::pair<int, Word> colours[] = {{1, 0x886666}, {2, 0x00FFFF}, {3, 0x4444FF}, {4, 0xFF0000},
                                            {5, 0xCCCCCC}, {0, 0xFFFF00}, {6, 0xFFFF00}, {-1, 0xFFFF00}};
    for (auto [type, colour] : colours)
        EXPECT_EQ(TreeHandler::TypeColour(type), colour) << type;
    EXPECT_EQ(SwapRedBlue(0x123456), 0x563412u);
    EXPECT_EQ(SwapRedBlue(0xAB123456), 0xAB563412u);
}
} // namespace
