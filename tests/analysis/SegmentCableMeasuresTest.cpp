// Segments and cables: names, branch orders, lengths, distances, tapers and contraction.
#include "AnalysisTrees.h"

#include <gtest/gtest.h>

using namespace analysistest;

namespace
{
// Each test runs on a fresh fixture object, so the tree starts empty and node indexes follow the
// order of the Add calls: the first node added is segment 0, the next is segment 1.
class Measures : public ::testing::Test
{
protected:
    // Measures the tree as it stands at the call. A test that changes a node afterwards has to
    // call this again, as the selection test does after setting State.
    NeuronData Compute(bool selectedOnly = false) { return NeuronData(&tree, &options, selectedOnly); }

    TreeHandler tree;
    OptionData options = DefaultOptions();
};
} // namespace

TEST_F(Measures, SingleStemTreeNamesCablesAndOrders)
{
    // root(0) -> 1 -> 2 (branch) -> 3, 4
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *n1 = Add(tree, 0, 10, 0, 1, root);
    TreeOverlay *n2 = Add(tree, 0, 20, 0, 1, n1);
    Add(tree, -5, 25, 0, 1, n2);
    Add(tree, 5, 25, 0, 1, n2);
    NeuronData n = Compute();

    // The five nodes split 3 + 1 + 1. The first cable runs from the root up to and including the
    // branch node 2, and each child of that node starts a cable of its own.
    ASSERT_EQ(n.segCount, 5);
    ASSERT_EQ(n.cableCount, 3);
    EXPECT_EQ(n.forkCount, 1);
    EXPECT_EQ(n.rootSeg, 0);
    // The number after the type belongs to the cable and the one after the underscore to the place
    // within it, counted from the proximal end, so it starts again at 1 in Basal2 and Basal3.
    const char *segNames[] = {"Basal1_1", "Basal1_2", "Basal1_3", "Basal2_1", "Basal3_1"};
    const int segCables[] = {0, 0, 0, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(n.segs[i].name, segNames[i]);
        EXPECT_EQ(n.segs[i].cable, segCables[i]);
        EXPECT_EQ(tree.Node(i)->OrderKey, i);
    }
    EXPECT_EQ(n.cables[0].name, "Basal1");
    EXPECT_EQ(n.cables[1].name, "Basal2");
    EXPECT_EQ(n.cables[2].name, "Basal3");
    EXPECT_EQ(Seg(n, 1, "Branch Order"), 0);
    EXPECT_EQ(Seg(n, 2, "Branch Order"), 0);
    EXPECT_EQ(Seg(n, 3, "Branch Order"), 1);
    EXPECT_EQ(Seg(n, 4, "Branch Order"), 1);
    // Fragmentation counts the root too and gives 3, while segCount below is 2 for the same cable.
    EXPECT_EQ(Cable(n, 0, "Cable Fragmentation"), 3);
    EXPECT_EQ(Cable(n, 1, "Branch Order"), 1);

    // The first cable's list holds the whole cable, distal end first; its operations skip the root.
    const cableData &first = n.cables[0];
    ASSERT_EQ(first.segs.size(), 3u);
    EXPECT_EQ(first.segs[0]->index, 2);
    EXPECT_EQ(first.segs[2]->index, 0);
    EXPECT_EQ(first.segCount, 2);
    EXPECT_EQ(first.finalSeg->index, 2);
    EXPECT_EQ(first.initialSeg->index, 0);
    EXPECT_FALSE(first.isTerminal);
    EXPECT_TRUE(n.cables[1].isTerminal);

    // The cable holding the root starts at the root itself.
    EXPECT_FLOAT_EQ(Cable(n, 0, "Cable Euclidian Length"), 20);
    // The cable goes from (0,0) to (0,20) in two steps of 10, so path and straight line are both
    // 20 and the contraction is 20 / 20 = 1.
    EXPECT_FLOAT_EQ(Cable(n, 0, "Cable Path Length"), 20);
    EXPECT_FLOAT_EQ(Cable(n, 0, "Cable Contraction"), 1);
    EXPECT_EQ(Cable(n, 0, "Cable Path Distance"), 0);
    // A cable's distance is taken where it starts. Cable 1 leaves node 2, which lies 20 from the
    // root, while cable 0 starts at the root and has 0.
    EXPECT_FLOAT_EQ(Cable(n, 1, "Cable Path Distance"), 20);
    EXPECT_FLOAT_EQ(Cable(n, 1, "Cable Euclidian Distance"), 20);
    // Node 3 lies 5 across and 5 up from node 2, so its own length is sqrt(25 + 25), added to the
    // 20 already travelled.
    EXPECT_FLOAT_EQ(Seg(n, 3, "Seg Path Distance"), 20 + std::sqrt(50.0f));
}

