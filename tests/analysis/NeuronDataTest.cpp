// The records: the missing-value marker, exclusion rules, type tests, shared copies and clearing.
#include "AnalysisTrees.h"
#include "analysis/Statcalc.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace analysistest;

namespace
{
// root -> 1 (type 1) -> 2 (branch) -> 3 and 4, 4 -> 5 (branch) -> 6 and 7
class Records : public ::testing::Test
{
protected:
    // Nodes get the numbers 0 to 7 in the order they are added, and the tests index segs by these
    // numbers. So segs[4] is the node at (5, 15), and an Add moved to another place would shift
    // the expectations below.
    void SetUp() override
    {
        TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr, 1);
        TreeOverlay *a = Add(tree, 0, 5, 0, 1, root, 1);
        // No type is passed from here on, so the helper's own default applies. TypeTests relies on
        // it being 3, since segment 3 must answer to that number.
        TreeOverlay *b = Add(tree, 0, 10, 0, 1, a);
        Add(tree, -5, 15, 0, 1, b);
        TreeOverlay *c = Add(tree, 5, 15, 0, 1, b);
        TreeOverlay *d = Add(tree, 5, 20, 0, 1, c);
        Add(tree, 0, 25, 0, 1, d);
        Add(tree, 10, 25, 0, 1, d);
    }

    TreeHandler tree;
    OptionData options = DefaultOptions();
};

// Sets nothing but the number, so the type tests that use these lists depend on the number alone
// and not on a name or the soma flag.
std::vector<morphType> TypesNumbered(std::initializer_list<int> numbers)
{
    std::vector<morphType> types;
    for (int n : numbers) {
        morphType t;
        t.number = n;
        types.push_back(t);
    }
    return types;
}
} // namespace

TEST(NoValueMarker, HasItsBitsAndIsFoundByThem)
{
    std::uint32_t bits;
    // The bits are copied out because reading a float through an integer pointer is undefined in
    // C++.
    std::memcpy(&bits, &NoValue, sizeof bits);
    EXPECT_EQ(bits, 0x0BADF00Du);
    EXPECT_NEAR(NoValue, 6.6998364e-32f, 1e-38f);
    EXPECT_TRUE(IsNoValue(NoValue));
    EXPECT_FALSE(IsNoValue(0));
    // The very next float above the marker is an ordinary value, so the test for the marker must
    // be exact and not within a tolerance.
    EXPECT_FALSE(IsNoValue(std::nextafter(NoValue, 1.0f)));
    PropertyMap props;
    // Looking up an absent name with [] inserts it with the value 0, hence the size of 1
    // afterwards. The value is a plain zero and not the marker.
    EXPECT_EQ(props["absent"], 0);
    EXPECT_EQ(props.size(), 1u);
}

