// Forks and the neuron: asymmetry, ratios, Rall's power, angles, torques, links, stems and terminals.
#include "AnalysisTrees.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace analysistest;

namespace
{
class Forks : public ::testing::Test
{
protected:
    NeuronData Compute() { return NeuronData(&tree, &options, false); }

    // A stem P -> B that forks into C0 and C1 (diameters dp, d0, d1); answers B.
    TreeOverlay *SimpleFork(float dp, float d0, float d1)
    {
        TreeOverlay *p = Add(tree, 0, -10, 0, dp / 2, nullptr);
        TreeOverlay *b = Add(tree, 0, 0, 0, dp / 2, p);
        Add(tree, -5, 5, 0, d0 / 2, b);
        Add(tree, 5, 5, 0, d1 / 2, b);
        return b;
    }

    TreeHandler tree;
    OptionData options = DefaultOptions();
};

constexpr float rallDaughter = 1.2599210498948732f; // 2^(1/3): dp = 2 gives an exponent of 1.5
} // namespace

TEST_F(Forks, AnglesAtAPlanarFork)
{
    TreeOverlay *b = SimpleFork(2, 2, 2);
    Add(tree, 15, 5, 0, 1, tree.Node(3)); // C1's cable now ends further out
    (void)b;
    NeuronData n = Compute();
    ASSERT_EQ(n.forkCount, 1);
    EXPECT_NEAR(Fork(n, 0, "Local Amplitude Angle"), 90, 1e-4);
    EXPECT_NEAR(Fork(n, 0, "Local Bifurcation Tilt"), 135, 1e-4);
    // From the stem's start (the root) towards the far ends C0 and (15, 5, 0).
    EXPECT_NEAR(Fork(n, 0, "Remote Bifurcation Tilt"), std::acos(-1 / std::sqrt(10.0)) * 180 / M_PI, 1e-4);
    EXPECT_NEAR(Fork(n, 0, "Remote Amplitude Angle"), std::acos(-1 / std::sqrt(5.0)) * 180 / M_PI, 1e-4);
    EXPECT_EQ(Fork(n, 0, "Local Bifurcation Torque"), 0); // no parent fork
    EXPECT_EQ(Fork(n, 0, "Remote Bifurcation Torque"), 0);
    EXPECT_EQ(n.forks[0].seg->index, 1);
    EXPECT_EQ(n.segs[1].fork, &n.forks[0]);
    EXPECT_EQ(n.forks[0].cable, &n.cables[0]);
}

TEST_F(Forks, RoundingCannotPushAnAngleOutOfRange)
{
    // Both daughters on one line from the fork: the cosine computes to just above 1.
    TreeOverlay *p = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *b = Add(tree, 8.387138366699219f, -4.130209922790527f, 7.875175952911377f, 1, p);
    Add(tree, 4.842493057250977f, -0.06955309957265854f, 3.2431490421295166f, 1, b);
    Add(tree, -1.3415175676345825f, 7.014694690704346f, -4.83791446685791f, 1, b);
    NeuronData n = Compute();
    EXPECT_EQ(Fork(n, 0, "Local Amplitude Angle"), 0);
    EXPECT_EQ(Fork(n, 0, "Remote Amplitude Angle"), 0);
}

TEST_F(Forks, TiltFromAMultiStemRootIsUndefined)
{
    TreeOverlay *root = Add(tree, 0, -10, 0, 1, nullptr);
    Add(tree, 10, -10, 0, 1, root);
    TreeOverlay *b = Add(tree, 0, 0, 0, 1, root);
    Add(tree, -5, 5, 0, 1, b);
    Add(tree, 5, 5, 0, 1, b);
    NeuronData n = Compute();
    ASSERT_EQ(n.forkCount, 1);
    EXPECT_TRUE(IsNoValue(Fork(n, 0, "Remote Bifurcation Tilt")));
    EXPECT_NEAR(Fork(n, 0, "Local Bifurcation Tilt"), 135, 1e-4);
}

