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