TEST(PropertyMapOrder, KeepsByteOrderAndGrowsBeyondItsInlineEntries)
{
    // Shared long prefixes, a prefix of another name, capitals before small letters, and more
    // names than a record's map holds inline.
    std::vector<std::string> names = {"Seg Volume",
                                      "Cable Euclidian Length",
                                      "Cable Euclidian Distance",
                                      "apex",
                                      "Zeta",
                                      "Seg",
                                      "Seg Area",
                                      "",
                                      "Number of Stems",
                                      "Number of Segments",
                                      "Min Seg Area",
                                      "Max Seg Area",
                                      "StdDev Seg Area",
                                      "Avg Seg Area",
                                      "Branch Order",
                                      "Burkes Seg Taper",
                                      "\xC4rea",
                                      "Seg\tTab"};
    PropertyMap props;
    // Each name's value is its index in the list, so "Seg" holds 5. The loop below can then tell
    // whether a value stayed with its name when later insertions moved entries.
    for (size_t i = 0; i < names.size(); ++i)
        props[names[i]] = float(i);
    std::vector<std::string> sorted = names;
    // std::string compares bytes as unsigned. The empty name therefore comes first, "Seg\tTab"
    // falls between "Seg" and "Seg Area" because a tab is less than a space, and the name starting
    // with 0xC4 comes last, after "apex".
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> order;
    for (const auto &[name, value] : props) {
        order.push_back(name);
        EXPECT_EQ(value, float(std::find(names.begin(), names.end(), name.str()) - names.begin()));
    }
    EXPECT_EQ(order, sorted);

    PropertyMap copy = props;
    EXPECT_EQ(copy.size(), names.size());
    // Writing to the copy must not show in the source: copy gets 99 while props keeps 5.
    copy["Seg"] = 99;
    EXPECT_EQ(props.at("Seg"), 5);
    EXPECT_EQ(props.erase("Seg"), 1u);
    EXPECT_EQ(props.erase("Seg"), 0u);
    EXPECT_FALSE(props.contains("Seg"));
    EXPECT_THROW(props.at("Seg"), std::out_of_range);
    PropertyMap moved = std::move(copy);
    EXPECT_EQ(moved.at("Seg"), 99);
    // The standard leaves a moved-from container unspecified in general, but this map is held to
    // being empty.
    EXPECT_TRUE(copy.empty());

    PropertyMap small;
    small["b"] = 2;
    small["a"] = 1;
    PropertyMap smallCopy;
    smallCopy = small;
    smallCopy = std::move(moved); // a large map moved over a small one
    EXPECT_EQ(smallCopy.size(), names.size());
    // The source of the earlier copy is still whole after smallCopy was overwritten, and "a" comes
    // first although "b" was inserted before it.
    EXPECT_EQ(small.begin()->first, "a");
}

TEST_F(Records, CableExclusionRules)
{
    struct Case {
        bool cableItself, cableSegs;
    };
    for (const Case &c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        // Built anew on each pass because Exclude clears flags in the records, and a flag cleared
        // by one case would spoil the next.
        NeuronData n(&tree, &options, false);
        options.limit_cable_cable = c.cableItself;
        options.limit_cable_segs = c.cableSegs;
        cableData &cable = n.cables[0]; // {2, 1, 0}, visiting two
        cable.Exclude(&options);
        EXPECT_EQ(cable.included, !c.cableItself);
        EXPECT_EQ(n.segs[2].included, !c.cableSegs);
        EXPECT_EQ(n.segs[1].included, !c.cableSegs);
        // Segment 0 is in the cable's list but is not one of the two the cable visits, so
        // excluding the cable's segments spares it. Segment 3 belongs to another cable.
        EXPECT_TRUE(n.segs[0].included);
        EXPECT_TRUE(n.segs[3].included);
    }
}

TEST_F(Records, ForkExclusionReachesCablesThroughTheirRules)
{
    NeuronData n(&tree, &options, false);
    ASSERT_EQ(n.forkCount, 2);
    options.limit_fork_fork = false;
    options.limit_fork_parent = true;
    options.limit_cable_cable = false;
    options.limit_cable_segs = true;
    // The fork's own flag is spared, and the parent rule passes the exclusion on to its cable. The
    // cable then applies the cable rules: it stays included itself while its segments 5 and 4 drop
    // out.
    n.forks[1].Exclude(&options); // its cable is {5, 4}
    EXPECT_TRUE(n.forks[1].included);
    EXPECT_TRUE(n.forks[1].cable->included);
    EXPECT_FALSE(n.segs[5].included);
    EXPECT_FALSE(n.segs[4].included);
    EXPECT_TRUE(n.segs[6].included);

    // Fresh records, as the first half has already cleared flags in n.
    NeuronData m(&tree, &options, false);
    options.limit_fork_fork = true;
    options.limit_fork_parent = false;
    options.limit_fork_child = true;
    options.limit_cable_cable = true;
    options.limit_cable_segs = false;
    // Now the child rule is on and the parent rule off, so the exclusion skips this fork's own
    // cable and reaches that of forks[1]. With the segment rule off, segment 4 in that cable stays
    // included.
    m.forks[0].Exclude(&options); // its daughter fork's cable
    EXPECT_FALSE(m.forks[0].included);
    EXPECT_TRUE(m.forks[0].cable->included);
    EXPECT_FALSE(m.forks[1].cable->included);
    EXPECT_TRUE(m.segs[4].included);
}