TEST_F(Forks, TorqueBetweenPerpendicularPlanesAndCollinearPoints)
{
    // Fork 1 in the plane z = 0; fork 2 (at C1) in the plane x = 5; fork 3 (at D0) collinear.
    TreeOverlay *p = Add(tree, 0, -10, 0, 1, nullptr);
    TreeOverlay *b1 = Add(tree, 0, 0, 0, 1, p);
    Add(tree, -5, 5, 0, 1, b1);
    TreeOverlay *b2 = Add(tree, 5, 5, 0, 1, b1);
    TreeOverlay *b3 = Add(tree, 5, 10, 5, 1, b2);
    Add(tree, 5, 10, -5, 1, b2);
    Add(tree, 5, 15, 10, 1, b3);
    Add(tree, 5, 5, 0, 1, b3); // lies on the line through b3's first child and back to b2
    NeuronData n = Compute();
    ASSERT_EQ(n.forkCount, 3);
    EXPECT_NEAR(Fork(n, 1, "Local Bifurcation Torque"), 90, 1e-4);
    EXPECT_NEAR(Fork(n, 1, "Remote Bifurcation Torque"), 90, 1e-4);
    EXPECT_TRUE(IsNoValue(Fork(n, 2, "Local Bifurcation Torque")));
    EXPECT_EQ(Fork(n, 0, "Local Bifurcation Torque"), 0);

    // The fork tree: 0 -> 1 -> 2.
    EXPECT_EQ(n.forks[0].daughter1, &n.forks[1]);
    EXPECT_EQ(n.forks[0].daughter2, nullptr);
    EXPECT_EQ(n.forks[0].parentFork, nullptr);
    EXPECT_EQ(n.forks[1].parentFork, &n.forks[0]);
    EXPECT_EQ(n.forks[1].daughter1, &n.forks[2]);
    EXPECT_EQ(n.forks[2].parentFork, &n.forks[1]);
    EXPECT_EQ(n.forks[2].daughter1, nullptr);
}

TEST_F(Forks, BothDaughterForksAreLinked)
{
    TreeOverlay *p = Add(tree, 0, -10, 0, 1, nullptr);
    TreeOverlay *b = Add(tree, 0, 0, 0, 1, p);
    TreeOverlay *left = Add(tree, -5, 5, 0, 1, b);
    TreeOverlay *right = Add(tree, 5, 5, 0, 1, b);
    for (TreeOverlay *d : {left, right}) {
        TreeOverlay *mid = Add(tree, d->X(), 10, 0, 1, d);
        Add(tree, d->X() - 1, 12, 0, 1, mid);
        Add(tree, d->X() + 1, 12, 0, 1, mid);
    }
    NeuronData n = Compute();
    ASSERT_EQ(n.forkCount, 3);
    EXPECT_EQ(n.forks[0].daughter1, &n.forks[1]);
    EXPECT_EQ(n.forks[0].daughter2, &n.forks[2]);
    EXPECT_EQ(n.forks[1].parentFork, &n.forks[0]);
    EXPECT_EQ(n.forks[2].parentFork, &n.forks[0]);
    EXPECT_EQ(Fork(n, 0, "Asymmetry"), 0);
}

TEST_F(Forks, AsymmetryFromTerminalCounts)
{
    struct Case {
        int left, right; // terminals below each daughter
        float asymmetry;
    };
    const Case cases[] = {{1, 1, 0}, {2, 2, 0}, {3, 1, 1}, {2, 1, 1}, {3, 2, 1.0f / 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " and " << c.right << " terminals");
        tree.Clear();
        TreeOverlay *b = SimpleFork(2, 2, 2);
        TreeOverlay *daughters[] = {tree.Node(2), tree.Node(3)};
        const int counts[] = {c.left, c.right};
        for (int side = 0; side < 2; ++side)
            if (counts[side] > 1)
                for (int k = 0; k < counts[side]; ++k)
                    Add(tree, daughters[side]->X() + k, 20, 0, 1, daughters[side]);
        (void)b;
        NeuronData n = Compute();
        EXPECT_FLOAT_EQ(Fork(n, 0, "Asymmetry"), c.asymmetry);
        EXPECT_EQ(Neuron(n, "Number of Terminals"), c.left + c.right);
    }
}