TEST_F(Measures, MultiStemRootIsSomaInNoCable)
{
    TreeOverlay *root = Add(tree, 0, 0, 0, 2, nullptr, 1);
    Add(tree, 10, 0, 0, 1, root);
    Add(tree, 0, 10, 0, 1, root);
    NeuronData n = Compute();
    // Two stems leave this root, so it belongs to neither cable and -1 stands in for a cable
    // index. Its children have order 1, where the child of the single-stem root above had 0.
    EXPECT_EQ(n.segs[0].name, "soma");
    EXPECT_EQ(n.segs[0].cable, -1);
    EXPECT_EQ(Seg(n, 1, "Branch Order"), 1);
    EXPECT_EQ(Seg(n, 2, "Branch Order"), 1);
    EXPECT_EQ(n.forkCount, 0); // a root is never a fork
    // The root has no segment measures of its own; the neuron totals look them up as 0.
    const PropertyMap &rootProps = n.segs[0].props;
    // The radius given to Add is 2, hence a diameter of 4. Lookups with at() throw on a missing
    // key, so the two zeros below are stored entries, unlike the two keys that must be absent.
    EXPECT_FLOAT_EQ(rootProps.at("Seg Diameter"), 4);
    EXPECT_EQ(rootProps.at("Seg Area"), 0);
    EXPECT_EQ(rootProps.at("Seg Path Distance"), 0);
    EXPECT_FALSE(Has(rootProps, "Seg Length"));
    EXPECT_FALSE(Has(rootProps, "Branch Order"));
}

TEST_F(Measures, EuclidianDistanceUsesExactDifferences)
{
    // The fractions are large enough to show any rounding of the differences to whole numbers. The
    // last node is sqrt(8.41 + 2.89 + 0.16), about 3.385, from the root, over a path of about
    // 4.646, which gives a contraction near 0.729.
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *a = Add(tree, 2.9f, 0, 0, 1, root);
    Add(tree, 2.9f, -1.7f, 0.4f, 1, a);
    NeuronData n = Compute();
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Euclidian Distance"), 2.9f);
    EXPECT_FLOAT_EQ(Seg(n, 2, "Seg Euclidian Distance"), std::sqrt(2.9f * 2.9f + 1.7f * 1.7f + 0.4f * 0.4f));
    EXPECT_FLOAT_EQ(Neuron(n, "Contraction of Neuron"), std::sqrt(2.9f * 2.9f + 1.7f * 1.7f + 0.4f * 0.4f) /
                                                            (2.9f + std::sqrt(1.7f * 1.7f + 0.4f * 0.4f)));
}

