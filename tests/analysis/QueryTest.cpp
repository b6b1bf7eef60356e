// Queries: limitation logic, filtering of neurons and objects, statistics and the results file.
#include "analysis/Query.h"
#include "AnalysisTrees.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>

using namespace analysistest;
using testsupport::RecordingMessages;

namespace
{
// Positional flags keep the table in CombineAsAndOrRuleSays to one line per case. The numbers
// being compared play no part there, since combining looks at the outcomes in passed.
Query::Limitation Limit(bool And, bool Or, bool Passed)
{
    Query::Limitation l;
    l.And = And;
    l.Or = Or;
    l.passed = Passed;
    return l;
}

// A neuron of hand-set records: one cable per segment, each segment of the given type with the
// given "Seg Length"; the neuron's "Total Area" is set too.
NeuronData Neuron(std::vector<float> lengths, int type = 3, float totalArea = 100)
{
    // The cables hold pointers into n.segs, so AllocateArrays has to give the array its full size
    // before the loop starts. Growing it afterwards would leave those pointers dangling. The last
    // argument is 0 because these neurons have no forks.
    NeuronData n;
    const int count = static_cast<int>(lengths.size());
    n.AllocateArrays(count, count, 0);
    for (int i = 0; i < count; ++i) {
        segData &s = n.segs[i];
        s.index = i;
        s.type = type;
        s.cable = i;
        // No parent is set here, so each segment stands alone. A test that needs a parent sets it
        // itself, as ValuesForGraphsAndTests does.
        s.childCount = 0;
        s.props["Seg Length"] = lengths[static_cast<size_t>(i)];
        cableData &c = n.cables[i];
        c.segs = {&s};
        c.segCount = 1;
        c.initialSeg = c.finalSeg = &s;
        // A cable has just one segment, so its path length equals that segment's length. A
        // limitation on either property therefore picks out the same index.
        c.props["Cable Path Length"] = lengths[static_cast<size_t>(i)];
    }
    n.neuronProps["Total Area"] = totalArea;
    return n;
}

// Counts what filtering left in by reading the flag on each segment, independently of the count
// the query puts in its statistics.
int IncludedSegs(const NeuronData &n)
{
    int count = 0;
    for (const segData &s : n.segs)
        count += s.included ? 1 : 0;
    return count;
}
} // namespace

TEST(QueryLimitations, CombineAsAndOrRuleSays)
{
    // The table pins down the rule. An empty list passes; otherwise the list passes if there are
    // And entries and they all passed, or if at least one Or entry passed. So a passing Or
    // outweighs two failing Ands, a failing Or does not spoil passing Ands, and the order of
    // entries makes no difference. An entry with neither flag contributes nothing, so alone it
    // gives false even though it passed.
    struct Case {
        std::vector<Query::Limitation> list;
        bool expected;
    } cases[] = {
        {{}, true},
        {{Limit(true, false, true), Limit(true, false, true)}, true},
        {{Limit(true, false, true), Limit(true, false, false)}, false},
        {{Limit(true, false, false), Limit(true, false, false), Limit(false, true, true)}, true},
        {{Limit(true, false, true), Limit(true, false, true), Limit(false, true, false)}, true},
        {{Limit(false, true, false), Limit(false, true, false)}, false},
        {{Limit(false, false, true)}, false},
        {{Limit(false, true, true), Limit(true, false, false)}, true},
        {{Limit(true, false, false), Limit(false, true, true)}, true},
    };
    for (const Case &c : cases) {
        std::list<Query::Limitation> list(c.list.begin(), c.list.end());
        EXPECT_EQ(Query::CombineLimitations(list), c.expected) << "case of " << c.list.size();
    }
}

