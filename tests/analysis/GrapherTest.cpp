// Graphs: binning of points and values, the graph settings, and points of a channel.
#include "analysis/Grapher.h"
#include "AnalysisTrees.h"
#include "analysis/Binning.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace analysistest;
using testsupport::RecordingMessages;

namespace
{
std::vector<point> Points(std::initializer_list<std::pair<float, float>> xy)
{
    std::vector<point> out;
    for (auto [x, y] : xy)
        out.push_back({x, y});
    return out;
}

void ExpectPoints(const std::vector<point> &got, const std::vector<point> &want)
{
    // A size mismatch leaves this helper here, before want is indexed past its end; the calling
    // test itself still runs on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << i;
    }
}

// Records what a graph window would draw.
struct FakeDisplay : GraphDisplay {
    // The display registers itself for its own lifetime, so a test has to declare it before
    // calling CreateGraph, and the destructor clears the pointer before it can dangle into the
    // next test.
    FakeDisplay() { SetGraphDisplay(this); }
    ~FakeDisplay() override { SetGraphDisplay(nullptr); }
    void ClearChannels() override { ++clears; }
    void PlotChannels(const AnsiString &type, const AnsiString &x, const AnsiString &y,
                      const ChannelData *channels, int count) override
    {
        title = type + ":" + x + ":" + y;
        // The channels are copied and replace the earlier ones, so drawn holds just the last plot
        // and stays valid when the Grapher changes its channels afterwards.
        drawn.assign(channels, channels + count);
    }
    void ShowGraph() override { ++shows; }
    int clears = 0, shows = 0;
    AnsiString title;
    std::vector<ChannelData> drawn;
};
} // namespace

TEST(Binning, ClosedBinsCountEdgePointsTwiceAndDropEmptyOnes)
{
    std::vector<point> out;
    // 0.5, 1.0 and 2.0 at 0.5: [0.5,1], [1,1.5], [1.5,2]; 1.0 lies in the first two.
    auto raw = Points({{0.5f, 1}, {1.0f, 2}, {2.0f, 3}});
    ASSERT_EQ(BinPoints(raw, 0.5f, true, out), BinResult::Ok);
    // With true a bin answers the average of its values: [0.5,1] holds 1 and 2, hence 1.5 at the
    // centre 0.75.
    ExpectPoints(out, Points({{0.75f, 1.5f}, {1.25f, 2}, {1.75f, 3}}));
    ASSERT_EQ(BinPoints(raw, 0.5f, false, out), BinResult::Ok);
    // With false it answers the sum: the same bin gives 1 + 2 = 3, while bins with a single point
    // do not change.
    ExpectPoints(out, Points({{0.75f, 3}, {1.25f, 2}, {1.75f, 3}}));
    // An empty middle bin and a bin whose average is 0 are left out.
    ASSERT_EQ(BinPoints(Points({{0, 1}, {3, 2}, {3.5f, -2}, {9, 1}}), 2, true, out), BinResult::Ok);
    // The bins start at the smallest x, 0: [0,2] gives 1, [2,4] averages 2 and -2 to 0, [4,6] and
    // [6,8] are empty, and [8,10] has 9 as its centre.
    ExpectPoints(out, Points({{1, 1}, {9, 1}}));
}