TEST_F(Measures, SegmentAreaVolumeAndTapers)
{
    // A root of diameter 4 and a segment of diameter 2 over a length of 10.
    TreeOverlay *root = Add(tree, 0, 0, 0, 2, nullptr);
    Add(tree, 10, 0, 0, 1, root);
    Add(tree, 0, 10, 0, 1, root);
    Add(tree, 0, 0, 0, 1, root); // zero length
    NeuronData n = Compute();
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Length"), 10);
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Diameter"), 2);
    // A segment is measured as a cylinder of its own diameter, without the end faces: length * pi
    // * diameter for the area, length * pi * radius squared for the volume, here with radius 1.
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Area"), 10 * 3.14159265f * 2);
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Volume"), 10 * 3.14159265f);
    // Burke's taper is the change in diameter per length, (2 - 4) / 10 = -0.2.
    EXPECT_FLOAT_EQ(Seg(n, 1, "Burkes Seg Taper"), -0.2f);
    // The two Hillman ratios run in opposite directions: a segment divides its parent's diameter
    // by its own, 4 / 2 = 2, while a cable divides its end by its start, 2 / 4 = 0.5.
    EXPECT_FLOAT_EQ(Seg(n, 1, "Hillmans Seg Taper"), 2);
    EXPECT_FLOAT_EQ(Cable(n, 0, "Burkes Cable Taper"), -0.2f);
    EXPECT_FLOAT_EQ(Cable(n, 0, "Hillmans Cable Taper"), 0.5f);
    // With a length of zero the tapers are left out of the map instead of being stored as 0, so
    // code reading them must allow for a missing key. The length itself is still stored.
    EXPECT_FALSE(Has(n.segs[3].props, "Burkes Seg Taper"));
    EXPECT_FALSE(Has(n.segs[3].props, "Hillmans Seg Taper"));
    EXPECT_EQ(Seg(n, 3, "Seg Length"), 0);
}

TEST_F(Measures, ZeroDiametersGiveZeroOrMissingTapers)
{
    TreeOverlay *root = Add(tree, 0, 0, 0, 0, nullptr);
    Add(tree, 10, 0, 0, 1, root);
    Add(tree, 0, 10, 0, 0, root);
    NeuronData n = Compute();
    // For a segment, a zero diameter at either end makes both tapers 0, even where the formula
    // would give (2 - 0) / 10 = 0.2. The cable measures below differ: they keep that 0.2 and mark
    // an undefined result with the no-value marker.
    EXPECT_EQ(Seg(n, 1, "Burkes Seg Taper"), 0); // parent diameter 0
    EXPECT_EQ(Seg(n, 1, "Hillmans Seg Taper"), 0);
    EXPECT_EQ(Seg(n, 2, "Burkes Seg Taper"), 0); // own diameter 0
    EXPECT_EQ(Seg(n, 2, "Hillmans Seg Taper"), 0);
    // Cable {1} starts at the root of diameter 0: only the ratio is undefined.
    EXPECT_FLOAT_EQ(Cable(n, 0, "Burkes Cable Taper"), 0.2f);
    EXPECT_TRUE(IsNoValue(Cable(n, 0, "Hillmans Cable Taper")));
    // Cable {2}: its own segment has diameter 0.
    EXPECT_TRUE(IsNoValue(Cable(n, 1, "Burkes Cable Taper")));
    EXPECT_TRUE(IsNoValue(Cable(n, 1, "Hillmans Cable Taper")));
}

TEST_F(Measures, ContractionOfLoopsAndZeroPaths)
{
    // The path goes out to x = 5 and back to the origin, where it forks. That gives three cables:
    // the loop of length 10, a branch of length 0 and a straight branch of length 3.
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *out = Add(tree, 5, 0, 0, 1, root);
    TreeOverlay *back = Add(tree, 0, 0, 0, 1, out);
    Add(tree, 0, 0, 0, 1, back); // a branch that does not move
    Add(tree, 0, 3, 0, 1, back);
    NeuronData n = Compute();
    ASSERT_EQ(n.cableCount, 3);
    EXPECT_EQ(Cable(n, 0, "Cable Contraction"), 0); // ends where it starts
    EXPECT_FLOAT_EQ(Cable(n, 0, "Cable Path Length"), 10);
    // A contraction of 0 is a real result, 0 / 10 for the loop. Here the path is 0 as well, so the
    // quotient has no meaning and must stay distinguishable from 0.
    EXPECT_TRUE(IsNoValue(Cable(n, 1, "Cable Contraction")));
    EXPECT_TRUE(IsNoValue(Cable(n, 1, "Burkes Cable Taper")));
    EXPECT_FLOAT_EQ(Cable(n, 2, "Cable Contraction"), 1);
}