TEST(QueryLimitations, ComparisonsAreExactAndSkipNoValue)
{
    // The nextafter case is the very next float above 2.5, so a comparison with a tolerance would
    // fail it. An unknown operator such as "!" yields false instead of passing everything. NoValue
    // fails under each operator tried, even when compared with itself by "=", so a missing
    // measurement cannot satisfy a limitation.
    struct Case {
        float value, limit;
        const char *op;
        bool expected;
    } cases[] = {
        {2.5f, 2.5f, "=", true},     {std::nextafter(2.5f, 3.0f), 2.5f, "=", false},
        {3, 2.5f, ">", true},        {2.5f, 2.5f, ">", false},
        {2, 2.5f, "<", true},        {2.5f, 2.5f, "<", false},
        {2, 2.5f, "!", false},       {NoValue, 0.5f, "<", false},
        {NoValue, 0.5f, ">", false}, {NoValue, NoValue, "=", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Query::TestLimitation(c.value, c.limit, c.op), c.expected) << c.value << c.op << c.limit;
}

TEST(QueryLimitations, TextsInsertAndRemove)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    Query q(&options);
    // The first argument is the position to insert at. With -1 the entry is appended, 5 is beyond
    // the one-entry list and also lands at the end, and 0 goes to the front. That is why the entry
    // added last comes first in the expected texts.
    q.AddLimitation(-1, true, false, "Seg Length", ">", 10);
    q.AddLimitation(5, false, true, "Seg Area", "<", 2.5f);
    q.AddLimitation(0, false, false, "Total Area", "=", 0.25f);
    EXPECT_EQ(q.GetLimitationTexts(),
              (std::vector<AnsiString>{"Total Area = 0.25", "And Seg Length > 10", "Or Seg Area < 2.5"}));
    // Removal compares the whole text as GetLimitationTexts gives it. The value 10 is written as
    // "10", so "10.0" does not match, and neither does a leading space.
    EXPECT_FALSE(q.RemoveLimitation("And Seg Length > 10.0"));
    EXPECT_FALSE(q.RemoveLimitation(" And Seg Length > 10"));
    EXPECT_TRUE(q.RemoveLimitation("And Seg Length > 10"));
    EXPECT_EQ(q.GetLimitationTexts().size(), 2u);
}

TEST(QueryData, IdsAreNeverReusedAndFailedFilesAreNoSource)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    Query q(&options);
    EXPECT_EQ(q.AddNeuronData(Neuron({1})), 0);
    EXPECT_EQ(q.AddNeuronData(Neuron({1})), 1);
    EXPECT_EQ(q.AddNeuronData(Neuron({1})), 2);
    EXPECT_TRUE(q.RemoveNeuron(1));
    EXPECT_FALSE(q.RemoveNeuron(1));
    // Ids 0 and 2 are left, so an id taken from the list size would be 2 and clash with a live
    // neuron. The expected 3 shows that ids come from a counter that does not go back on removal.
    EXPECT_EQ(q.AddNeuronData(Neuron({1})), 3);

    testsupport::TempDir dir;
    // The second line has "x" where a coordinate belongs, so the file fails part way through. The
    // first line alone would have been readable, yet no source may come of it.
    testsupport::WriteFile(dir.File("bad.swc"), "1 3 0 0 0 1 -1\n2 3 x 0 0 1 1\n");
    testsupport::WriteFile(dir.File("empty.swc"), "# nothing\n");
    messages.Texts.clear();
    EXPECT_EQ(q.AddFile(dir.File("bad.swc")), -1);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("bad.swc"), std::string::npos) << messages.Texts[0];
    EXPECT_EQ(q.AddFile(dir.File("empty.swc")), -1);
    EXPECT_EQ(q.AddFile(dir.File("missing.swc")), -1);
    EXPECT_EQ(q.AddFile(dir.File("cell.txt")), -1);
    EXPECT_EQ(messages.Texts.back(), "Please Select Either a SWC or MorphML File");
    // Three sources remain, with ids 0, 2 and 3; none of the four failed files has left a partial
    // entry behind.
    EXPECT_EQ(q.DataSources().size(), 3u);

    // Files that are not files: refused at once with the reason, never read.
    ASSERT_EQ(::mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
    // A reader that opened the pipe would block waiting for a writer, and /dev/zero never reaches
    // an end, so an attempt to read either would hang the test. The links also require the check
    // to look at the target of a link. Both extensions are tried because the refusal must hold for
    // MorphML and SWC alike.
    std::filesystem::create_symlink("/dev/zero", dir.File("zero.xml"));
    std::filesystem::create_symlink("/dev/zero", dir.File("zero.swc"));
    for (const char *name : {"fifo.xml", "zero.xml", "zero.swc"}) {
        messages.Texts.clear();
        EXPECT_EQ(q.AddFile(dir.File(name)), -1) << name;
        ASSERT_FALSE(messages.Texts.empty()) << name;
        EXPECT_NE(messages.Texts[0].find(name), std::string::npos) << messages.Texts[0];
        EXPECT_NE(messages.Texts[0].find("it is not a regular file"), std::string::npos) << messages.Texts[0];
    }
    EXPECT_EQ(q.DataSources().size(), 3u);

    testsupport::WriteFile(dir.File("good.SWC"), "1 3 0 0 0 1 -1\n2 3 3 4 0 1 1\n");
    // The id is 4, directly after 3, so the seven refused files used up no ids. The upper-case
    // extension shows that the file type is recognised regardless of case.
    EXPECT_EQ(q.AddFile(dir.File("good.SWC")), 4);
    EXPECT_EQ(q.DataSources().back().segCount, 2);
}

