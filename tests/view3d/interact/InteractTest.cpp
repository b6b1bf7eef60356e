// The 3D window's interaction arithmetic: the arcball, zoom limits, fitting, the animation
// angle, the hit records of selection-mode picking and picking itself in a real OpenGL context,
// and the mapping of a window point onto a node's plane.
#include "GLContext.h"
#include "tests/support/GLTestPolicy.h"

#include "core/tree/Treehandlerlib.h"
#include "view3d/Interact3dlib.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <limits>

namespace
{
constexpr int Size = 128;
TestGLContext *GL = nullptr;
constexpr float Pi = 3.14159265358979f;

void ExpectRotation(const float M[9], const float Expected[9], float Tolerance)
{
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(M[i], Expected[i], Tolerance) << "element " << i;
}

// Column-major turn by Degrees about the y axis.
void TurnY(float Degrees, float M[9])
{
    const float a = Degrees * Pi / 180, c = std::cos(a), s = std::sin(a);
    const float r[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    std::copy(r, r + 9, M);
}

TEST(ArcBall, DragBackToTheStartIsTheIdentity)
{
    ArcBall_t ball(101, 81);
    for (const auto &p : {std::pair<float, float>{50, 40}, {10, 70}, {0, 0}, {100, 80}}) {
        ball.Click(p.first, p.second);
        float q[4] = {9, 9, 9, 9};
        ball.Drag(p.first, p.second, q);
        EXPECT_EQ(q[0], 0.f);
        EXPECT_EQ(q[3], 0.f);
        float m[9], identity[9];
        RotationFromQuaternion(q, m);
        IdentityRotation(identity);
        ExpectRotation(m, identity, 0);
    }
}

// A drag across 15 degrees of the sphere from the centre to the right gives the quaternion of a
// 30-degree turn about the y axis.
TEST(ArcBall, DragToTheRightTurnsAboutY)
{
    ArcBall_t ball(101, 101); // scales 1 / 50: the centre is pixel 50
    ball.Click(50, 50);
    EXPECT_NEAR(ball.StartVector[2], 1, 1e-6);
    const float x = std::sin(15 * Pi / 180);
    float q[4];
    ball.Drag(50 * (2 * x + 1), 50, q);
    float m[9], expected[9];
    RotationFromQuaternion(q, m);
    TurnY(30, expected);
    ExpectRotation(m, expected, 1e-5f);
    // Applied after the rotation at drag start, as the window composes them.
    float start[9], now[9], twice[9];
    TurnY(30, start);
    MultiplyRotation(m, start, now);
    TurnY(60, twice);
    ExpectRotation(now, twice, 1e-5f);
}

TEST(ArcBall, OnePixelWideAreaStaysFinite)
{
    ArcBall_t ball(1, 1);
    ball.Click(0, 0);
    float q[4];
    ball.Drag(0.5f, 0.5f, q);
    for (float v : q)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(Transform, RotationKeepsScaleAndTranslation)
{
    float t[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
    float r[9];
    TurnY(90, r);
    SetTransformRotation(t, r);
    const float expected[16] = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 5, 6, 7, 1};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(t[i], expected[i], 1e-6) << i;
}

TEST(Zoom, StepsAreClampedAndUndoable)
{
    EXPECT_NEAR(SteppedZoom(SteppedZoom(1, 1), -1), 1, 1e-6);
    EXPECT_NEAR(SteppedZoom(1, 0), 1.2f, 1e-6);
    float zoom = 1;
    for (int i = 0; i < 1000; i++)
        zoom = SteppedZoom(zoom, 1);
    EXPECT_EQ(zoom, MaximumZoom);
    for (int i = 0; i < 2000; i++)
        zoom = SteppedZoom(zoom, -1);
    EXPECT_EQ(zoom, MinimumZoom);
    EXPECT_EQ(ClampZoom(std::numeric_limits<float>::infinity()), MaximumZoom);
    EXPECT_EQ(ClampZoom(std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST(Fit, ExtentOfOneHundred)
{
    const float lo[3] = {10, -20, 0}, hi[3] = {110, 30, 40};
    float zoom = 1, pan[3] = {0, 0, 0};
    ASSERT_TRUE(FitExtents(lo, hi, zoom, pan));
    EXPECT_NEAR(zoom, 0.0285f, 1e-7);
    EXPECT_FLOAT_EQ(pan[0], -60);
    EXPECT_FLOAT_EQ(pan[1], -5);
    EXPECT_FLOAT_EQ(pan[2], -20);
}

TEST(Fit, FlatEmptyOrAbsurdDataLeaveTheView)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float Lo[3], Hi[3];
    } cases[] = {
        {{5, 5, 5}, {5, 5, 5}},                            // one point
        {{1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f}}, // no node counted
        {{0, 0, 0}, {inf, 1, 1}},
    };
    for (const Case &c : cases) {
        float zoom = 2, pan[3] = {1, 2, 3};
        EXPECT_FALSE(FitExtents(c.Lo, c.Hi, zoom, pan));
        EXPECT_EQ(zoom, 2);
        EXPECT_EQ(pan[2], 3);
    }
    // Very large data still gives a finite zoom within the limits.
    const float lo[3] = {0, 0, 0}, hi[3] = {3e30f, 1, 1};
    float zoom = 1, pan[3];
    ASSERT_TRUE(FitExtents(lo, hi, zoom, pan));
    EXPECT_EQ(zoom, MinimumZoom);
}

TEST(Animation, AngleFromSpeedAndTime)
{
    // Position 400 turns 50 degrees per second.
    EXPECT_NEAR(AnimationAngle(1000, 400, 0) * 180 / Pi, 50, 1e-4);
    EXPECT_NEAR(AnimationAngle(3000, 400, 0) * 180 / Pi, 150, 1e-3);
    EXPECT_NEAR(AnimationAngle(1000, 1000, 0) * 180 / Pi, 125, 1e-3);
    EXPECT_NEAR(AnimationAngle(500, 1, 0.25f), 0.25f + 500 * Pi / 360 * 0.00025f, 1e-6);
    float start[9], turned[9], expected[9];
    IdentityRotation(start);
    AnimationRotation(AnimationAngle(1000, 400, 0), start, turned);
    TurnY(50, expected);
    ExpectRotation(turned, expected, 1e-5f);
}

TEST(Hits, NearestByMinimumDepth)
{
    struct Case {
        std::vector<unsigned> Buffer;
        int Hits;
        int Name;
    } cases[] = {
        {{}, 0, -1},
        {{1, 50, 60, 7}, -1, -1}, // overflowed buffer
        {{1, 50, 60, 7, 1, 40, 90, 3, 1, 45, 46, 9}, 3, 3},
        {{1, 40, 60, 7, 1, 40, 50, 3}, 2, 7},                 // equal depth: the earlier
        {{1, 0x80000000u, 0, 4, 1, 0x7FFFFFFFu, 0, 5}, 2, 5}, // unsigned comparison
        {{1, 50, 60, 7, 1, 40}, 2, -1},                       // record cut short
        {{0, 50, 60, 1, 5, 6, 7}, 1, -1},                     // a record without a name
    };
    for (const Case &c : cases)
        EXPECT_EQ(NearestHitName(c.Buffer.data(), c.Hits, int(c.Buffer.size())), c.Name) << c.Hits;
}

TEST(NodePlane, RayMeetsThePlaneThroughTheNode)
{
    // An orthographic view down -z: the ray through (3, 4) meets the plane z = -7 at (3, 4, -7).
    const double p0[3] = {3, 4, 10}, p1[3] = {4, 4, 10}, p2[3] = {3, 5, 10}, p3[3] = {3, 4, -10};
    const double node[3] = {-1, 2, -7};
    double out[3];
    ASSERT_TRUE(PointOnNodePlane(p0, p1, p2, p3, node, out));
    EXPECT_NEAR(out[0], 3, 1e-12);
    EXPECT_NEAR(out[1], 4, 1e-12);
    EXPECT_NEAR(out[2], -7, 1e-12);
    // A ray within the screen plane: the origin.
    const double flat[3] = {4, 5, 10};
    EXPECT_FALSE(PointOnNodePlane(p0, p1, p2, flat, node, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);
}

// Picking with the 3D window's projection: a tube along x at depth 0 and one along y at depth
// 30 cross at the centre of the view.
class Picking : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!GL->Available())
            ARBOLYX_GL_UNAVAILABLE(GL->Problem());
        glViewport(0, 0, Size, Size);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1.5, 1.5, -1.5, 1.5, -1.5, 8);
        gluLookAt(0, 0, 3, 0, 0, 0, 0, 1, 0);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        projection[11] = -0.12f;
        glLoadMatrixf(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        for (int i = 0; i < 16; i++)
            transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }

    TreeOverlay *Pick(int X, int Y)
    {
        tree.BuildTubes();
        return PickTreeNode(&tree, X, Y, projection, transform, 0.02f, pan);
    }

    void Cross(float ZAlongX, float ZAlongY)
    {
        tree.Clear();
        TreeOverlay *a = tree.AddNode(-40, 0, ZAlongX, 3, nullptr);
        alongX = tree.AddNode(40, 0, ZAlongX, 3, a);
        TreeOverlay *b = tree.AddNode(0, -40, ZAlongY, 3, nullptr);
        alongY = tree.AddNode(0, 40, ZAlongY, 3, b);
    }

    TreeHandler tree;
    TreeOverlay *alongX = nullptr, *alongY = nullptr;
    float projection[16];
    float transform[16];
    float pan[3] = {0, 0, 0};
};

TEST_F(Picking, FrameModelviewIsTheFramesComposition)
{
    // A turn (orthonormal columns) and a translation.
    float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -0.25f, 0.1f, 1};
    const float r[9] = {0.36f, 0.48f, -0.8f, -0.8f, 0.6f, 0, 0.48f, 0.64f, 0.6f};
    SetTransformRotation(t, r);
    const float zoom = 0.37f, panned[3] = {12, -7, 3.5f};
    glLoadIdentity();
    glMultMatrixf(t);
    glRotatef(180, 1, 0, 0);
    glScalef(zoom, zoom, zoom);
    glTranslatef(panned[0], panned[1], panned[2]);
    double gl[16], ours[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, gl);
    FrameModelview(t, zoom, panned, ours);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(ours[i], gl[i], 1e-5) << i;
}

TEST_F(Picking, TheNearerOfTwoOverlappingTubes)
{
    // The window turns the model half about x, so the smaller depth is nearer the viewer.
    Cross(0, 30);
    EXPECT_EQ(Pick(64, 64), alongX);
    Cross(30, 0);
    EXPECT_EQ(Pick(64, 64), alongY);
    EXPECT_EQ(Pick(64 + 30, 64), alongX); // on the x tube alone, 30 pixels right
    EXPECT_EQ(Pick(64, 64 - 30), alongY); // on the y tube alone (window y runs down, model y up)
    EXPECT_EQ(Pick(20, 20), nullptr);
}

TEST_F(Picking, SelectedNodeStillPickable)
{
    Cross(0, 30);
    alongX->State = 2;
    EXPECT_EQ(Pick(64, 64), alongX);
    tree.DeselectAll();
    alongY->State = 1;
    EXPECT_EQ(Pick(64, 64 - 30), alongY);
}

TEST_F(Picking, PanAndZoomMoveThePickedPlace)
{
    Cross(0, 30);
    pan[0] = 20; // the y tube moves 20 units right: 20 x 0.02 x 128 / 3 pixels
    EXPECT_EQ(Pick(64 + 17, 64 - 30), alongY);
    EXPECT_EQ(Pick(64, 64 - 30), nullptr);
}

TEST_F(Picking, EmptyTreeOrNoHit)
{
    EXPECT_EQ(Pick(64, 64), nullptr);
    tree.AddNode(0, 0, 0, 3, nullptr); // a lone root draws no tube
    EXPECT_EQ(Pick(64, 64), nullptr);
}
} // namespace

int main(int argc, char **argv)
{
    testsupport::PrepareGLDriver();
    testing::InitGoogleTest(&argc, argv);
    TestGLContext context(Size, Size);
    GL = &context;
    if (!context.Available())
        std::fprintf(stderr, "OpenGL tests will be skipped: %s\n", context.Problem().c_str());
    return RUN_ALL_TESTS();
}