TEST_F(Measures, UnknownTypeNamesErroneousCables)
{
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr, 9);
    TreeOverlay *a = Add(tree, 1, 0, 0, 1, root, 9);
    Add(tree, 2, 1, 0, 1, a, 9);
    Add(tree, 2, -1, 0, 1, a, 2);
    NeuronData n = Compute();
    // An unknown type gets no cable number, so two cables share this name and it cannot serve as a
    // key. The segment suffix adds its own underscore, hence the double one. Axon numbering is
    // unaffected and starts at 1 for the third cable.
    EXPECT_EQ(n.cables[0].name, "ErroneousType_");
    EXPECT_EQ(n.segs[0].name, "ErroneousType__1");
    EXPECT_EQ(n.segs[1].name, "ErroneousType__2");
    EXPECT_EQ(n.cables[1].name, "ErroneousType_");
    EXPECT_EQ(n.cables[2].name, "Axon1");
    EXPECT_EQ(n.segs[3].name, "Axon1_1");
}

TEST_F(Measures, EveryRootsSubtreeIsMeasured)
{
    TreeOverlay *first = Add(tree, 0, 0, 0, 1, nullptr);
    Add(tree, 10, 0, 0, 1, first);
    TreeOverlay *stray = Add(tree, 100, 0, 0, 1, nullptr);
    TreeOverlay *b = Add(tree, 100, 3, 4, 1, stray);
    Add(tree, 100, 3, 14, 1, b);
    NeuronData n = Compute();
    // Indexes run across both trees: 0 and 1 belong to the first, 2 to 4 to the stray one.
    EXPECT_EQ(n.rootSeg, 2); // the last root in list order
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Length"), 10);
    EXPECT_FLOAT_EQ(Seg(n, 3, "Seg Euclidian Distance"), 5); // from its own root
    // Segment 3 is 5 long, from (0,0) to (3,4) in y and z, and segment 4 adds 10 in z.
    EXPECT_FLOAT_EQ(Seg(n, 4, "Seg Path Distance"), 15);
    EXPECT_EQ(Seg(n, 4, "Branch Order"), 0);
    EXPECT_FLOAT_EQ(Neuron(n, "Total Area"), (10 + 15) * 3.14159265f * 2);
    // The neuron totals add up over both roots: one stem and one terminal from each.
    EXPECT_EQ(Neuron(n, "Number of Stems"), 2);
    EXPECT_EQ(Neuron(n, "Number of Terminals"), 2);
}

TEST_F(Measures, StaleSegmentLengthsAreRefreshed)
{
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *a = Add(tree, 3, 4, 0, 1, root);
    tree.ScaleX(2, 0);
    tree.ScaleY(2, 0); // leaves the cached lengths at 5
    // Confirms that the cache really is stale. The node now lies at (6,8), so the true length is
    // 10, and without this check the test could pass with nothing to refresh.
    EXPECT_FLOAT_EQ(a->SegmentLength, 5);
    NeuronData n = Compute();
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Length"), 10);
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Path Distance"), 10);
    EXPECT_FLOAT_EQ(Cable(n, 0, "Cable Path Length"), 10);
}

TEST_F(Measures, SelectedOnlyIncludesTheSelectedNodes)
{
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *a = Add(tree, 0, 10, 0, 1, root);
    TreeOverlay *b = Add(tree, -5, 15, 0, 1, a);
    Add(tree, 5, 15, 0, 1, a);
    NeuronData none = Compute(true);
    // With nothing selected the totals are 0, yet the segments and forks are still there, only
    // marked as not included.
    for (const char *count :
         {"Number of Segments", "Number of Bifurcations", "Number of Cables", "Number of Stems",
          "Number of Terminals", "Contraction of Neuron", "Total Area"})
        EXPECT_EQ(Neuron(none, count), 0) << count;
    EXPECT_FALSE(none.segs[1].included);
    EXPECT_FALSE(none.forks[0].included);

    // A State of 2 makes the node count as selected. Only b's segment, its cable and its end point
    // then enter the totals. Its length is sqrt(50), from (0,10) to (-5,15).
    b->State = 2;
    NeuronData some = Compute(true);
    EXPECT_EQ(Neuron(some, "Number of Segments"), 1);
    EXPECT_EQ(Neuron(some, "Number of Cables"), 1);
    EXPECT_EQ(Neuron(some, "Number of Terminals"), 1);
    EXPECT_EQ(Neuron(some, "Number of Bifurcations"), 0);
    EXPECT_FLOAT_EQ(Neuron(some, "Total Area"), std::sqrt(50.0f) * 3.14159265f * 2);
    EXPECT_TRUE(some.cables[1].included);
    EXPECT_FALSE(some.cables[0].included);
}