TEST_F(Forks, DeepForkChainsNeedNoRecursion)
{
    // A caterpillar: a spine of 20000 forks, each with a terminal side branch.
    TreeOverlay *spine = Add(tree, 0, 0, 0, 1, nullptr);
    spine = Add(tree, 0, 1, 0, 1, spine);
    for (int i = 0; i < 20000; ++i) {
        Add(tree, 1, float(i) + 1.5f, 0, 1, spine);
        spine = Add(tree, 0, float(i) + 2, 0, 1, spine);
    }
    NeuronData n = Compute();
    ASSERT_EQ(n.forkCount, 20000);
    EXPECT_FLOAT_EQ(Fork(n, 0, "Asymmetry"), 1); // 1 against 20000 terminals
    EXPECT_EQ(n.forks[1].parentFork, &n.forks[0]);
    EXPECT_EQ(Neuron(n, "Number of Terminals"), 20001);
    EXPECT_EQ(Seg(n, n.segCount - 1, "Branch Order"), 20000);
}

TEST_F(Forks, DiameterRatios)
{
    struct Case {
        float dp, d0, d1;
        float daughterRatio, diameterRatio; // NaN: NoValue
    };
    const float none = NAN;
    const Case cases[] = {{4, 1, 2, 0.5f, 3}, {4, 2, 1, 0.5f, 3}, {2, 2, 2, 1, 1}, {2, 0, 2, none, none}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dp << " " << c.d0 << " " << c.d1);
        tree.Clear();
        SimpleFork(c.dp, c.d0, c.d1);
        NeuronData n = Compute();
        if (std::isnan(c.daughterRatio)) {
            EXPECT_TRUE(IsNoValue(Fork(n, 0, "Daughter Ratio")));
            EXPECT_TRUE(IsNoValue(Fork(n, 0, "Diameter Ratio")));
        } else {
            EXPECT_FLOAT_EQ(Fork(n, 0, "Daughter Ratio"), c.daughterRatio);
            EXPECT_FLOAT_EQ(Fork(n, 0, "Diameter Ratio"), c.diameterRatio);
        }
    }
}

TEST_F(Forks, RallsPowerConstant)
{
    SimpleFork(2, rallDaughter, rallDaughter);
    NeuronData n = Compute();
    EXPECT_NEAR(Fork(n, 0, "Ralls Power Constant"), 1.5, 0.001);

    // Equal to the parent, thicker than it, or too thick together for an exponent up to 5.
    const float noConstant[][3] = {{2, 2, 2}, {2, 2.5f, 1}, {2, 1.9f, 1.9f}};
    for (const auto &d : noConstant) {
        tree.Clear();
        SimpleFork(d[0], d[1], d[2]);
        NeuronData m = Compute();
        EXPECT_TRUE(IsNoValue(Fork(m, 0, "Ralls Power Constant"))) << d[0] << " " << d[1] << " " << d[2];
    }
}