TEST_F(Records, TypeTests)
{
    NeuronData n(&tree, &options, false);
    EXPECT_TRUE(n.segs[3].HasType(TypesNumbered({3})));
    EXPECT_FALSE(n.segs[1].HasType(TypesNumbered({3})));
    // Cable 0 visits segments 2 (basal) and 1 (soma).
    EXPECT_FALSE(n.cables[0].HasType(TypesNumbered({3})));
    // Every visited segment must have a listed type: {3} fails above because of the soma segment,
    // and {1, 3} covers both.
    EXPECT_TRUE(n.cables[0].HasType(TypesNumbered({1, 3})));
    EXPECT_TRUE(n.forks[0].HasType(TypesNumbered({3})));
    EXPECT_FALSE(n.forks[0].HasType(TypesNumbered({4})));
    cableData empty;
    // With no segment to contradict it, an empty cable matches even an empty list, whereas the
    // base record below matches none of the types offered.
    EXPECT_TRUE(empty.HasType(TypesNumbered({})));
    morphData base;
    EXPECT_FALSE(base.HasType(TypesNumbered({1, 2, 3})));
}

TEST_F(Records, InclusionMessage)
{
    testsupport::RecordingMessages messages;
    cableData cable;
    std::vector<segData> segs(5);
    // The cable holds plain pointers into segs, so the vector must not grow after this loop.
    for (segData &s : segs)
        cable.segs.push_back(&s);
    cable.segCount = 5;
    segs[1].included = segs[4].included = false;
    cable.ShowInclusion();
    // A single segment reports nothing: the one recorded message is the cable's, with 5 segments
    // less the 2 excluded giving 3.
    segs[0].ShowInclusion();
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"3 out of 5"});
}

TEST_F(Records, CopiesShareTheObjectsAndTheirFilter)
{
    NeuronData original(&tree, &options, false);
    // The copy takes the same arrays and the same calc, so an exclusion made through it shows in
    // the original. The neuronProps map is separate for each copy, as the 99 below shows.
    NeuronData copy = original;
    EXPECT_EQ(copy.segs.get(), original.segs.get());
    EXPECT_EQ(copy.calc, original.calc);
    copy.cables[1].Exclude(&options);
    EXPECT_FALSE(original.cables[1].included);
    EXPECT_FALSE(original.segs[3].included);
    copy.neuronProps["Number of Stems"] = 99;
    EXPECT_EQ(original.neuronProps["Number of Stems"], 1);

    {
        // This copy dies at the end of the block and must not take the shared arrays with it; the
        // name read afterwards would otherwise come from freed memory.
        NeuronData shortLived = original;
        shortLived.dataId = 4;
    }
    EXPECT_EQ(original.segs[6].name, "Basal4_1");

    // Clear drops the arrays and calc but leaves the counts and the neuron's properties, so
    // segCount can still be 8 when segs is empty. Code must test the array, not the count.
    original.Clear();
    EXPECT_EQ(original.segCount, 8);
    EXPECT_EQ(original.forkCount, 2);
    EXPECT_FALSE(original.segs);
    EXPECT_FALSE(original.cables);
    EXPECT_FALSE(original.forks);
    EXPECT_EQ(original.calc, nullptr);
    EXPECT_EQ(original.neuronProps["Number of Segments"], 8);
    // The other copy's arrays ended with the clear: reaching into them is refused, not undefined.
    EXPECT_FALSE(copy.segs);
    EXPECT_THROW(copy.segs[0], EListError);
}