TEST(QueryData, NullOptionsAreRefused)
{
    RecordingMessages messages;
    // The constructor reports the null options but still yields an object, so Run has to cope with
    // it. Run adds two messages of its own to the first, making three, and must return without
    // touching the options.
    Query q(nullptr);
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{"Internal Error: Options class not set when passed to query"}));
    q.Run(false);
    EXPECT_EQ(messages.Texts.size(), 3u);
    EXPECT_EQ(messages.Texts[1], "Internal Error: Query class not passed correct arguments");
    EXPECT_EQ(messages.Texts[2], "Query unable to run - no data sources provided");
}

// Segment-level filtering: limitations and the type list take segments out of the statistics.
TEST(QueryFilter, SegmentLimitationsAndTypesAsATable)
{
    RecordingMessages messages;
    struct Case {
        const char *name;
        std::vector<std::tuple<bool, bool, const char *, float>> limits; // And, Or, operator, value
        std::vector<int> types;
        // Worked through for "and or": > 4 keeps 5 and < 2 keeps 1, which leaves 2 segments. For
        // "and > and <", the lengths 2, 3 and 4 lie strictly between 1 and 5, which leaves 3. An
        // empty type list lets no segment through, so types have to be included explicitly.
        int expected; // segments left of lengths 1, 2, 3, 4, 5
    } cases[] = {
        {"no limitation", {}, {3}, 5},
        {"no types", {}, {}, 0},
        {"other type", {}, {2}, 0},
        {"and >", {{true, false, ">", 2}}, {3}, 3},
        {"and > and <", {{true, false, ">", 1}, {true, false, "<", 5}}, {3}, 3},
        {"and or", {{true, false, ">", 4}, {false, true, "<", 2}}, {3}, 2},
        {"or only", {{false, true, "=", 3}, {false, true, "=", 9}}, {3}, 1},
        {"neither flag", {{false, false, ">", 0}}, {3}, 0},
        {"equal exact", {{true, false, "=", 2.5f}}, {3}, 0},
    };
    for (const Case &c : cases) {
        OptionData options = DefaultOptions();
        // Both cable options are switched off so that segments are judged on their own properties
        // and type alone. FailingCableTakesItsSegmentsWithIt covers the behaviour with them on.
        options.limit_cable_cable = false;
        options.limit_cable_segs = false;
        Query q(&options);
        // The neuron is kept in a local variable because the included flags are read back from it
        // after Run. This relies on the query filtering the caller's object; flags set on a copy
        // would not show here.
        NeuronData n = Neuron({1, 2, 3, 4, 5});
        q.AddNeuronData(n);
        for (auto [And, Or, op, value] : c.limits)
            q.AddLimitation(-1, And, Or, "Seg Length", op, value);
        for (int t : c.types)
            q.IncludeType(t);
        q.AddOutput("Seg Length", true, true, true, true);
        q.Run(false);
        EXPECT_EQ(IncludedSegs(n), c.expected) << c.name;
        // The statistics are written to the shared options, not to the query. Their count has to
        // agree with the flags, or segments filtered out would still weigh in the averages.
        EXPECT_EQ(options.PropertyTable["Seg Length"].count, c.expected) << c.name;
    }
}

TEST(QueryFilter, FailingCableTakesItsSegmentsWithIt)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions(); // limit_cable_cable and limit_cable_segs set
    Query q(&options);
    NeuronData n = Neuron({1, 2, 3});
    q.AddNeuronData(n);
    q.IncludeType(3);
    // The cable path lengths are 1, 2 and 3, so only cable 0 fails. No limitation names a segment
    // property, so segment 0 can drop out only through its cable.
    q.AddLimitation(-1, true, false, "Cable Path Length", ">", 1.5f);
    q.Filter();
    EXPECT_FALSE(n.cables[0].included);
    EXPECT_FALSE(n.segs[0].included);
    EXPECT_TRUE(n.segs[1].included);
    EXPECT_TRUE(n.segs[2].included);
}