TEST_F(Measures, EmptyTreeGivesAnEmptyNeuron)
{
    NeuronData n = Compute();
    EXPECT_TRUE(n.Empty());
    // The three arrays are null for an empty tree, so callers must check before indexing them. The
    // neuron totals are still present by name, with the value 0.
    EXPECT_FALSE(n.segs);
    EXPECT_FALSE(n.cables);
    EXPECT_FALSE(n.forks);
    EXPECT_EQ(n.rootSeg, -1);
    EXPECT_EQ(n.neuronProps.size(), 8u);
    for (const auto &[name, value] : n.neuronProps)
        EXPECT_EQ(value, 0) << name;
    // A null tree is accepted and treated like an empty one.
    NeuronData none(nullptr, &options, false);
    EXPECT_TRUE(none.Empty());

    // Without options the defaults name the cables.
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    Add(tree, 1, 0, 0, 1, root);
    NeuronData unnamed(&tree, nullptr, false);
    EXPECT_EQ(unnamed.cables[0].name, "Basal1");
}

TEST_F(Measures, LongChainNeedsNoDeepRecursion)
{
    // A walk that called itself once per node would need 100,000 nested calls here and could
    // exhaust the stack. The unit steps are exact in float at this size, so the summed path can be
    // compared with count - 1.
    constexpr int count = 100000;
    TreeOverlay *last = Add(tree, 0, 0, 0, 1, nullptr);
    for (int i = 1; i < count; ++i)
        last = Add(tree, float(i), 0, 0, 1, last);
    NeuronData n = Compute();
    ASSERT_EQ(n.cableCount, 1);
    EXPECT_EQ(n.cables[0].segs.size(), size_t(count));
    EXPECT_EQ(n.cables[0].segCount, count - 1);
    EXPECT_FLOAT_EQ(Seg(n, count - 1, "Seg Path Distance"), count - 1);
    EXPECT_FLOAT_EQ(Cable(n, 0, "Cable Contraction"), 1);
    EXPECT_EQ(Neuron(n, "Number of Stems"), 1);
    // Exclude covers segCount entries from the distal end. Those are 99,999 of the 100,000 listed,
    // so node 1 is the last one reached and the root stays included.
    n.cables[0].Exclude(&options);
    EXPECT_FALSE(n.segs[1].included);
    EXPECT_TRUE(n.segs[0].included); // the root lies beyond the first cable's count
}

TEST_F(Measures, CyclesOfParentLinksEnd)
{
    // A proper tree beside a ring a -> b -> c -> a with a tail hanging off it.
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    Add(tree, 1, 0, 0, 1, root);
    TreeOverlay *a = Add(tree, 10, 0, 0, 1, nullptr);
    TreeOverlay *b = Add(tree, 11, 0, 0, 1, a);
    TreeOverlay *c = Add(tree, 12, 0, 0, 1, b);
    Add(tree, 13, 0, 0, 1, c);
    // The ring can only be closed once c exists, so the link is set directly. RecountChildren must
    // follow, because the child counts still describe the old links.
    a->Parent = c;
    tree.RecountChildren();
    NeuronData n = Compute();
    EXPECT_EQ(n.segCount, 6);
    EXPECT_FLOAT_EQ(Seg(n, 1, "Seg Length"), 1);
    // A walk that went round the ring again would list more segments than the tree has, so the
    // total of 6 bounds each list.
    for (int i = 0; i < n.cableCount; ++i) {
        EXPECT_LE(n.cables[i].segs.size(), size_t(n.segCount));
        EXPECT_LE(n.cables[i].segCount, int(n.cables[i].segs.size()));
    }
    // Building again on cables that are already filled must keep to the same bound.
    n.BuildCableSegments();
    for (int i = 0; i < n.cableCount; ++i)
        EXPECT_LE(n.cables[i].segs.size(), size_t(n.segCount));
}