TEST_F(Records, RecomputingReleasesTheOldArrays)
{
    NeuronData n(&tree, &options, false);
    NeuronData kept = n;
    Add(tree, 20, 20, 0, 1, tree.Node(6));
    // Loading again gives n new arrays and leaves the old ones to kept, unlike Clear, which ends
    // them for each copy.
    n.LoadFromTree(&tree, &options, false);
    EXPECT_EQ(n.segCount, 9);
    EXPECT_EQ(kept.segCount, 8);
    EXPECT_EQ(kept.segs.size(), 8); // still whole for the copy that holds it
    EXPECT_NE(kept.segs.get(), n.segs.get());
    n.LoadFromTree(&tree, &options, false); // nothing held elsewhere: freed (the leak check sees it)
    EXPECT_EQ(n.segs.size(), 9);
}

TEST_F(Records, LinksStayInsideTheRecords)
{
    NeuronData n(&tree, &options, false);
    const segData *first = n.segs.get();
    // One past the last segment, the end of the range a parent link may point into. A link left
    // pointing at some other array would fall outside it.
    const segData *last = first + n.segCount;
    for (const segData &s : n.segs) {
        if (s.parent) {
            EXPECT_TRUE(s.parent >= first && s.parent < last);
        }
        EXPECT_EQ(s.childCount, int(s.children.size()));
        for (const segData *c : s.children)
            EXPECT_EQ(c->parent, &s);
        EXPECT_TRUE(s.included);
    }
    for (const cableData &c : n.cables) {
        // A cable's list runs from its far end back towards the root: {2, 1, 0} for the first one,
        // with finalSeg at the front and initialSeg at the back.
        EXPECT_EQ(c.finalSeg, c.segs.front());
        EXPECT_EQ(c.initialSeg, c.segs.back());
    }
    // Rebuilding the lists from the segments gives the computed ones; the first cable's list holds
    // the whole cable although its operations visit one segment fewer.
    std::vector<std::vector<segData *>> computed;
    // The lists are copied first because BuildCableSegments replaces them in place.
    for (const cableData &c : n.cables)
        computed.push_back(c.segs);
    n.BuildCableSegments();
    for (int c = 0; c < n.cableCount; ++c)
        EXPECT_EQ(n.cables[c].segs, computed[size_t(c)]) << c;
    EXPECT_EQ(n.cables[0].segs.size(), 3u);
    EXPECT_EQ(n.cables[0].segCount, 2);
    EXPECT_EQ(n.calc->segCount, 8);
    EXPECT_TRUE(n.calc->segs.empty()); // handed over to the records
}

TEST_F(Records, EmptyRecordsForStoredValues)
{
    NeuronData n;
    EXPECT_TRUE(n.Empty());
    // The arguments are the numbers of segments, cables and forks. A count of zero leaves that
    // array unset, and a new segment has cable -1 until it is given one.
    n.AllocateArrays(3, 1, 0);
    EXPECT_EQ(n.segCount, 3);
    EXPECT_EQ(n.segs.size(), 3);
    EXPECT_FALSE(n.forks);
    EXPECT_EQ(n.segs[2].cable, -1);
    EXPECT_TRUE(n.segs[2].included);

    // Stored links may go round in a circle above a cable's end: the list stays bounded.
    for (segData &seg : n.segs) {
        seg.cable = 0;
        seg.childCount = 1;
    }
    // Segment 2 has no children and so ends the cable. From there the parents go 2, 0, 1, 0, 1 and
    // on without end; the list must stop at three entries, the number of segments.
    n.segs[2].childCount = 0;
    n.segs[2].parent = &n.segs[0];
    n.segs[0].parent = &n.segs[1];
    n.segs[1].parent = &n.segs[0];
    n.BuildCableSegments();
    EXPECT_EQ(n.cables[0].segs.size(), 3u);
    EXPECT_EQ(n.cables[0].segs[0], &n.segs[2]);
}