TEST(QueryFilter, NeuronLimitationsRemoveDataSources)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    Query q(&options);
    q.IncludeType(3);
    q.AddNeuronData(Neuron({1}, 3, 10));
    q.AddNeuronData(Neuron({2}, 3, 200));
    q.AddNeuronData(Neuron({3}, 3, 300));
    q.AddLimitation(-1, true, false, "Total Area", ">", 50);
    q.AddOutput("Seg Length", false, false, true, false);
    q.Run(false);
    // The areas are 10, 200 and 300, so > 50 drops the neuron with id 0. Run takes it out of the
    // source list for good, while the others keep their ids: position 0 now holds id 1. The
    // average is (2 + 3) / 2 = 2.5.
    ASSERT_EQ(q.DataSources().size(), 2u);
    EXPECT_EQ(q.DataSources()[0].dataId, 1);
    EXPECT_FLOAT_EQ(options.PropertyTable["Seg Length"].average, 2.5f);
    EXPECT_TRUE(messages.Texts.empty());

    // The earlier limitation still stands and both must pass. Neither remaining area exceeds 1000,
    // so the list ends up empty and the user is told once.
    q.AddLimitation(-1, true, false, "Total Area", ">", 1000);
    q.Run(false);
    EXPECT_TRUE(q.DataSources().empty());
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{"There are no neurons in the data list which fit this query"}));
}

TEST(QueryStatistics, PopulationStdDevAndEmptySets)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    Query q(&options);
    q.IncludeType(3);
    q.AddNeuronData(Neuron({1, 2, 3, 4}));
    q.Filter();
    // The mean is 2.5 and the squared deviations 2.25, 0.25, 0.25 and 2.25 add up to 5. Dividing
    // by the count of 4 gives 1.25; the sample formula would divide by 3 and fail here.
    EXPECT_FLOAT_EQ(q.Statistic("Seg Length", "StdDev"), std::sqrt(1.25f));
    EXPECT_FLOAT_EQ(q.Statistic("Seg Length", "min"), 1);
    EXPECT_FLOAT_EQ(q.Statistic("Seg Length", "max"), 4);
    EXPECT_FLOAT_EQ(q.Statistic("Seg Length", "avg"), 2.5f);
    EXPECT_EQ(q.Statistic("No Such Property", "avg"), 0);

    Query one(&options);
    one.IncludeType(3);
    // The NoValue segment is left out of the sum and of the count, so the average stays 7. A
    // single value has a deviation of 0, with no division by count minus one.
    one.AddNeuronData(Neuron({7, NoValue}));
    one.Filter();
    EXPECT_EQ(one.Statistic("Seg Length", "StdDev"), 0);
    EXPECT_EQ(one.Statistic("Seg Length", "avg"), 7);
    EXPECT_EQ(options.PropertyTable["Seg Length"].count, 1);

    Query none(&options); // no types: every segment leaves
    none.AddNeuronData(Neuron({1, 2}));
    none.Filter();
    // With nothing left to measure, the extremes are reported as 0, not as whatever a search for
    // them starts from. The three queries share one options object, so each count has to be read
    // before the next query overwrites it.
    EXPECT_EQ(none.Statistic("Seg Length", "min"), 0);
    EXPECT_EQ(none.Statistic("Seg Length", "max"), 0);
    EXPECT_EQ(options.PropertyTable["Seg Length"].count, 0);
}

TEST(QueryStatistics, ValuesForGraphsAndTests)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    Query q(&options);
    q.IncludeType(3);
    NeuronData n = Neuron({1, 2, NoValue});
    n.segs[1].parent = &n.segs[0];
    n.segs[2].parent = &n.segs[0];
    q.AddNeuronData(n);
    // SegmentValues keeps an entry for each segment, the one with NoValue included. ObjectValues
    // returns only the usable ones: of the three, only segment 1 has both a parent and a value.
    // For a neuron property it gives one value per neuron, and an unknown name gives an empty
    // list.
    EXPECT_EQ(q.SegmentValues("Seg Length").size(), 3u);
    EXPECT_EQ(q.ObjectValues("Seg Length"), (std::vector<float>{2}));
    EXPECT_EQ(q.ObjectValues("Total Area"), (std::vector<float>{100}));
    EXPECT_TRUE(q.ObjectValues("Nothing").empty());
}

