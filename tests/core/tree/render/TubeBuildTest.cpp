// BuildTubes on real trees: child directions, rings and their alignment, depth scale and
// minimum radius as the tube drawing will emit them (no OpenGL context needed).
#include "core/tree/Treehandlerlib.h"
#include "core/tree/Treerender3dlib.h"

#include <cmath>

namespace
{
// An absolute tolerance: the tests' coordinates stay within a few tens, where neighbouring floats
// lie about 2e-6 apart, so rounding passes and a misplaced vertex does not.
constexpr float Tol = 1e-4f;

// Compares component by component, so a failure names the axis. A Tolerance of 0 demands equal
// values and is used where nothing may have been computed.
void ExpectNear(Vector3 Actual, Vector3 Expected, float Tolerance = Tol)
{
    EXPECT_NEAR(Actual.x, Expected.x, Tolerance);
    EXPECT_NEAR(Actual.y, Expected.y, Tolerance);
    EXPECT_NEAR(Actual.z, Expected.z, Tolerance);
}

// The stored sum as it stands, not normalised: a node with several children can give a vector
// longer than 1.
Vector3 D(const TreeOverlay *Node)
{
    return {Node->Tube3D().ChildDirectionSum[0], Node->Tube3D().ChildDirectionSum[1],
            Node->Tube3D().ChildDirectionSum[2]};
}

// Normal may have any length but not zero, as it is normalised here. Its sign is not tested, since
// a ring perpendicular to a vector is also perpendicular to its opposite.
void ExpectRingNormalTo(const TreeOverlay *Node, Vector3 Normal)
{
    const Vector3 n = Normalised(Normal);
    for (int k = 0; k < TubeRingSize; k++) {
        EXPECT_NEAR(Length(Node->Tube3D().TubeRing[k]), 1, Tol) << k;
        EXPECT_NEAR(Dot(Node->Tube3D().TubeRing[k], n), 0, Tol) << k;
    }
}
} // namespace

TEST(BuildTubes, ChildDirectionsSumAtInnerNodesAndRootsKeepTheirFirstChild)
{
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(0, 0, 0, 1, nullptr);
    TreeOverlay *same = tree.AddNode(0, 0, 0, 1, root); // length 0: no direction
    TreeOverlay *inner = tree.AddNode(4, 0, 0, 1, root);
    tree.AddNode(0, 3, 0, 1, root);
    tree.AddNode(4, 5, 0, 1, inner);
    tree.AddNode(4, 0, 2, 1, inner);
    tree.AddNode(7, 4, 0, 1, inner);
    tree.BuildTubes();
    // The zero-length first child gives no direction, so the root takes that of the next one, (4,
    // 0, 0). The later child at (0, 3, 0) adds nothing; a sum would give (1, 1, 0).
    ExpectNear(D(root), {1, 0, 0});
    ExpectNear(D(same), {0, 0, 0});
    // Unit directions are summed, whatever the segment lengths: (0, 1, 0) + (0, 0, 1) + (3, 4, 0)
    // / 5 = (0.6, 1.8, 1).
    ExpectNear(D(inner), {0.6f, 1.8f, 1});
    for (int i = 3; i < tree.NodeCount(); i++)
        ExpectNear(D(tree.Node(i)), {0, 0, 0});
    EXPECT_FLOAT_EQ(inner->SegmentLength, 4); // lengths refreshed
}

TEST(BuildTubes, StraightChainRingsAndTheirOffsets)
{
    TreeHandler tree;
    TreeOverlay *previous = nullptr;
    for (int i = 0; i < 4; i++)
        previous = tree.AddNode(10.0f * float(i), 5, 2, 1, previous);
    tree.BuildTubes();
    const int offsets[] = {0, 8, 0, 0}; // the root's own frame is the opposite of its child's
    for (int i = 0; i < 4; i++) {
        const TreeOverlay *node = tree.Node(i);
        ExpectRingNormalTo(node, {1, 0, 0});
        ExpectNear(node->Tube3D().RingCentre, {10.0f * float(i), 5, 2});
        EXPECT_EQ(node->Tube3D().RingOffset, offsets[i]) << i;
        EXPECT_FALSE(node->Tube3D().RingReversed) << i;
    }
    // The tubes join without a twist: each own vertex sits opposite its parent vertex.
    for (int i = 1; i < 4; i++) {
        TubeVertex strip[TubeStripSize];
        ASSERT_TRUE(TubeStripOf(tree.Node(i), strip));
        // Even entries belong to the node's own ring, odd ones to its parent's. Equal normals
        // within a pair show that RingOffset matched the right vertices, and the 10 is the spacing
        // of the chain.
        for (int v = 0; v < TubeStripSize; v += 2) {
            ExpectNear(strip[v].Normal, strip[v + 1].Normal);
            EXPECT_NEAR(strip[v].Position.x - strip[v + 1].Position.x, 10, Tol);
        }
    }
}

TEST(BuildTubes, LoneNodeKeepsItsRingAndDrawsNoTube)
{
    TreeHandler tree;
    TreeOverlay *lone = tree.AddNode(3, 4, 5, 1, nullptr);
    // Marker values that no unit ring could hold, so any write by BuildTubes would show.
    for (Vector3 &p : lone->Tube3D().TubeRing)
        p = {9, 9, 9};
    tree.BuildTubes();
    for (const Vector3 &p : lone->Tube3D().TubeRing)
        ExpectNear(p, {9, 9, 9}, 0);
    ExpectNear(lone->Tube3D().RingCentre, {0, 0, 0}, 0);
    TubeVertex strip[TubeStripSize];
    EXPECT_FALSE(TubeStripOf(lone, strip));
}