TEST(Binning, RefusalsAndRangesFromTheData)
{
    std::vector<point> out;
    struct Case {
        std::vector<point> raw;
        float interval;
        BinResult result;
        // Number of points expected in out, counted after empty bins are dropped; 0 for a refusal.
        std::size_t bins;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The range r is the span of x divided by the interval, and it must exceed 1: 1 to 2 at
    // interval 1 is refused, 1 to 2.5 gives the bins [1,2] and [2,3].
    std::vector<Case> cases = {
        {Points({{1, 1}, {2, 1}}), 1, BinResult::RangeTooSmall, 0},                  // r = 1
        {Points({{1, 1}, {2.5f, 1}}), 1, BinResult::Ok, 2},                          // r = 1.5
        {{}, 1, BinResult::RangeTooSmall, 0},                                        // nothing to bin
        {Points({{1, 1}, {5, 1}}), 0, BinResult::BadInterval, 0},                    // text that is no number
        {Points({{1, 1}, {5, 1}}), -1, BinResult::BadInterval, 0},                   //
        {Points({{1, 1}, {5, 1}}), nan, BinResult::BadInterval, 0},                  //
        {Points({{0, 1}, {1e6f, 1}}), 1e-3f, BinResult::TooManyBins, 0},             // a billion bins
        {Points({{3e8f, 1}, {3e8f + 64, 5}}), 32, BinResult::Ok, 2},                 // far above +-1e8
        {Points({{-3e8f, 1}, {-3e8f + 64, 5}}), 32, BinResult::Ok, 2},               // far below
        {Points({{1, 1}, {NoValue, 4}, {3, NoValue}, {4, 1}}), 1, BinResult::Ok, 2}, // missing values
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(BinPoints(cases[i].raw, cases[i].interval, true, out), cases[i].result) << i;
        // The vector is shared by the cases, so a refusal has to empty it too: the third case
        // expects 0 right after the second left 2 points.
        EXPECT_EQ(out.size(), cases[i].bins) << i;
    }
    BinPoints(Points({{3e8f, 1}, {3e8f + 64, 5}}), 32, true, out);
    // Floats near 3e8 are 32 apart, so the centre 3e8 + 16 has no exact value; the comparison has
    // to tolerate rounding to a neighbour.
    EXPECT_FLOAT_EQ(out[0].x, 3e8f + 16);
    // Missing values do not stretch the range: 1 and 4 bin as [1,2], [2,3], [3,4].
    BinPoints(Points({{1, 1}, {NoValue, 4}, {4, 1}}), 1, true, out);
    ExpectPoints(out, Points({{1.5f, 1}, {3.5f, 1}}));
}

TEST(Binning, HistogramCountsIgnoreZerosAndMissingValues)
{
    std::vector<point> out;
    ASSERT_EQ(HistogramCounts({0, 2, 3, 3, 4, NoValue, 0}, 1, out), BinResult::Ok);
    // [2,3] holds 2, 3, 3; [3,4] holds 3, 3, 4.
    ExpectPoints(out, Points({{2.5f, 3}, {3.5f, 3}}));
    // Floats near 5e7 are 4 apart, so both the value 5e7 + 8 and the bin edge 5e7 + 4 are exact,
    // and the span of 8 makes two bins.
    EXPECT_EQ(HistogramCounts({5e7f, 5e7f + 8}, 4, out), BinResult::Ok);
    EXPECT_EQ(out.size(), 2u);
    // Once the zeros are dropped nothing is left to bin, which is answered like an empty input.
    EXPECT_EQ(HistogramCounts({0, 0}, 1, out), BinResult::RangeTooSmall);
}

TEST(Binning, RelativeHistogramHalfOpenBinsAllKept)
{
    std::vector<point> out;
    // One value v: one bin [v - w/2, v + w/2) drawn at v with frequency 1.
    ASSERT_EQ(RelativeHistogram({7}, 2, out), BinResult::Ok);
    ExpectPoints(out, Points({{7, 1}}));
    // 0 and 1 at width 2: [-1,1) and [1,3); the upper edge belongs to the next bin.
    RelativeHistogram({0, 1}, 2, out);
    // Bins are centred on the smallest value plus multiples of the width, here 0 and 2, and each
    // holds one of two values. Closed bins would have counted the 1 twice.
    ExpectPoints(out, Points({{0, 0.5f}, {2, 0.5f}}));
    // An empty bin in the middle is kept; a width of 0 bins with width 1.
    RelativeHistogram({1, 3}, 0, out);
    ExpectPoints(out, Points({{1, 0.5f}, {2, 0}, {3, 0.5f}}));
    // Far from the old +-999999 starting values, and missing values left out.
    RelativeHistogram({5e6f, 5e6f + 1, NoValue}, 1, out);
    // Each frequency is 1/2, not 1/3: the missing value is left out of the total as well as of the
    // bins.
    ExpectPoints(out, Points({{5e6f, 0.5f}, {5e6f + 1, 0.5f}}));
    EXPECT_EQ(RelativeHistogram({0, 1e9f}, 1, out), BinResult::TooManyBins);
    RelativeHistogram({}, 1, out);
    EXPECT_TRUE(out.empty());
}

TEST(GrapherSettings, ValidationAndKeys)
{
    OptionData options = DefaultOptions();
    Grapher g(&options);
    // "0" stands for a setting that has not been made; GetAxis answers the same for an axis it
    // does not know.
    EXPECT_EQ(g.GetGraphType(), "0");
    EXPECT_FALSE(g.SetGraphType("line"));
    EXPECT_TRUE(g.SetGraphType("Line"));
    EXPECT_EQ(g.GetGraphType(), "Line");
    // Parameter names are matched by case, as graph types are: "Points" is refused here, while the
    // scatter test sets "points".
    EXPECT_FALSE(g.SetXParam("Points"));
    EXPECT_TRUE(g.SetXParam("Avg"));
    g.SetXAxis("Seg Length");
    g.SetYAxis("Total Area");
    EXPECT_EQ(g.GetAxis("x"), "Seg Length");
    EXPECT_EQ(g.GetAxis("Y"), "Total Area");
    EXPECT_EQ(g.GetAxis("z"), "0");
    // The key is the statistic followed by the axis name, unless the statistic is "points" or the
    // axis, like "Total Area", takes no statistic.
    EXPECT_EQ(g.AxisKey("Seg Length", "Avg"), "Avg Seg Length");
    EXPECT_EQ(g.AxisKey("Seg Length", "points"), "Seg Length");
    EXPECT_EQ(g.AxisKey("Total Area", "Max"), "Total Area");
    EXPECT_EQ(g.AxisKey("Frequency", "Min"), "Min Frequency");
    EXPECT_TRUE(EndsWithFirst("a.swc", ".swc"));
    EXPECT_FALSE(EndsWithFirst("a.SWC", ".swc"));
    // The first occurrence of the suffix has to be the one at the end; here the first ".swc"
    // starts at index 1, so the answer is false.
    EXPECT_FALSE(EndsWithFirst("a.swc.swc", ".swc"));
}

TEST(GrapherCreate, MessagesAndSilentStops)
{
    RecordingMessages messages;
    FakeDisplay display;
    Grapher none;
    // The field is set directly because this Grapher has no options; CreateGraph reports that and
    // still goes on to the interval check, hence two messages.
    none.GraphType = "Line";
    none.CreateGraph();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Internal Error: Options not passed to Grapher Class",
                                                        "Please enter an interval size"}));
    OptionData options = DefaultOptions();
    Grapher g(&options);
    g.SetGraphType("Bar");
    messages.Texts.clear();
    g.CreateGraph();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Please enter an interval size"}));
    messages.Texts.clear();
    g.IntervalSet = true;
    g.IntervalSize = 1;
    g.CreateGraph(); // no axes, no statistics: nothing, silently
    EXPECT_TRUE(messages.Texts.empty());
    // The counter is not reset in between, so this covers all three CreateGraph calls above.
    EXPECT_EQ(display.shows, 0);
}