TEST_F(Forks, RallsPowerCorrection)
{
    struct Case {
        const char *what;
        bool fromRall, fromAverage;
        float pk;
        float d0;
        float expected; // NaN: NoValue
    };
    const Case cases[] = {
        {"fixed 1.5", false, false, 1.5f, 1, 2 * std::pow(0.5f, 1.5f)},
        {"fixed 2", false, false, 2, 1, 0.5f},
        {"fixed 1.5 wins over the fork's own", true, false, 1.5f, 1, 2 * std::pow(0.5f, 1.5f)},
        {"the fork's own", true, false, 0, rallDaughter, 1},
        {"the fork's own, which it lacks", true, false, 0, 2, NAN},
        {"average of none", false, true, 0, 2, 2},
        {"average of one", false, true, 0, rallDaughter, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tree.Clear();
        options.get_PK_from_rall = c.fromRall;
        options.get_PK_from_avg_rall = c.fromAverage;
        options.PKval = c.pk;
        SimpleFork(2, c.d0, c.d0);
        NeuronData n = Compute();
        if (std::isnan(c.expected))
            EXPECT_TRUE(IsNoValue(Fork(n, 0, "Ralls Power Correction")));
        else
            EXPECT_NEAR(Fork(n, 0, "Ralls Power Correction"), c.expected, 0.002);
    }
}

TEST_F(Forks, StemsTerminalsAndBifurcations)
{
    // Soma samples are neither terminals nor bifurcations, whatever their children.
    struct Case {
        const char *what;
        std::vector<int> parents; // -1 for a root
        std::vector<int> types;
        int stems, terminals, bifurcations;
    };
    const Case cases[] = {
        {"soma root with three unbranched dendrites", {-1, 0, 0, 0}, {1, 3, 3, 3}, 3, 3, 0},
        {"soma root with a branching dendrite", {-1, 0, 1, 1}, {1, 3, 3, 3}, 1, 2, 1},
        {"single-stem root", {-1, 0, 1, 1}, {3, 3, 3, 3}, 1, 2, 1},
        {"multi-stem root without soma type", {-1, 0, 0}, {3, 3, 3}, 2, 2, 0},
        {"soma of several nodes, two dendrites", {-1, 0, 1, 2, 2}, {1, 1, 1, 3, 4}, 2, 2, 0},
        {"soma root, soma branch and a dendrite", {-1, 0, 0}, {1, 1, 3}, 1, 1, 0},
        {"three-point soma with two dendrites", {-1, 0, 0, 0, 0}, {1, 1, 1, 3, 3}, 2, 2, 0},
        {"soma sample with two soma children below a soma root", {-1, 0, 1, 1, 0}, {1, 1, 1, 1, 3}, 1, 1, 0},
        {"dendrites off a soma node below a dendrite root", {-1, 0, 1, 1}, {3, 1, 3, 3}, 2, 2, 0},
        {"one lone root", {-1}, {1}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tree.Clear();
        std::vector<TreeOverlay *> nodes;
        for (size_t i = 0; i < c.parents.size(); ++i)
            nodes.push_back(Add(tree, float(i), float(i * i), 0, 1,
                                c.parents[i] < 0 ? nullptr : nodes[size_t(c.parents[i])], c.types[i]));
        NeuronData n = Compute();
        EXPECT_EQ(Neuron(n, "Number of Stems"), c.stems);
        EXPECT_EQ(Neuron(n, "Number of Terminals"), c.terminals);
        EXPECT_EQ(Neuron(n, "Number of Bifurcations"), c.bifurcations);
        EXPECT_EQ(Neuron(n, "Number of Segments"), float(c.parents.size()));
    }
}

namespace
{
struct P3 {
    double x, y, z;
};
P3 operator-(P3 a, P3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
P3 Cross(P3 a, P3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(P3 a, P3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Norm(P3 a)
{
    return std::sqrt(Dot(a, a));
}
// The angle between two vectors in degrees, through atan2 (not the arccosine the analysis uses).
double Between(P3 u, P3 v)
{
    return std::atan2(Norm(Cross(u, v)), Dot(u, v)) * 180 / M_PI;
}
// The angle at A between the arms to B and C.
double AngleAt(P3 a, P3 b, P3 c)
{
    return Between(b - a, c - a);
}
// The angle between the normals (P0 - P1) x (P0 - P2) of two planes.
double Torque(P3 a0, P3 a1, P3 a2, P3 b0, P3 b1, P3 b2)
{
    return Between(Cross(a0 - a1, a0 - a2), Cross(b0 - b1, b0 - b2));
}
} // namespace

// An asymmetric tree in 3D: a stem of three segments to fork 0, whose first daughter cable ends in
// fork 1. Every angle is computed here from the coordinates: tilts take the smaller angle, the
// remote tilt looks from the start of the parent cable (not from the parent segment), the remote
// torque uses the far ends of the daughter cables.
TEST_F(Forks, AnglesOfAnAsymmetricTreeFromItsCoordinates)
{
    const std::vector<P3> at = {{0, 0, 0},    {1, 4, 0.5}, {2, 9, 1},   {3, 15, 0},   {5, 18, 2},
                                {6, 23, 3},   {8, 27, 5},  {0, 19, -2}, {-3, 24, -4}, {9, 31, 9},
                                {12, 35, 10}, {12, 28, 3}, {16, 30, 2}};
    const int parent[] = {-1, 0, 1, 2, 3, 4, 5, 3, 7, 6, 9, 6, 11};
    std::vector<TreeOverlay *> nodes;
    for (size_t i = 0; i < at.size(); ++i)
        nodes.push_back(Add(tree, float(at[i].x), float(at[i].y), float(at[i].z), 1,
                            parent[i] < 0 ? nullptr : nodes[size_t(parent[i])]));
    NeuronData n = Compute();
    ASSERT_EQ(n.forkCount, 2);
    ASSERT_EQ(n.forks[0].seg->index, 3);
    ASSERT_EQ(n.forks[1].seg->index, 6);
    ASSERT_EQ(n.forks[1].parentFork, &n.forks[0]);

    struct Expected {
        const char *property;
        int fork;
        double value;
    };
    // Fork 0: B 3, P 2, stem start Q 0, children 4 and 7, far ends 6 and 8.
    // Fork 1: B 6, P 5, cable start Q 4, children 9 and 11, far ends 10 and 12.
    const Expected expected[] = {
        {"Local Bifurcation Tilt", 0, std::min(AngleAt(at[3], at[2], at[4]), AngleAt(at[3], at[2], at[7]))},
        {"Local Bifurcation Tilt", 1, std::min(AngleAt(at[6], at[5], at[9]), AngleAt(at[6], at[5], at[11]))},
        {"Remote Bifurcation Tilt", 0, std::min(AngleAt(at[3], at[0], at[6]), AngleAt(at[3], at[0], at[8]))},
        {"Remote Bifurcation Tilt", 1,
         std::min(AngleAt(at[6], at[4], at[10]), AngleAt(at[6], at[4], at[12]))},
        {"Local Amplitude Angle", 1, AngleAt(at[6], at[9], at[11])},
        {"Remote Amplitude Angle", 0, AngleAt(at[3], at[6], at[8])},
        {"Remote Amplitude Angle", 1, AngleAt(at[6], at[10], at[12])},
        {"Local Bifurcation Torque", 1, Torque(at[6], at[9], at[11], at[3], at[4], at[7])},
        {"Remote Bifurcation Torque", 1, Torque(at[6], at[10], at[12], at[3], at[6], at[8])},
        {"Local Bifurcation Torque", 0, 0},
        {"Remote Bifurcation Torque", 0, 0},
    };
    for (const Expected &e : expected)
        EXPECT_NEAR(Fork(n, e.fork, e.property), e.value, 1e-3) << e.property << ", fork " << e.fork;

    // The fixture tells the rules apart: each alternative would be off by more than a degree.
    EXPECT_GT(std::fabs(AngleAt(at[3], at[2], at[4]) - AngleAt(at[3], at[2], at[7])), 1);
    EXPECT_GT(std::fabs(AngleAt(at[3], at[2], at[6]) - AngleAt(at[3], at[0], at[6])) +
                  std::fabs(AngleAt(at[3], at[2], at[8]) - AngleAt(at[3], at[0], at[8])),
              1);
    EXPECT_GT(std::fabs(Torque(at[6], at[10], at[12], at[3], at[6], at[8]) -
                        Torque(at[6], at[9], at[11], at[3], at[4], at[7])),
              1);
}

// Two forks, of which only the first has a constant of its own (1.5); the second's daughters are
// not both thinner than their parent.
TEST_F(Forks, RallsPowerCorrectionOverForksWithAndWithoutAConstant)
{
    TreeOverlay *p = Add(tree, 0, -10, 0, 1, nullptr);
    TreeOverlay *a = Add(tree, 0, 0, 0, 1, p);
    Add(tree, -5, 5, 0, rallDaughter / 2, a);
    TreeOverlay *b = Add(tree, 5, 5, 0, rallDaughter / 2, a); // the second fork
    Add(tree, 5, 12, 0, 0.75f, b);                            // thicker than its parent
    Add(tree, 10, 10, 0, 0.25f, b);
    const double d = rallDaughter;
    auto correction = [](double dp, double d0, double d1, double k) {
        return (std::pow(d0, k) + std::pow(d1, k)) / std::pow(dp, k);
    };
    struct Case {
        const char *what;
        bool fromRall, fromAverage;
        float pk;
        double first, second; // NaN: NoValue
    };
    const Case cases[] = {
        // The average is over the forks that have a constant: 1.5.
        {"average", false, true, 0, 1, correction(d, 1.5, 0.5, 1.5)},
        {"the fork's own", true, false, 0, 1, NAN},
        // A fixed 2 (like a fixed 1.5) takes precedence over the fork's own constant.
        {"fixed 2 wins over the fork's own", true, false, 2, correction(2, d, d, 2),
         correction(d, 1.5, 0.5, 2)},
        {"fixed 1.5 wins over the fork's own", true, false, 1.5f, 1, correction(d, 1.5, 0.5, 1.5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        options.get_PK_from_rall = c.fromRall;
        options.get_PK_from_avg_rall = c.fromAverage;
        options.PKval = c.pk;
        NeuronData n = Compute();
        ASSERT_EQ(n.forkCount, 2);
        EXPECT_NEAR(Fork(n, 0, "Ralls Power Constant"), 1.5, 0.001);
        EXPECT_TRUE(IsNoValue(Fork(n, 1, "Ralls Power Constant")));
        EXPECT_NEAR(Fork(n, 0, "Ralls Power Correction"), c.first, 0.002);
        if (std::isnan(c.second))
            EXPECT_TRUE(IsNoValue(Fork(n, 1, "Ralls Power Correction")));
        else
            EXPECT_NEAR(Fork(n, 1, "Ralls Power Correction"), c.second, 0.002);
    }
}

// A fork with three daughter forks: the scan over the forks in index order makes the first
// daughter daughter1, each later one daughter2, and stops once it also has the parent fork. With
// the parent found before the second daughter, that second daughter stays daughter2; a fork without
// a parent fork scans to the end and keeps the last.
TEST_F(Forks, SecondDaughterOfAForkWithThreeDaughterForks)
{
    // Three daughters below a node N, each forking into two tips.
    auto trifurcation = [&](TreeOverlay *n, float y) {
        for (float x : {-10.0f, 0.0f, 10.0f}) {
            TreeOverlay *d = Add(tree, x, y + 5, 0, 1, n);
            Add(tree, x - 1, y + 8, 0, 1, d);
            Add(tree, x + 1, y + 8, 0, 1, d);
        }
    };
    {
        TreeOverlay *root = Add(tree, 0, -10, 0, 1, nullptr);
        TreeOverlay *f = Add(tree, 0, 0, 0, 1, root); // fork 0, no parent fork
        trifurcation(f, 0);
        NeuronData n = Compute();
        ASSERT_EQ(n.forkCount, 4);
        EXPECT_EQ(n.forks[0].daughter1, &n.forks[1]);
        EXPECT_EQ(n.forks[0].daughter2, &n.forks[3]);
    }
    tree.Clear();
    {
        TreeOverlay *root = Add(tree, 0, -20, 0, 1, nullptr);
        TreeOverlay *top = Add(tree, 0, -10, 0, 1, root); // fork 0
        Add(tree, 5, -5, 0, 1, top);
        TreeOverlay *f = Add(tree, 0, 0, 0, 1, top); // fork 1, parent fork 0
        trifurcation(f, 0);
        NeuronData n = Compute();
        ASSERT_EQ(n.forkCount, 5);
        EXPECT_EQ(n.forks[1].parentFork, &n.forks[0]);
        EXPECT_EQ(n.forks[1].daughter1, &n.forks[2]);
        EXPECT_EQ(n.forks[1].daughter2, &n.forks[3]);
    }
}