TEST(BuildTubes, DepthScaleStretchesZAndRaisesVerticesHalfASlice)
{
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(0, 0, 1, 2, nullptr);
    TreeOverlay *tip = tree.AddNode(10, 0, 6, 2, root);
    tree.SetZScale(2);
    EXPECT_FLOAT_EQ(root->DepthScale(), 2);
    tree.BuildTubes();
    // Z is scaled before the direction is taken: the depths 1 and 6 become 2 and 12, so the
    // segment is (10, 0, 10) and leans at 45 degrees.
    ExpectNear(D(root), Normalised({10, 0, 10}));
    // The centre holds the scaled depth without the half-slice raise, which appears only in the
    // strip's vertices: 12 here, 13 there.
    ExpectNear(tip->Tube3D().RingCentre, {10, 0, 12});
    ExpectRingNormalTo(tip, {1, 0, 1});
    TubeVertex strip[TubeStripSize];
    ASSERT_TRUE(TubeStripOf(tip, strip));
    for (int i = 0; i < TubeRingSize; i++) {
        // Around the scaled position, raised by half the parent's depth scale.
        EXPECT_NEAR(Length(strip[2 * i].Position - Vector3{10, 0, 13}), 2, Tol);
        EXPECT_NEAR(Length(strip[2 * i + 1].Position - Vector3{0, 0, 3}), 2, Tol);
    }
}

TEST(BuildTubes, RadiusBelowTheMinimumIsDrawnWithTheMinimum)
{
    struct Case {
        float Radius, Minimum, Drawn;
    } cases[] = {{1, 0, 1}, {1, 3, 3}, {5, 3, 5}, {0, 0.5f, 0.5f}};
    for (const Case &c : cases) {
        TreeHandler tree;
        TreeOverlay *root = tree.AddNode(0, 0, 0, c.Radius, nullptr);
        TreeOverlay *tip = tree.AddNode(0, 8, 0, c.Radius, root);
        tree.SetMinimumRadius(c.Minimum);
        tree.BuildTubes();
        EXPECT_FLOAT_EQ(DrawnRadius3D(tip), c.Drawn);
        EXPECT_FLOAT_EQ(tip->Radius(), c.Radius); // the node itself keeps its radius
        TubeVertex strip[TubeStripSize];
        ASSERT_TRUE(TubeStripOf(tip, strip));
        for (int v = 0; v < TubeStripSize; v++) {
            // Even vertices surround the tip, odd ones the root. With no SetZScale call the depth
            // scale is 1, hence the raise of 0.5.
            const Vector3 centre = v % 2 ? Vector3{0, 0, 0.5f} : Vector3{0, 8, 0.5f};
            EXPECT_NEAR(Length(strip[v].Position - centre), c.Drawn, Tol) << v;
        }
    }
}

TEST(BuildTubes, ChildFoldedBackOverItsParent)
{
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(0, 0, 0, 1, nullptr);
    TreeOverlay *fold = tree.AddNode(10, 0, 0, 1, root);
    TreeOverlay *back = tree.AddNode(4, 0, 0, 1, fold);
    tree.BuildTubes();
    ExpectNear(D(fold), {-1, 0, 0});
    // The segment arrives along (1, 0, 0) and leaves along (-1, 0, 0). The two cancel, so their
    // sum gives no normal and the ring needs another one.
    ExpectRingNormalTo(fold, {0, 0, 1}); // half-turn bend: the ring contains the segment
    ExpectRingNormalTo(back, {1, 0, 0});
    for (const TreeOverlay *node : {root, fold, back}) {
        TubeVertex strip[TubeStripSize];
        if (!TubeStripOf(node, strip))
            continue;
        // A NaN or infinity in any term survives the addition, so one check covers them all.
        for (const TubeVertex &v : strip)
            ASSERT_TRUE(std::isfinite(v.Position.x + v.Position.y + v.Position.z + v.Normal.x + v.Normal.y));
    }
}

TEST(BuildTubes, TubeAndLineColours)
{
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(0, 0, 0, 1, nullptr);
    TreeOverlay *node = tree.AddNode(5, 0, 0, 1, root);
    node->Type = 4; // 0xFF0000
    struct Case {
        int State, Flags;
        bool Lines;
        Colour4 Colour;
    } cases[] = {
        {0, 0, false, {255.0f / 256, 0, 0, 1}},       {2, 0, false, {0.7f, 0.7f, 0.7f, 1}},
        {0, 8, false, {255.0f / 256, 0.4f, 0.4f, 1}}, {0, 8, true, {255.0f / 256, 0.6f, 0.6f, 1}},
        {2, 8, true, {0.7f, 0.7f, 0.7f, 1}},
    };
    // State and Flags are read at the moment of the call, so the cases share one tree and need no
    // BuildTubes. State 2 gives grey whatever the flag; otherwise flag 8 lifts green and blue from
    // 0 to 0.4 for tubes and 0.6 for lines.
    for (const Case &c : cases) {
        node->State = c.State;
        tree.Flags = c.Flags;
        const Colour4 colour = TubeColourOf(node, c.Lines);
        EXPECT_NEAR(colour.r, c.Colour.r, Tol);
        EXPECT_NEAR(colour.g, c.Colour.g, Tol);
        EXPECT_NEAR(colour.b, c.Colour.b, Tol);
        EXPECT_NEAR(colour.a, c.Colour.a, Tol);
    }
    // Channels are divided by 256, not 255, so full blue stays just below 1. Division by a power
    // of two is exact in float, which allows the zero tolerance.
    ExpectNear(TreeHandler::TypeColourGL(3), {68.0f / 256, 68.0f / 256, 255.0f / 256}, 0);
}