TEST(GrapherCreate, ScatterOfOneNeuronDropsZerosAndDrawsEachPointOnce)
{
    RecordingMessages messages;
    FakeDisplay display;
    OptionData options = DefaultOptions();
    TreeHandler tree;
    // Segment lengths come from the distance to the parent: 0 for the root, 3 for a, then 4 from
    // (0,3) to (0,7) and 5 from (0,3) to (5,3).
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *a = Add(tree, 0, 3, 0, 1, root);
    Add(tree, 0, 7, 0, 1, a);
    Add(tree, 5, 3, 0, 1, a);
    Grapher g(&options);
    g.SetGraphType("Scatter");
    g.SetXAxis("Seg Length");
    g.SetYAxis("Seg Length");
    g.SetXParam("points");
    g.SetYParam("points");
    ChannelData c;
    c.UseFiles = false;
    c.PlotStyle = "Scatter";
    c.Neuron = NeuronData(&tree, &options, false);
    c.ChannelQuery.SetOptions(&options);
    for (const morphType &t : options.Types)
        c.ChannelQuery.IncludeType(t.number);
    // The channel is copied into the Grapher, so its neuron, query and style have to be complete
    // before this line.
    g.Channels.push_back(c);
    g.CreateGraph();
    // The second call checks that points are rebuilt and not appended: drawn would otherwise hold
    // six points instead of three.
    g.CreateGraph();
    EXPECT_EQ(display.shows, 2);
    EXPECT_EQ(display.title, "Scatter:Seg Length:Seg Length");
    ASSERT_EQ(display.drawn.size(), 1u);
    // The root's zero length is no point; the three segments of length 3, 4 and 5 are.
    std::vector<float> xs;
    for (const point &p : display.drawn[0].Points) {
        EXPECT_EQ(p.x, p.y);
        xs.push_back(p.x);
    }
    // Sorted first, so the test does not depend on the order in which segments are visited.
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<float>{3, 4, 5}));
    // Binned at 1 as a line: [3,4] holds 3 and 4, [4,5] holds 4 and 5.
    g.SetGraphType("Line");
    g.IntervalSet = true;
    g.IntervalSize = 1;
    g.CreateGraph();
    // Each bin averages its two values, 3 and 4 to 3.5, 4 and 5 to 4.5. Had the root's 0 been
    // kept, the bins would start at 0 and [2,3] would add a point for the 3 on its edge.
    ExpectPoints(display.drawn[0].Points, Points({{3.5f, 3.5f}, {4.5f, 4.5f}}));
    EXPECT_TRUE(messages.Texts.empty());
}
