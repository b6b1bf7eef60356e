// The ring geometry of the 3D tubes, checked without an OpenGL context.
#include "core/tree/Treerender3dlib.h"

#include <cmath>
#include <random>

namespace {
constexpr float Pi = 3.14159265358979f;
constexpr float Tol = 1e-5f;

void ExpectNear(Vector3 Actual, Vector3 Expected, float Tolerance = Tol)
{
    EXPECT_NEAR(Actual.x, Expected.x, Tolerance);
    EXPECT_NEAR(Actual.y, Expected.y, Tolerance);
    EXPECT_NEAR(Actual.z, Expected.z, Tolerance);
}

struct Ring {
    Vector3 P[TubeRingSize];
};

Ring MakeRing(const RingFrame &Frame)
{
    Ring r;
    BuildRingPoints(Frame, r.P);
    return r;
}

// Every point of the ring at unit distance from the centre, in the plane normal to Normal, and
// the ring not collapsed (points a quarter turn apart are sqrt(2) apart).
void ExpectRingNormalTo(const Ring &R, Vector3 Normal)
{
    const Vector3 n = Normalised(Normal);
    for (int k = 0; k < TubeRingSize; k++) {
        ASSERT_TRUE(std::isfinite(R.P[k].x) && std::isfinite(R.P[k].y) && std::isfinite(R.P[k].z)) << k;
        EXPECT_NEAR(Length(R.P[k]), 1, Tol) << "point " << k;
        EXPECT_NEAR(Dot(R.P[k], n), 0, Tol) << "point " << k;
    }
    EXPECT_NEAR(Length(R.P[0] - R.P[4]), std::sqrt(2.0f), Tol);
    ExpectNear(R.P[16], R.P[0], 0);
}

float AlignmentSum(const Ring &Own, const Ring &Parent, int Offset, bool Reversed)
{
    float sum = 0;
    for (int k = 0; k < TubeRingSize; k++) {
        int p = k + Offset;
        if (p > 16)
            p -= 16;
        sum += Length(Own.P[Reversed ? 16 - k : k] - Parent.P[p]);
    }
    return sum;
}
} // namespace

TEST(RotateAboutAxis, TurnsAgainstTheRightHandRule)
{
    struct Case {
        Vector3 V, Axis;
        float Angle;
        Vector3 Expected;
    } cases[] = {
        {{1, 0, 0}, {0, 0, 1}, Pi / 2, {0, -1, 0}}, {{1, 0, 0}, {0, 0, 1}, -Pi / 2, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, Pi / 2, {0, 0, -1}}, {{1, 2, 3}, {0, 1, 0}, Pi, {-1, 2, -3}},
        {{0, 0, 5}, {0, 0, 1}, 1.234f, {0, 0, 5}}, // along the axis: unchanged
        {{2, 0, 0}, {0, 0, 1}, 0, {2, 0, 0}},
    };
    for (const Case &c : cases) {
        Vector3 v = c.V, axis = c.Axis;
        RotateAboutAxis(&v, &axis, c.Angle);
        ExpectNear(v, c.Expected);
    }
}

TEST(Normalised, UnitLengthEvenForTinyVectorsAndZeroStaysZero)
{
    ExpectNear(Normalised({3, 0, 4}), {0.6f, 0, 0.8f});
    ExpectNear(Normalised({1e-30f, 0, 1e-30f}), {std::sqrt(0.5f), 0, std::sqrt(0.5f)});
    ExpectNear(Normalised({0, 0, 0}), {0, 0, 0}, 0);
}

// Rings of a straight chain root -> inner -> tip along several directions, z included (where
// the cross product with the z axis vanishes and another axis must serve).
TEST(TubeRings, StraightChainRingsAreNormalToTheChainAndCoincideWhenAligned)
{
    const Vector3 directions[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 1, 1}, {-2, 0.5f, 3}};
    for (Vector3 dir : directions) {
        SCOPED_TRACE(testing::Message() << dir.x << "," << dir.y << "," << dir.z);
        const Vector3 unit = Normalised(dir);
        const Ring root = MakeRing(RootRingFrame(unit));
        const Ring inner = MakeRing(InnerRingFrame(dir * 10, unit));
        const Ring tip = MakeRing(TipRingFrame(dir * 10));
        ExpectRingNormalTo(root, dir);
        ExpectRingNormalTo(inner, dir);
        ExpectRingNormalTo(tip, dir);
        for (auto [own, parent] : {std::pair{&inner, &root}, std::pair{&tip, &inner}}) {
            int offset = -1;
            bool reversed = true;
            AlignTubeRing(own->P, parent->P, &offset, &reversed);
            EXPECT_FALSE(reversed);
            EXPECT_NEAR(AlignmentSum(*own, *parent, offset, reversed), 0, 1e-4f);
        }
        // Inner and tip rings are built from the same cross product: offset 0.
        int offset = -1;
        bool reversed = true;
        AlignTubeRing(tip.P, inner.P, &offset, &reversed);
        EXPECT_EQ(offset, 0);
    }
}