TEST(QueryStatistics, SummaryOfANeuronFromATree)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    TreeHandler tree;
    // The nodes lie on a line at y = 0, 3 and 7, so the segment lengths are 3 and 4 and the
    // maximum is 4. The root counts as a segment too, which makes three.
    TreeOverlay *root = Add(tree, 0, 0, 0, 1, nullptr);
    TreeOverlay *a = Add(tree, 0, 3, 0, 1, root);
    Add(tree, 0, 7, 0, 1, a);
    NeuronData n(&tree, &options, false);
    Query q(&options);
    q.SummariseNeuron(n, false);
    // The neuron is passed in directly and must not stay behind as a data source of the query.
    EXPECT_TRUE(q.DataSources().empty());
    EXPECT_FLOAT_EQ(n.neuronProps["Max Seg Length"], 4);
    EXPECT_FLOAT_EQ(n.neuronProps["Number of Segments"], 3);
    // An unbranched chain has no fork to take an asymmetry from, yet the summary entry must still
    // be present.
    EXPECT_TRUE(Has(n.neuronProps, "StdDev Asymmetry"));
}

TEST(QueryResults, FileIsByteExactWithCrLf)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    Query q(&options);
    q.IncludeType(3);
    q.AddNeuronData(Neuron({1, 2, 3, 4}));
    q.AddOutput("Seg Length", true, true, true, true);
    q.Run(false);
    testsupport::TempDir dir;
    const std::string file = dir.File("results.txt");
    // The existing content makes sure that saving replaces a file instead of appending to it.
    testsupport::WriteFile(file, "old");
    ASSERT_TRUE(q.SaveResults(file));
    // A property chosen for output gets a blank line and one line per statistic, while the others
    // get a single line with 0. The deviation is a float, so its printed digits lie about 1.6e-8
    // above the exact square root of 1.25.
    const std::string expected = "\r\n"
                                 "Segment Data\r\n"
                                 "-----------\r\n"
                                 "Burkes Seg Taper: \t0\r\n"
                                 "Hillmans Seg Taper: \t0\r\n"
                                 "Seg Area: \t0\r\n"
                                 "Seg Diameter: \t0\r\n"
                                 "Seg Euclidian Distance: \t0\r\n"
                                 "\r\n"
                                 "Minimum   Seg Length: \t1\r\n"
                                 "Maximum   Seg Length: \t4\r\n"
                                 "Average   Seg Length: \t2.5\r\n"
                                 "StdDev of Seg Length: \t1.1180340051651\r\n"
                                 "Seg Path Distance: \t0\r\n"
                                 "Seg Volume: \t0\r\n";
    EXPECT_EQ(testsupport::ReadFile(file), expected);

    q.AddOutput("Total Area", false, false, true, false);
    q.Run(false);
    ASSERT_TRUE(q.SaveResults(file));
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test. It shows that the neuron section comes ahead of the segment section.
    EXPECT_EQ(testsupport::ReadFile(file).rfind("\r\nNeuron Data\r\n-----------\r\n", 0), 0u);

    // Missing folders are not created; the save fails with one message. The count of 1 also proves
    // that the earlier runs and saves reported nothing.
    EXPECT_FALSE(q.SaveResults(dir.File("no/such/folder/results.txt")));
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("results.txt"), std::string::npos);

    // A file size limit in a child process makes the kernel refuse the writes as a full disk
    // would; the message gives the system's reason, and the old file stays.
    const std::string before = testsupport::ReadFile(file);
    // The limit holds for the whole process, so setting it here would also hamper later writes by
    // the tests. The child gives its verdict through the returned bool, as changes it makes to
    // messages do not reach the parent.
    EXPECT_TRUE(testsupport::RunsInChild([&] {
        messages.Texts.clear();
        return testsupport::LimitFileSize(8) && !q.SaveResults(file) && messages.Texts.size() == 1 &&
               messages.Texts[0] == "The results file \"" + file +
                                        "\" could not be written (File too large). The results were not "
                                        "saved; any file of that name was left as it was.";
    }));
    // The comparison runs in the parent, outside the limit, and shows that the failed save did not
    // truncate or partly overwrite the earlier results.
    EXPECT_EQ(testsupport::ReadFile(file), before);
}