// The root's ring comes from Z x D, its child's from v x Z: the two frames are opposite, so
// along x the first child lies half a turn round the root's ring.
TEST(TubeRings, RootsFirstChildAlongXAlignsHalfATurnRound)
{
    const Ring root = MakeRing(RootRingFrame({1, 0, 0}));
    const Ring inner = MakeRing(InnerRingFrame({10, 0, 0}, {1, 0, 0}));
    ExpectNear(root.P[0], {0, 0, 1});
    ExpectNear(root.P[4], {0, 1, 0});
    ExpectNear(inner.P[0], {0, 0, -1});
    ExpectNear(inner.P[4], {0, -1, 0});
    int offset = -1;
    bool reversed = true;
    AlignTubeRing(inner.P, root.P, &offset, &reversed);
    EXPECT_EQ(offset, 8);
    EXPECT_FALSE(reversed);
}

TEST(TubeRings, BendPutsTheRingNormalToTheBisector)
{
    struct Case {
        Vector3 V, D;
        float Angle;
    } cases[] = {
        {{10, 0, 0}, {0, 1, 0}, Pi / 2},
        {{0, 0, 4}, {1, 0, 0}, Pi / 2},
        {{3, 4, 0}, {0.6f, 0.8f, 0}, 0},
        {{5, 0, 0}, {1, 1, 0}, Pi / 4}, // two children at 0 and 90 degrees: D is their sum
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(RingBendAngle(c.V, c.D), c.Angle, Tol);
        ExpectRingNormalTo(MakeRing(InnerRingFrame(c.V, c.D)), Normalised(c.V) + Normalised(c.D));
    }
}

// A child folded straight back along the incoming direction: the clamped cosine is -1, so the
// bend is a half turn (not 0, not NaN) and the ring lies in a plane that contains the segment.
TEST(TubeRings, ChildFoldedBackGivesAHalfTurnBend)
{
    const Vector3 v{10, 0, 0}, d{-1, 0, 0};
    EXPECT_FLOAT_EQ(RingBendAngle(v, d), Pi);
    const Ring r = MakeRing(InnerRingFrame(v, d));
    ExpectRingNormalTo(r, {0, 0, 1});
    ExpectNear(r.P[0], {1, 0, 0}); // along the segment
}

TEST(TubeRings, DegenerateDirectionsStillGiveAFullRing)
{
    ExpectRingNormalTo(MakeRing(InnerRingFrame({0, 0, 0}, {0, 2, 0})), {0, 1, 0}); // on top of its parent
    ExpectRingNormalTo(MakeRing(TipRingFrame({0, 0, 0})), {0, 0, 1});
    ExpectRingNormalTo(MakeRing(RootRingFrame({0, 0, 0})), {0, 0, 1});
    EXPECT_EQ(RingBendAngle({0, 0, 0}, {1, 0, 0}), 0);
}

TEST(AlignTubeRing, FindsTheOffsetAndDirectionOfARotatedRing)
{
    const Ring parent = MakeRing(RootRingFrame({0.3f, -0.2f, 0.9f}));
    for (int shift = 0; shift < 16; shift++) {
        for (bool reverse : {false, true}) {
            Ring own;
            for (int m = 0; m < TubeRingSize; m++) {
                const int p = reverse ? ((shift - m) % 16 + 16) % 16 : (m + shift) % 16;
                own.P[m] = parent.P[p];
            }
            int offset = -1;
            bool reversed = !reverse;
            AlignTubeRing(own.P, parent.P, &offset, &reversed);
            EXPECT_EQ(offset, shift) << "reverse " << reverse;
            EXPECT_EQ(reversed, reverse) << "shift " << shift;
        }
    }
}

// Against the rule written out plainly: for each direction and offset in order, the sum of the
// point distances; the first smallest wins.
TEST(AlignTubeRing, AgreesWithThePlainRuleOnRandomRings)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1, 1);
    auto random = [&] { return Vector3{value(rng), value(rng), value(rng)}; };
    for (int trial = 0; trial < 500; trial++) {
        Ring own, parent;
        const RingFrame a{Normalised(random()), Normalised(random())};
        own = trial % 2 ? MakeRing(a) : Ring{};
        if (trial % 2 == 0)
            for (Vector3 &p : own.P)
                p = random();
        parent = MakeRing(RingFrame{Normalised(random()), Normalised(random())});
        int bestOffset = -1;
        bool bestReversed = false;
        float best = 0;
        for (bool reversed : {false, true})
            for (int j = 0; j < 16; j++) {
                const float sum = AlignmentSum(own, parent, j, reversed);
                if (bestOffset < 0 || sum < best) {
                    best = sum;
                    bestOffset = j;
                    bestReversed = reversed;
                }
            }
        int offset = -1;
        bool reversed = false;
        AlignTubeRing(own.P, parent.P, &offset, &reversed);
        EXPECT_EQ(offset, bestOffset) << trial;
        EXPECT_EQ(reversed, bestReversed) << trial;
    }
}

TEST(AlignTubeRing, TiesKeepTheFirstCandidate)
{
    Ring flat;
    for (Vector3 &p : flat.P)
        p = {0, 0, 0};
    int offset = -1;
    bool reversed = true;
    AlignTubeRing(flat.P, flat.P, &offset, &reversed);
    EXPECT_EQ(offset, 0);
    EXPECT_FALSE(reversed);
}

TEST(BuildTubeStrip, PairsRingPointsByOffsetAndDirectionWithRadialNormals)
{
    const Ring parentRing = MakeRing(RootRingFrame({1, 0, 0}));
    const Ring ownRing = MakeRing(TipRingFrame({10, 0, 0}));
    const TubeEnd own{ownRing.P, {10, 0, 6}, {10, 0, 6}, 2};
    const TubeEnd parent{parentRing.P, {0, 0, 6}, {0, 0, 6}, 3};
    for (bool reversed : {false, true}) {
        TubeVertex strip[TubeStripSize];
        BuildTubeStrip(own, parent, 5, reversed, 0.5f, strip);
        for (int i = 0; i < TubeRingSize; i++) {
            const int o = reversed ? 16 - i : i;
            const int p = i + 5 > 16 ? i + 5 - 16 : i + 5;
            ExpectNear(strip[2 * i].Position, Vector3{10, 0, 6.5f} + ownRing.P[o] * 2);
            ExpectNear(strip[2 * i].Normal, ownRing.P[o]);
            ExpectNear(strip[2 * i + 1].Position, Vector3{0, 0, 6.5f} + parentRing.P[p] * 3);
            ExpectNear(strip[2 * i + 1].Normal, parentRing.P[p]);
        }
    }
}

TEST(TubeColours, TypeFractionsAndLighterColours)
{
    ExpectNear(TypeColourFractions(0x4444FF), {68.0f / 256, 68.0f / 256, 255.0f / 256}, 0);
    ExpectNear(TypeColourFractions(0x886666), {136.0f / 256, 102.0f / 256, 102.0f / 256}, 0);
    struct Case {
        Colour4 In;
        bool Lines;
        Colour4 Out;
    } cases[] = {
        {{0, 0, 1, 1}, false, {0.6f, 0.4f, 1, 1}},
        {{0, 0, 1, 1}, true, {0.6f, 0.6f, 1, 1}},
        {{0.7f, 0.7f, 0.7f, 1}, false, {0.7f, 0.7f, 0.7f, 1}},
        {{0.3f, 0.2f, 0.1f, 0.2f}, false, {0.6f, 0.45f, 0.4f, 0.45f}},
    };
    for (const Case &c : cases) {
        const Colour4 out = LighterColour(c.In, c.Lines);
        EXPECT_NEAR(out.r, c.Out.r, Tol);
        EXPECT_NEAR(out.g, c.Out.g, Tol);
        EXPECT_NEAR(out.b, c.Out.b, Tol);
        EXPECT_NEAR(out.a, c.Out.a, Tol);
    }
}
