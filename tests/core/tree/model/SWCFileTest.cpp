#include <algorithm>
// Reading and writing SWC files, stamp lines and the edit history.
#include "TreeTestSupport.h"

#include "core/images/Serialstacklib.h"
#include "platform/RegularFile.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/TestSupport.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace treetest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{
const std::vector<AnsiString> DefaultHeader = TreeHandler().HeaderLines->Lines;

// A fixed clock and date format for the stamp lines of a test.
class FixedStampClock
{
public:
    FixedStampClock()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        TreeHandler::SetStampClock([] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); });
    }
    ~FixedStampClock()
    {
        TreeHandler::SetStampClock(nullptr);
        QLocale::setDefault(QLocale::system());
    }
};

// The tree's content as text: per node type, position, radius and parent's list index.
std::string Describe(const TreeHandler &tree)
{
    std::string s;
    for (int i = 0; i < tree.NodeCount(); ++i) {
        TreeOverlay *n = tree.Node(i);
        s += std::to_string(n->Type) + " " + FormatSWCNumber(n->X()) + " " + FormatSWCNumber(n->Y()) + " " +
             FormatSWCNumber(n->Z()) + " " + FormatSWCNumber(n->Radius()) + " " +
             std::to_string(n->Parent ? tree.IndexOf(n->Parent) : -1) + "\n";
    }
    for (const AnsiString &line : tree.HeaderLines->Lines)
        s += line + "\n";
    return s;
}

struct NumberCase {
    float Value;
    const char *Text;
};

TEST(SWCNumbers, FiveSignificantDigitsInTheGeneralFormat)
{
    const float inf = std::numeric_limits<float>::infinity();
    const NumberCase cases[] = {
        {12.5f, "12.5"},
        {0.0001234f, "0.0001234"},
        {0.00001234f, "1.234E-5"},
        {123456, "1.2346E5"},
        {-3, "-3"},
        {0, "0"},
        {-0.0f, "0"},
        {0.00001f, "1E-5"},
        {0.0001f, "0.0001"},
        {12345, "12345"},
        {100, "100"},
        {0.1f, "0.1"},
        {1.0f / 3, "0.33333"},
        {2.0f / 3, "0.66667"},
        {-0.00001234f, "-1.234E-5"},
        {1e10f, "1E10"},
        {1.5e-10f, "1.5E-10"},
        {3.4028235e38f, "3.4028E38"},
        {1.4e-45f, "1.4013E-45"},
        // Exact halves round away from zero; values just below a half round down.
        {99999.5f, "1E5"},
        {1234.25f, "1234.3"},
        {-1234.25f, "-1234.3"},
        {12344.5f, "12345"},
        {1.03125f, "1.0313"},
        {1.00005f, "1"},
        {0.5f, "0.5"},
        {std::nanf(""), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(FormatSWCNumber(c.Value), c.Text) << c.Value;
}

// Significant digits (the first not 0), the first standing for 10^Exponent, in the general
// format.
std::string GeneralLayout(bool negative, std::string digits, int exponent)
{
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // Appends only: g++ 12 warns falsely on chains of string operator+.
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent > 4) {
        out.append(digits, 0, 1);
        if (digits.size() > 1)
            out.append(".").append(digits, 1, std::string::npos);
        return out.append("E").append(std::to_string(exponent));
    }
    if (exponent < 0)
        return out.append("0.").append(size_t(-exponent - 1), '0').append(digits);
    digits.resize(std::max(digits.size(), size_t(exponent + 1)), '0');
    out.append(digits, 0, size_t(exponent + 1));
    if (digits.size() > size_t(exponent + 1))
        out.append(".").append(digits, size_t(exponent + 1), std::string::npos);
    return out;
}

// Five digits from the exact decimal expansion of the value, rounded half away from zero.
std::string ReferenceNumber(float v)
{
    if (v == 0)
        return "0";
    char buf[200];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(double(v)), std::chars_format::scientific, 120);
    *r.ptr = '\0'; // to_chars does not terminate; atoi must stop at the exponent's end
    int exponent = std::atoi(std::find(buf, r.ptr, 'e') + 1);
    long long m = 0;
    for (int i : {0, 2, 3, 4, 5})
        m = m * 10 + (buf[i] - '0');
    if (buf[6] >= '5' && ++m == 100000) {
        m = 10000;
        ++exponent;
    }
    return GeneralLayout(v < 0, std::to_string(m), exponent);
}

TEST(SWCNumbers, AgreeWithTheExactExpansion)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::uniform_int_distribution<int> mantissa(10000, 99999), shift(-8, 8);
    for (int i = 0; i < 60000; ++i) {
        std::uint32_t b = bits(rng);
        float v;
        std::memcpy(&v, &b, sizeof v);
        if (!std::isfinite(v))
            continue;
        ASSERT_EQ(FormatSWCNumber(v), ReferenceNumber(v)) << v;
        // Values on or next to a tie of the fifth digit.
        float tie = float((mantissa(rng) + 0.5) * std::pow(10.0, shift(rng)));
        for (float t : {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1e30f)})
            ASSERT_EQ(FormatSWCNumber(t), ReferenceNumber(t)) << t;
    }
}

TEST(SWCNumbers, PositionAndDescriptionTexts)
{
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(1, 2.5f, -3, 0.25f, nullptr);
    TreeOverlay *child = tree.AddNode(123456, 0.00001234f, 0, 1, root);
    EXPECT_EQ(root->PositionText(), "{1,2.5,-3;0.25}");
    EXPECT_EQ(root->DescriptionText(), "{1,2.5,-3;0.25} (no parent)");
    EXPECT_EQ(child->DescriptionText(), "{1.2346E5,1.234E-5,0;1} (parent {1,2.5,-3;0.25})");
}

TEST(SWCSave, WritesTheExactBytes)
{
    FixedStampClock clock;
    TempDir dir;
    TreeHandler tree;
    // Listed child first: the save sorts parents first and numbers 1..N.
    TreeOverlay *child = tree.AddNode(12.75f, 0.0001234f, -1, 1, nullptr);
    TreeOverlay *root = tree.AddNode(10, 20.5f, 3, 2.25f, nullptr);
    // 5 digits where they read back as the same single, else the shortest form that does.
    TreeOverlay *other = tree.AddNode(123456, 0.00001234f, 11000.123f, 0.5f, root);
    child->Parent = root;
    root->Type = 1;
    other->Type = 4;
    const std::string path = dir.File("out.swc");
    ASSERT_EQ(tree.SaveSWC(path, true), 1);
    EXPECT_EQ(ReadFile(path), "# Original neuron tracing performed in Arbolyx\r\n"
                              "# Arbolyx is written by the Arbolyx developers <arbolyx-dev@example.org>\r\n"
                              "# Home page: https://arbolyx.example.org/\r\n"
                              "#\r\n"
                              "# ARBOLYX V1.6.3 (05/03/2024 14:07:09): Saved to out.swc\r\n"
                              "1 1 10 20.5 3 2.25 -1\r\n"
                              "2 3 12.75 0.0001234 -1 1 1\r\n"
                              "3 4 1.23456E5 1.234E-5 11000.123 0.5 1\r\n");
    EXPECT_EQ(root->OrderKey, 1);
    EXPECT_EQ(other->OrderKey, 3);

    // Without a stamp nothing is added to the header.
    ASSERT_EQ(tree.SaveSWC(dir.File("backup.swc"), false), 1);
    EXPECT_EQ(tree.HeaderLines->Count(), 5);
}

TEST(SWCSave, LoadSaveLoadKeepsTheTreeAndAddsOneStampPerSave)
{
    FixedStampClock clock;
    TempDir dir;
    TreeHandler tree;
    Build(tree, {{0, 0, 0, 3, -1, 1},
                 {1.5f, 2, 0.5f, 1, 0},
                 {-4, 2.125f, 1, 0.75f, 1, 4},
                 {3, 3, 3, 1, 1, 2},
                 {50, 50, 2, 1, -1, 7}});
    tree.HeaderLines->Add("# a note of the user");
    // Comments as long as a line can be, one of them a history line whose text is longer: the
    // saved file still loads back.
    const std::string longNote = "# " + std::string(SWCMaxLineLength - 2, 'n');
    tree.HeaderLines->Add(longNote);
    tree.AddHistoryLine(std::string(2 * SWCMaxLineLength, 'h'));
    ASSERT_EQ(tree.SaveSWC(dir.File("a.swc"), true), 1);
    const std::string saved = Describe(tree);

    TreeHandler loaded;
    ASSERT_EQ(loaded.LoadSWC(dir.File("a.swc"), true), 1) << loaded.LastSWCError().Text();
    EXPECT_EQ(Describe(loaded), saved);
    EXPECT_EQ(loaded.LoadOffset, 0);
    EXPECT_EQ(loaded.HeaderLines->Lines, tree.HeaderLines->Lines);

    ASSERT_EQ(loaded.SaveSWC(dir.File("b.swc"), true), 1);
    TreeHandler again;
    ASSERT_EQ(again.LoadSWC(dir.File("b.swc"), true), 1);
    ASSERT_EQ(again.HeaderLines->Count(), tree.HeaderLines->Count() + 1);
    EXPECT_EQ(again.HeaderLines->Lines.back(), "# ARBOLYX V1.6.3 (05/03/2024 14:07:09): Saved to b.swc");
    EXPECT_EQ((*again.HeaderLines)[again.HeaderLines->Count() - 2],
              "# ARBOLYX V1.6.3 (05/03/2024 14:07:09): Saved to a.swc");
}

TEST(SWCSave, ATreeWithACycleSavesEveryNodeAndLoadsBack)
{
    TempDir dir;
    TreeHandler tree;
    // 0 <-> 1 form a cycle, 2 hangs below it, 3 - 4 is a plain chain.
    Build(tree, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 0}, {2, 0, 0, 1, 1}, {3, 0, 0, 1, -1}, {4, 0, 0, 1, 3}});
    ASSERT_EQ(tree.SaveSWC(dir.File("cycle.swc"), false), 1);
    TreeHandler loaded;
    ASSERT_EQ(loaded.LoadSWC(dir.File("cycle.swc"), true), 1) << loaded.LastSWCError().Text();
    EXPECT_EQ(loaded.NodeCount(), 5);
    std::vector<float> xs = Xs(loaded);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 3, 4}));
    // The cycle is broken at one link: two roots, and every other node keeps its parent.
    const std::vector<int> parents = Parents(loaded);
    EXPECT_EQ(std::count(parents.begin(), parents.end(), -1), 2);
}

TEST(SWCSave, AFailedSaveReportsItAndAddsNoStamp)
{
    TempDir dir;
    TreeHandler tree;
    Chain(tree, 2);
    const std::string path = dir.File("missing-folder/out.swc");
    EXPECT_EQ(tree.SaveSWC(path, true), 0);
    EXPECT_EQ(tree.HeaderLines->Lines, DefaultHeader);
    EXPECT_EQ(tree.LastSWCError().FileName, path);
    EXPECT_FALSE(tree.LastSWCError().Reason.empty());
}

TEST(SWCSave, ALineBreakInAStampTextCannotStartADataLine)
{
    TempDir dir;
    TreeHandler tree;
    const std::string path = dir.File("x\n1 1 0 0 0 1 -1.swc");
    ASSERT_EQ(tree.SaveSWC(path, true), 1);
    TreeHandler loaded;
    EXPECT_EQ(loaded.LoadSWC(path, true), 0);
    EXPECT_EQ(loaded.LastSWCError().Reason, "the file holds no node");
}

struct LoadCase {
    const char *Name;
    const char *Content;
    const char *Expected; // Describe() of the loaded tree's nodes only
};

class GoodFiles : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(GoodFiles, Load)
{
    const LoadCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.File("in.swc");
    WriteFile(path, c.Content);
    TreeHandler tree;
    ASSERT_EQ(tree.LoadSWC(path, true), 1) << tree.LastSWCError().Text();
    std::string text = Describe(tree);
    text.resize(text.size() - [&] {
        size_t n = 0;
        for (const AnsiString &l : tree.HeaderLines->Lines)
            n += l.size() + 1;
        return n;
    }());
    EXPECT_EQ(text, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    SWCLoad, GoodFiles,
    ::testing::Values(
        // Parents name sample numbers, not line positions.
        LoadCase{"GappedIds", "10 1 0 0 0 1 -1\n20 3 1 0 0 1 10\n30 3 2 0 0 1 20\n",
                 "1 0 0 0 1 -1\n3 1 0 0 1 0\n3 2 0 0 1 1\n"},
        LoadCase{"ZeroBasedIds", "0 1 0 0 0 1 -1\n1 3 1 0 0 1 0\n2 3 2 0 0 1 1\n",
                 "1 0 0 0 1 -1\n3 1 0 0 1 0\n3 2 0 0 1 1\n"},
        LoadCase{"UnsortedIdsWithForwardParents", "3 3 2 0 0 1 2\n1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n",
                 "3 2 0 0 1 2\n1 0 0 0 1 -1\n3 1 0 0 1 1\n"},
        LoadCase{"SparseIds", "2000000000 1 0 0 0 1 -1\n5 3 1 0 0 1 2000000000\n",
                 "1 0 0 0 1 -1\n3 1 0 0 1 0\n"},
        LoadCase{"ParentZeroWithoutSampleZeroIsARoot", "1 1 0 0 0 1 0\n2 3 1 0 0 1 1\n",
                 "1 0 0 0 1 -1\n3 1 0 0 1 0\n"},
        LoadCase{"CommaIsTheDecimalPoint", "1 3 1,5 2,25 0 0,5 -1\n", "3 1.5 2.25 0 0.5 -1\n"},
        LoadCase{"WholeNumbersWithAPointAndSigns", "1.0 +1 0 0 0 1. -1.0\n2 3 1e0 0 0 .5 1\n",
                 "1 0 0 0 1 -1\n3 1 0 0 0.5 0\n"},
        LoadCase{
            "MarkBlanksTabsAndTrailingTokens",
            "\xEF\xBB\xBF# header\r\n\r\n   \t\r\n  # indented comment\r\n\t1\t2  0 0 0 1 -1   # note\r\n"
            "2 3 1 0 0 1 1 extra tokens here\r\n",
            "2 0 0 0 1 -1\n3 1 0 0 1 0\n"},
        LoadCase{"CarriageReturnsOnly", "1 1 0 0 0 1 -1\r2 3 1 0 0 1 1\r", "1 0 0 0 1 -1\n3 1 0 0 1 0\n"},
        LoadCase{"NoFinalLineEnd", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1", "1 0 0 0 1 -1\n3 1 0 0 1 0\n"},
        LoadCase{"TinyValuesReadAsZero", "1 1 1e-400 0 0 0 -1\n", "1 0 0 0 0 -1\n"},
        LoadCase{"NegativeRadius", "1 1 0 0 0 -0.5 -1\n", "1 0 0 0 -0.5 -1\n"},
        // The largest single, as a user may type it and as a save writes it (its shortest form
        // lies a little above it, and still rounds to it).
        LoadCase{"LargestFloat", "1 1 3.4028234e38 0 0 1 -1\n2 3 0 -3.4028235E38 0 1 1\n",
                 "1 3.4028E38 0 0 1 -1\n3 0 -3.4028E38 0 1 0\n"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(SWCLoad, ValuesOfAnyLengthWithinTheLine)
{
    TempDir dir;
    const std::string path = dir.File("long.swc");
    const std::string longTwo = "2." + std::string(61, '0'); // as other tools pad a radius
    const std::string tiny = "0," + std::string(400, '0') + "1";
    WriteFile(path, "1 1 0 " + tiny + " 0 " + longTwo + " -1\n2 3 1 0 " + std::string(300, '0') + "7 1 1\n");
    TreeHandler tree;
    ASSERT_EQ(tree.LoadSWC(path, true), 1) << tree.LastSWCError().Text();
    EXPECT_EQ(tree.Node(0)->Radius(), 2.0f);
    EXPECT_EQ(tree.Node(0)->Y(), 0.0f);
    EXPECT_EQ(tree.Node(1)->Z(), 7.0f);
}

TEST(SWCLoad, HeaderLinesAndLengths)
{
    TempDir dir;
    const std::string path = dir.File("in.swc");
    WriteFile(path, "# first\n2 3 3 4 0 1 1\n  # second\n1 1 0 0 0 1 -1\n#\n");
    TreeHandler tree;
    ASSERT_EQ(tree.LoadSWC(path, true), 1);
    EXPECT_EQ(tree.HeaderLines->Lines, (std::vector<AnsiString>{"# first", "# second", "#"}));
    // The length of a node whose parent comes later in the file.
    EXPECT_FLOAT_EQ(tree.Node(0)->SegmentLength, 5);
    EXPECT_EQ(ChildCounts(tree), (std::vector<int>{0, 1}));
}

// Files bigger than the reader's block: line ends of every kind fall on the block edges, and a
// comment as long as a line can be, across the first edge, is kept whole.
TEST(SWCLoad, LinesAcrossBlockEdges)
{
    TempDir dir;
    const std::string path = dir.File("big.swc");
    const std::string comment = "# " + std::string(SWCMaxLineLength - 2, 'c');
    std::string text = "\xEF\xBB\xBF";
    const char *ends[] = {"\n", "\r\n", "\r"};
    const int count = 90000;
    for (int i = 1; i <= count; ++i) {
        if (text.size() < size_t(SWCReadBlockBytes) &&
            text.size() + comment.size() > size_t(SWCReadBlockBytes))
            text += comment + "\r\n";
        text +=
            std::to_string(i) + " 3 " + std::to_string(i) + ".5 0 0 1 " + std::to_string(i - 1) + ends[i % 3];
    }
    text += "# last";
    WriteFile(path, text);
    TreeHandler tree;
    ASSERT_EQ(tree.LoadSWC(path, true), 1) << tree.LastSWCError().Text();
    ASSERT_EQ(tree.NodeCount(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(tree.Node(i)->X(), float(i + 1) + 0.5f) << i;
    EXPECT_EQ(tree.HeaderLines->Lines, (std::vector<AnsiString>{comment, "# last"}));

    // A fault near the end is reported on its own line.
    WriteFile(path,
              text + "\n" + std::to_string(count + 1) + " 3 0 0 0 1 " + std::to_string(count + 5) + "\n");
    EXPECT_EQ(tree.LoadSWC(path, true), 0);
    EXPECT_EQ(tree.LastSWCError().Line, count + 3);
    EXPECT_NE(tree.LastSWCError().Reason.find("is not a sample of the file"), std::string::npos);
}

TEST(SWCLoad, ADataLineWithoutEndIsRefusedBeforeItIsReadWhole)
{
    TempDir dir;
    const std::string path = dir.File("endless.swc");
    WriteFile(path, "1 1 0 0 0 1 -1\n2 3 " + std::string(3000000, '1'));
    TreeHandler tree;
    EXPECT_EQ(tree.LoadSWC(path, true), 0);
    EXPECT_EQ(tree.LastSWCError().Line, 2);
    EXPECT_NE(tree.LastSWCError().Reason.find("longer than 9999 characters"), std::string::npos);
}

// Another program appends to the file while it loads: the nodes are those the file held when it
// was opened. The appending happens at the opening itself, so the reading always meets it.
std::string growingFile;

TEST(SWCLoad, AFileGrowingWhileItLoadsIsReadAsItWasWhenOpened)
{
    TempDir dir;
    growingFile = dir.File("growing.swc");
    std::string text = "# first\n1 1 0 0 0 1 -1\n";
    for (int i = 2; i <= 300; ++i)
        text += std::to_string(i) + " 3 " + std::to_string(i) + " 0 0 1 " + std::to_string(i - 1) + "\n";
    WriteFile(growingFile, text);
    struct HookScope {
        HookScope()
        {
            SetRegularFileOpenedHook([](const char *name) {
                if (growingFile != name)
                    return;
                std::string more = "# appended\n";
                for (int i = 301; i <= 100000; ++i)
                    more += std::to_string(i) + " 3 0 0 0 1 " + std::to_string(i - 1) + "\n";
                std::FILE *f = std::fopen(name, "ab");
                std::fwrite(more.data(), 1, more.size(), f);
                std::fclose(f);
            });
        }
        ~HookScope() { SetRegularFileOpenedHook(nullptr); }
    };
    TreeHandler tree;
    {
        HookScope hook;
        ASSERT_EQ(tree.LoadSWC(growingFile, true), 1) << tree.LastSWCError().Text();
    }
    EXPECT_GT(std::filesystem::file_size(growingFile), text.size() + 1000000);
    ASSERT_EQ(tree.NodeCount(), 300);
    EXPECT_EQ(tree.Node(299)->X(), 300.0f);
    EXPECT_EQ(tree.HeaderLines->Lines, std::vector<AnsiString>{"# first"});
}

// Runs of blanks or NUL bytes count toward the line limit, and comments have it too: a sparse file
// of 1 GB (no disk taken), a comment or a line of blanks without end is refused at once, in little
// memory; a line of blanks or a comment at the limit is still read.
TEST(SWCLoad, RunsOfBlanksAndNulBytesAreRefusedAtTheLineLimit)
{
    TempDir dir;
    const std::int64_t gigabyte = std::int64_t(1) << 30;
    const struct {
        const char *Name;
        std::string Start; // then NUL bytes to Size
        std::int64_t Size;
        int Line; // of the refusal; 0: the file loads
    } cases[] = {
        {"nul.swc", "", gigabyte, 1},
        {"after.swc", "1 1 0 0 0 1 -1\n", gigabyte, 2},
        {"comment.swc", "1 1 0 0 0 1 -1\n" + std::string(10000, ' ') + "# late comment\n", 0, 2},
        {"blank.swc", std::string(10000, '\t') + "\n1 1 0 0 0 1 -1\n", 0, 1},
        {"blankAtTheLimit.swc", std::string(9999, '\t') + "\n1 1 0 0 0 1 -1\n", 0, 0},
        {"longComment.swc", "1 1 0 0 0 1 -1\n  #" + std::string(9997, 'c') + "\n", 0, 2},
        {"longCommentFromItsFirstColumn.swc", "1 1 0 0 0 1 -1\n#" + std::string(9999, 'c') + "\n", 0, 2},
        {"commentAtTheLimit.swc", " #" + std::string(9997, 'c') + "\r\n1 1 0 0 0 1 -1\n", 0, 0},
        {"endlessComment.swc", "1 1 0 0 0 1 -1\n#", gigabyte, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File(c.Name);
        WriteFile(path, c.Start);
        if (c.Size > 0)
            ASSERT_EQ(::truncate(path.c_str(), off_t(c.Size)), 0);
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory([&] {
            TreeHandler tree;
            const bool loaded = tree.LoadSWC(path, true) == 1;
            const bool expected =
                c.Line == 0 ? loaded && tree.NodeCount() == 1
                            : !loaded && tree.LastSWCError().Line == c.Line &&
                                  tree.LastSWCError().Reason == "the line is longer than 9999 characters";
            if (!expected)
                std::fprintf(stderr, "%s\n", tree.LastSWCError().Text().c_str());
            return expected;
        }));
    }
}

// What a file builds, its nodes and every comment line kept, is measured against the memory
// budget before anything is built: a file of short comment lines (each kept as a string many times
// its two bytes) one byte beyond the budget is refused quickly in little memory; at the budget it
// loads, and its load takes no more than the measure.
TEST(SWCLoad, WhatAFileBuildsIsMeasuredAgainstTheBudgetBeforeItIsBuilt)
{
    TempDir dir;
    const std::string path = dir.File("comments.swc");
    const std::int64_t comments = 1000000, nodes = 100000;
    std::string text;
    text.reserve(size_t(comments) * 2 + size_t(nodes) * 24);
    for (std::int64_t i = 0; i < comments; ++i)
        text += "#\n";
    for (std::int64_t i = 1; i <= nodes; ++i)
        text += std::to_string(i) + " 3 1 2 3 1 " + std::to_string(i - 1) + "\n";
    WriteFile(path, text);
    text.clear();
    text.shrink_to_fit();
    const std::int64_t measure = SWCLoadBytes(nodes, comments, comments);
    testsupport::BudgetScope restore;
    const struct {
        const char *Name;
        std::int64_t Budget;
        bool Loads;
    } cases[] = {{"at the budget", measure, true}, {"one byte beyond", measure - 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        SetStackMemoryBudget(c.Budget);
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
            [&] {
                TreeHandler tree;
                const bool loaded = tree.LoadSWC(path, true) == 1;
                if (loaded != c.Loads)
                    std::fprintf(stderr, "%s\n", tree.LastSWCError().Text().c_str());
                if (c.Loads)
                    return loaded && tree.NodeCount() == nodes && tree.HeaderLines->Count() == comments;
                return !loaded && tree.NodeCount() == 0 &&
                       tree.LastSWCError().Text() ==
                           path + ": the file is " +
                               SizeText(std::int64_t(std::filesystem::file_size(path))) +
                               ", and its nodes and comments would take more than the " + SizeText(c.Budget) +
                               " this machine can safely hold at once";
            },
            10, c.Loads ? long(measure) : 16L << 20));
    }
}

// What a file builds is refused where it cannot fit the budget; each budget below is the least the
// file's load must take, worked out from its structure alone (the 1 MB read buffer, a string of 32
// bytes and a heap block of at least 32 for every comment longer than 15 characters, the comments'
// text, a list of 8 bytes a node grown beside the tree's own), so a measure that leaves out any
// of them lets the file load.
TEST(SWCLoad, AFileNeedingMoreThanTheBudgetIsRefused)
{
    TempDir dir;
    const std::string node = "1 1 0 0 0 1 -1\n";
    const std::string longComments = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "#" + std::string(8999, 'c') + "\n";
        return text;
    }();
    const std::string shortComments = [] {
        std::string text;
        for (int i = 0; i < 1000000; ++i)
            text += "# sixteen chars.\n"; // 16 characters: too long for a string's own room
        return text;
    }();
    const std::string noComments;
    constexpr std::int64_t ReadBuffer = std::int64_t(1) << 20;
    const struct {
        const char *Name;
        const std::string &Comments;
        int Held; // nodes in the tree before the file is appended
        std::int64_t Budget;
    } cases[] = {
        {"the comments' text", longComments, 0, ReadBuffer + 1000 * 9000},
        {"a string and a block a comment", shortComments, 0, ReadBuffer + 1000000 * (32 + 32)},
        {"the nodes held", noComments, 500000, ReadBuffer + 500001 * 8},
    };
    testsupport::BudgetScope restore;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File("in.swc");
        WriteFile(path, c.Comments + node);
        TreeHandler tree;
        if (c.Held > 0) {
            SetStackMemoryBudget(-1);
            std::string held;
            for (int i = 1; i <= c.Held; ++i)
                held += std::to_string(i) + " 3 0 0 0 1 " + std::to_string(i - 1) + "\n";
            WriteFile(dir.File("held.swc"), held);
            ASSERT_EQ(tree.LoadSWC(dir.File("held.swc"), true), 1) << tree.LastSWCError().Text();
        }
        SetStackMemoryBudget(c.Budget);
        EXPECT_EQ(tree.LoadSWC(path, false), 0);
        EXPECT_EQ(tree.NodeCount(), c.Held);
        EXPECT_NE(tree.LastSWCError().Reason.find("would take more than the " + SizeText(c.Budget)),
                  std::string::npos)
            << tree.LastSWCError().Text();
    }
}

// Files of hostile structure take little more memory than what they build, and no long time: blank
// lines cost nothing, a file of them alone holds no node and is refused; comments cost their text
// and a string each.
TEST(SWCLoad, HostileStructuresTakeLittleMoreThanWhatTheyBuild)
{
    TempDir dir;
    const std::string node = "1 1 0 0 0 1 -1\n";
    const struct {
        const char *Name;
        std::string Repeated;
        int Times;
        std::string After;
        std::int64_t Builds; // bytes the loaded tree legitimately holds for it
    } cases[] = {
        {"blank lines alone", "\n", 16 << 20, "", 0},
        {"blank lines before a node", "\r\n", 8 << 20, node, 0},
        {"blanks and tabs", " \t \n", 4 << 20, node, 0},
        {"long comments", "#" + std::string(9990, 'c') + "\n", 2000, node, 2000 * (32 + 10000)},
        {"short comments", "#\n", 2 << 20, node, std::int64_t(2 << 20) * 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File("hostile.swc");
        {
            std::string text;
            text.reserve(c.Repeated.size() * size_t(c.Times) + c.After.size());
            for (int i = 0; i < c.Times; ++i)
                text += c.Repeated;
            WriteFile(path, text + c.After);
        }
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
            [&] {
                TreeHandler tree;
                const bool loaded = tree.LoadSWC(path, true) == 1;
                const bool expected = c.After.empty() ? !loaded && tree.LastSWCError().Text() ==
                                                                       path + ": the file holds no node"
                                                      : loaded && tree.NodeCount() == 1;
                if (!expected)
                    std::fprintf(stderr, "%s\n", tree.LastSWCError().Text().c_str());
                return expected;
            },
            20, long(2 * c.Builds + (16 << 20))));
    }
}

// A file without a node line is refused, replacing or appending: the reconstruction stays as it
// was and the user is told why.
TEST(SWCLoad, AFileWithoutANodeIsRefusedAndTheTreeStaysAsItWas)
{
    TempDir dir;
    const struct {
        const char *Name;
        const char *Content;
    } cases[] = {{"empty", ""}, {"comments only", "# a\n# b\n"}, {"blank lines", "\n \r\n\t\r"}};
    for (const auto &c : cases)
        for (bool clear : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (clear ? ", replacing" : ", appending"));
            const std::string path = dir.File("none.swc");
            WriteFile(path, c.Content);
            TreeHandler tree;
            Chain(tree, 2);
            tree.HeaderLines->Add("# mine");
            const std::string before = Describe(tree);
            EXPECT_EQ(tree.LoadSWC(path, clear), 0);
            EXPECT_EQ(Describe(tree), before);
            EXPECT_EQ(tree.LastSWCError().Text(), path + ": the file holds no node");
        }
}

// Lines are counted in 64 bits: past 2^31 lines (a file of billions of blank lines) every message
// still names the right one.
TEST(SWCLoad, LineNumbersBeyondTwoToTheThirtyFirst)
{
    struct FirstLineScope {
        FirstLineScope() { SetSWCFirstLineNumber(std::numeric_limits<std::int32_t>::max() - 1); }
        ~FirstLineScope() { SetSWCFirstLineNumber(0); }
    } first;
    TempDir dir;
    const struct {
        const char *Name;
        std::string Content;
        std::string Text; // after "<file>, line "
    } cases[] = {
        {"a parse fault", "1 1 0 0 0 1 -1\n\n2 3 x 0 0 1 1\n",
         "2147483649: the x \"x\" is not a finite number"},
        {"a line too long", "\n\n" + std::string(10000, 'c') + "\n",
         "2147483649: the line is longer than 9999 characters"},
        {"a sample used twice", "1 1 0 0 0 1 -1\n\n1 3 1 0 0 1 1\n",
         "2147483649: the sample number 1 is used twice (first on line 2147483647)"},
        {"a missing parent", "\n\n\n1 3 1 0 0 1 7\n",
         "2147483650: the parent 7 of sample 1 is not a sample of the file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File("far.swc");
        WriteFile(path, c.Content);
        TreeHandler tree;
        EXPECT_EQ(tree.LoadSWC(path, true), 0);
        EXPECT_EQ(tree.LastSWCError().Text(), path + ", line " + c.Text);
    }
}

TEST(SWCLoad, AppendingLinksTheNewNodesAmongThemselvesAndReplacesTheHeader)
{
    TempDir dir;
    const std::string path = dir.File("in.swc");
    WriteFile(path, "# appended\n1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n");
    TreeHandler tree;
    Chain(tree, 5);
    ASSERT_EQ(tree.LoadSWC(path, false), 1);
    EXPECT_EQ(tree.NodeCount(), 7);
    EXPECT_EQ(tree.LoadOffset, 5);
    EXPECT_EQ(Parents(tree), (std::vector<int>{-1, 0, 1, 2, 3, -1, 5}));
    EXPECT_EQ(tree.HeaderLines->Lines, (std::vector<AnsiString>{"# appended"}));
}

struct BadCase {
    const char *Name;
    std::string Content;
    int Line;
    std::string Reason; // a part of the reason
};

class BadFiles : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(BadFiles, AreRefusedWithFileLineAndReasonAndTheTreeStaysAsItWas)
{
    const BadCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.File("bad.swc");
    WriteFile(path, c.Content);
    for (bool clear : {true, false}) {
        TreeHandler tree;
        Build(tree, {{1, 2, 3, 4, -1, 1, 2}, {5, 6, 7, 8, 0}});
        tree.HeaderLines->Add("# mine");
        tree.LoadOffset = 42;
        const std::string before = Describe(tree);
        EXPECT_EQ(tree.LoadSWC(path, clear), 0);
        EXPECT_EQ(Describe(tree), before);
        EXPECT_EQ(tree.LoadOffset, 42);
        EXPECT_EQ(tree.Node(0)->State, 2);
        const SWCError &e = tree.LastSWCError();
        EXPECT_EQ(e.FileName, path);
        EXPECT_EQ(e.Line, c.Line);
        EXPECT_NE(e.Reason.find(c.Reason), std::string::npos) << e.Reason;
        EXPECT_EQ(e.Text(), path + ", line " + std::to_string(c.Line) + ": " + e.Reason);
    }
}

const std::string Good = "1 1 0 0 0 1 -1\n";

INSTANTIATE_TEST_SUITE_P(
    SWCLoad, BadFiles,
    ::testing::Values(
        BadCase{"TooFewValues", Good + "2 3 1 0 0 1\n", 2, "holds 6 values where an SWC data line needs 7"},
        BadCase{"NotANumber", "# c\n" + Good + "2 3 1 abc 0 1 1\n", 3,
                "the y \"abc\" is not a finite number"},
        BadCase{"NaN", "1 1 nan 0 0 1 -1\n", 1, "the x \"nan\" is not a finite number"},
        BadCase{"Infinity", "1 1 0 0 -inf 1 -1\n", 1, "the z \"-inf\" is not a finite number"},
        BadCase{"BeyondSinglePrecision", "1 1 1e39 0 0 1 -1\n", 1, "the x 1e39 is too large"},
        // Past half a step above the largest single a value rounds to infinity.
        BadCase{"RoundsToInfinity", "1 1 3.4028236e38 0 0 1 -1\n", 1, "the x 3.4028236e38 is too large"},
        BadCase{"HugeExponent", "1 1 0 1e999 0 1 -1\n", 1, "the y 1e999 is too large"},
        BadCase{"FractionalSample", "1.5 1 0 0 0 1 -1\n", 1, "the sample number 1.5 is not a whole number"},
        BadCase{"TypeOutOfRange", "1 99999999999 0 0 0 1 -1\n", 1, "the type 99999999999 is out of range"},
        BadCase{"NegativeSample", "-4 1 0 0 0 1 -1\n", 1, "the sample number -4 is negative"},
        BadCase{"SampleMinusOne", Good + "-1 3 1 0 0 1 1\n", 2, "the sample number -1 is negative"},
        BadCase{"DoubleSign", "1 1 +-1 0 0 1 -1\n", 1, "the x \"+-1\" is not a finite number"},
        BadCase{"ControlCharacter", std::string("1 1 0\x01 0 0 1 -1\n"), 1,
                "the x \"0?\" is not a finite number"},
        BadCase{"DuplicateSample", Good + "\n1 3 1 0 0 1 1\n", 3,
                "the sample number 1 is used twice (first on line 1)"},
        BadCase{"DuplicateSparseSample", "7 1 0 0 0 1 -1\n2000000000 3 1 0 0 1 7\n7 3 2 0 0 1 7\n", 3,
                "the sample number 7 is used twice (first on line 1)"},
        BadCase{"MissingParent", Good + "2 3 1 0 0 1 7\n", 2,
                "the parent 7 of sample 2 is not a sample of the file"},
        BadCase{"SelfParent", "1 1 0 0 0 1 1\n", 1, "the sample 1 is its own parent"},
        BadCase{"Cycle", Good + "2 3 1 0 0 1 3\n3 3 2 0 0 1 2\n", 2, "the parents form a cycle"},
        BadCase{"LineTooLong", "1 1 0 0 0 1 -1" + std::string(9990, ' ') + "\n", 1,
                "longer than 9999 characters"},
        BadCase{"LongValueTooLarge", "1 1 " + std::string(60, '1') + " 0 0 1 -1\n", 1,
                "the x " + std::string(37, '1') + "... is too large"},
        BadCase{"CarriageReturnLineEnds", "1 1 0 0 0 1 -1\r2 3 1 0 0 1 1\r\r3 3 0 0 0 1 9\r", 4,
                "the parent 9"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(SWCLoad, AMissingFileIsRefusedWithoutALine)
{
    TempDir dir;
    TreeHandler tree;
    Chain(tree, 2);
    EXPECT_EQ(tree.LoadSWC(dir.File("nothing.swc"), true), 0);
    EXPECT_EQ(tree.NodeCount(), 2);
    EXPECT_EQ(tree.LastSWCError().Text(), dir.File("nothing.swc") + ": the file does not exist");
    EXPECT_EQ(tree.LoadSWC(dir.Path(), true), 0); // a folder is no file either
    EXPECT_EQ(tree.LastSWCError().Text(), dir.Path() + ": it is a folder");
    // A FIFO is refused at once, not waited on for a writer.
    ASSERT_EQ(::mkfifo(dir.File("pipe.swc").c_str(), 0600), 0);
    EXPECT_EQ(tree.LoadSWC(dir.File("pipe.swc"), true), 0);
    EXPECT_EQ(tree.LastSWCError().Text(), dir.File("pipe.swc") + ": it is not a regular file");
    EXPECT_EQ(tree.NodeCount(), 2);
}

TEST(SWCLoad, TheLineParserAndItsHelpers)
{
    TreeHandler tree;
    TreeOverlay node;
    SWCLineNumbers numbers;
    AnsiString reason;
    EXPECT_TRUE(tree.ParseSWCLine("5 3 1,5 2,25 0 0,5 -1", &node, &numbers, &reason));
    EXPECT_EQ(numbers.Sample, 5);
    EXPECT_EQ(numbers.Parent, -1);
    EXPECT_EQ(node.X(), 1.5f);
    EXPECT_EQ(node.Y(), 2.25f);
    EXPECT_EQ(node.Radius(), 0.5f);
    EXPECT_FALSE(tree.ParseSWCLine("5 3 1", &node, nullptr, &reason));
    EXPECT_FALSE(tree.ParseSWCLine(std::string(10000, '1').c_str(), &node));

    TStringList lines;
    lines.SetText("# a\n\n  # b\n 1 1 0 0 0 1 -1\n\x1A\n");
    const bool data[] = {false, false, false, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tree.IsSWCDataLine(&lines, i), data[i]) << i;
    EXPECT_FALSE(tree.IsSWCDataLine(&lines, 9));
    tree.ReadSWCHeader(&lines);
    EXPECT_EQ(tree.HeaderLines->Lines, (std::vector<AnsiString>{"# a", "# b"}));
}

// The number of data lines of a file as a reader that accepts it must count them.
int DataLines(const std::string &text)
{
    TStringList lines;
    lines.SetText(text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    TreeHandler t;
    int n = 0;
    for (int i = 0; i < lines.Count(); ++i)
        n += t.IsSWCDataLine(&lines, i);
    return n;
}

TEST(SWCLoad, FilesFromOtherToolsLoadOrAreRefusedCleanly)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testsupport::TestDataDir()) / "swc";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".swc")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 20u);
    std::map<std::string, std::string> refused;
    for (const fs::path &file : files) {
        TreeHandler tree;
        Chain(tree, 3);
        const std::string before = Describe(tree);
        if (tree.LoadSWC(file.string(), true) == 1) {
            EXPECT_EQ(tree.NodeCount(), DataLines(ReadFile(file.string()))) << file;
            EXPECT_TRUE(tree.SortParentFirst());
            for (int i = 0; i < tree.NodeCount(); ++i) {
                if (tree.Node(i)->Parent) {
                    ASSERT_LT(tree.IndexOf(tree.Node(i)->Parent), i) << file;
                }
            }
        } else {
            EXPECT_EQ(Describe(tree), before) << file;
            const SWCError &e = tree.LastSWCError();
            EXPECT_GT(e.Line, 0) << file;
            EXPECT_FALSE(e.Reason.empty());
            EXPECT_EQ(e.Text().rfind(file.string() + ", line ", 0), 0u) << e.Text();
            refused[file.filename().string()] = e.Reason;
        }
    }
    // The malformed ones among them, each for its own fault.
    EXPECT_EQ(refused["repeated_id.swc"], "the sample number 4 is used twice (first on line 5)");
    EXPECT_EQ(refused["Neuron_missing_ids.swc"], "the parent 7 of sample 8 is not a sample of the file");
    EXPECT_NE(refused["Neuron_missing_parents.swc"].find("is not a sample of the file"), std::string::npos);
    for (const char *good :
         {"Neuron.swc", "simple.swc", "simple_reversed.swc", "ordering_sample_disordered.swc",
          "custom_type.swc", "undefined_type.swc", "Neuron_zero_radius.swc"})
        EXPECT_EQ(refused.count(good), 0u) << good << ": " << refused[good];
    for (const auto &[name, reason] : refused)
        std::printf("refused %s: %s\n", name.c_str(), reason.c_str());
}

// ---------------------------------------------------------------------------------------------
// Edit history

const std::vector<AnsiString> FixedSections = {
    "#======== Edit History ========",
    "# Coordinate format {X,Y,Z;R} ",
    "#",
    "#-------- Deleted Nodes -------",
    "#",
    "#--------- New Nodes --------",
    "#",
    "#---- Connectivity Changes ----",
    "#",
    "#---- Position/Radius Edits ----",
};

// A chain A(0,0,0) - B(1,0,0) - C(2,0,0), all radius 1, with its reference copy.
struct EditFixture {
    TreeHandler Tree, Reference;
    EditFixture()
    {
        Chain(Tree, 3);
        Tree.RecordOriginalIndices();
        Reference.CopyFrom(&Tree);
    }
    std::vector<AnsiString> History()
    {
        Tree.HeaderLines->Clear();
        Tree.AddEditHistory(&Reference);
        return Tree.HeaderLines->Lines;
    }
};

std::vector<AnsiString> WithSections(std::vector<AnsiString> deleted, std::vector<AnsiString> added,
                                     std::vector<AnsiString> links, std::vector<AnsiString> edits)
{
    std::vector<AnsiString> out(FixedSections.begin(), FixedSections.begin() + 4);
    out.insert(out.end(), deleted.begin(), deleted.end());
    out.insert(out.end(), FixedSections.begin() + 4, FixedSections.begin() + 6);
    out.insert(out.end(), added.begin(), added.end());
    out.insert(out.end(), FixedSections.begin() + 6, FixedSections.begin() + 8);
    out.insert(out.end(), links.begin(), links.end());
    out.insert(out.end(), FixedSections.begin() + 8, FixedSections.end());
    out.insert(out.end(), edits.begin(), edits.end());
    return out;
}

TEST(EditHistory, AnUnchangedTreeGivesTheFixedSectionLinesOnly)
{
    EditFixture f;
    EXPECT_EQ(f.History(), FixedSections);
}

struct MoveCase {
    float DX, DY, DZ, DR;
    const char *Entry; // null: not reported
};

TEST(EditHistory, PositionAndRadiusEdits)
{
    const MoveCase cases[] = {
        {0.000001f, 0, 0, 0, nullptr},
        {0.001f, 0, 0.001f, 0, "#      3D position edited to {1.001,0,0.001;1}"},
        {0, 0, 0, 0.5f, "#      Radius edited to {1,0,0;1.5}"},
        {0, 2, 0, 0, "#      XY edited to {1,2,0;1}"},
        {0, 0, 3, 0, "#      Z edited to {1,0,3;1}"},
        {0, 1, 0, 1, "#      Position and radius edited to {1,1,0;2}"},
    };
    for (const MoveCase &c : cases) {
        EditFixture f;
        TreeOverlay *b = f.Tree.Node(1);
        b->X() += c.DX;
        b->Y() += c.DY;
        b->Z() += c.DZ;
        b->Radius() += c.DR;
        std::vector<AnsiString> edits;
        if (c.Entry)
            edits = {"# {1,0,0;1} (parent {0,0,0;1})", c.Entry};
        EXPECT_EQ(f.History(), WithSections({}, {}, {}, edits)) << (c.Entry ? c.Entry : "none");
    }
}

TEST(EditHistory, DeletedNewAndRelinkedNodes)
{
    EditFixture f;
    TreeHandler &t = f.Tree;
    TreeOverlay *a = t.Node(0), *b = t.Node(1);
    t.DeleteNode(t.Node(2), false);
    TreeOverlay *d = t.AddNode(5, 5, 0, 1, nullptr);
    b->Parent = nullptr;
    a->Parent = d;
    EXPECT_EQ(f.History(), WithSections({"# {2,0,0;1} (parent {1,0,0;1})"}, {"# {5,5,0;1} (no parent)"},
                                        {"# {0,0,0;1} (no parent)", "#      Was orphan in original file",
                                         "#      Now child of new node {5,5,0;1} (no parent)",
                                         "# {1,0,0;1} (parent {0,0,0;1})", "#      Node has become orphaned",
                                         "#      Original parent was {0,0,0;1} (no parent)"},
                                        {}));
}

TEST(EditHistory, ParentChanges)
{
    EditFixture f;
    TreeHandler &t = f.Tree;
    t.Node(2)->Parent = t.Node(0);
    EXPECT_EQ(f.History(), WithSections({}, {},
                                        {"# {2,0,0;1} (parent {1,0,0;1})",
                                         "#      Parent was {1,0,0;1} (parent {0,0,0;1})",
                                         "#      Parent is now pre-existing node {0,0,0;1} (no parent)"},
                                        {}));
    TreeOverlay *d = t.AddNode(7, 0, 0, 1, nullptr);
    t.Node(2)->Parent = d;
    EXPECT_EQ(f.History(), WithSections({}, {"# {7,0,0;1} (no parent)"},
                                        {"# {2,0,0;1} (parent {1,0,0;1})",
                                         "#      Parent was {1,0,0;1} (parent {0,0,0;1})",
                                         "#      Parent is now new node {7,0,0;1} (no parent)"},
                                        {}));
}

TEST(EditHistory, AReferenceIndexBeyondTheReferenceCountsAsNew)
{
    EditFixture f;
    f.Tree.Node(2)->ReferenceIndex = 3;
    f.Tree.Node(1)->ReferenceIndex = 1000000;
    f.Tree.Node(2)->X() = 9;
    std::vector<AnsiString> h = f.History();
    EXPECT_EQ(h, WithSections({"# {1,0,0;1} (parent {0,0,0;1})", "# {2,0,0;1} (parent {1,0,0;1})"},
                              {"# {1,0,0;1} (parent {0,0,0;1})", "# {9,0,0;1} (parent {1,0,0;1})"}, {}, {}));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Files the program writes load back to the same tree

// The SWC reader's way: a double, narrowed.
float ReadBack(const std::string &text)
{
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    return float(d);
}

TEST(SWCNumbers, DataLinesKeepEverySingle)
{
    const NumberCase cases[] = {
        {12.5f, "12.5"},
        {123460, "1.2346E5"},
        {123456, "1.23456E5"},
        {11000.123f, "11000.123"},
        {-4000.7f, "-4000.7"},
        {19999.5f, "19999.5"},
        {1.0f / 3, "0.33333334"},
        {0.1f, "0.1"},
        {0.00001234f, "1.234E-5"},
        {1.2345678e-5f, "1.2345678E-5"},
        {16777216, "1.6777216E7"},
        {0, "0"},
        // Powers of two, whose lower neighbour lies twice as close: the shortest digits that read
        // back are not the correctly rounded ones of that length.
        {std::ldexp(1.0f, -96), "1.2621775E-29"},
        {std::ldexp(1.0f, 87), "1.5474251E26"},
        {std::ldexp(1.0f, 89), "6.1897002E26"},
        {std::ldexp(1.0f, 90), "1.2379401E27"},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(FormatSWCValue(c.Value), c.Text) << c.Value;

    std::mt19937 rng(777);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 100000; ++i) {
        std::uint32_t b = bits(rng);
        float v;
        std::memcpy(&v, &b, sizeof v);
        if (!std::isfinite(v) || std::fabs(v) < FLT_MIN)
            continue;
        const std::string text = FormatSWCValue(v), five = FormatSWCNumber(v);
        ASSERT_EQ(ReadBack(text), v) << text;
        // Unchanged where five digits already do; never longer than a single needs.
        if (ReadBack(five) == v)
            ASSERT_EQ(text, five);
        ASSERT_LE(text.size(), 15u) << text;
    }
}

// A data line's number by its definition, from the exact conversions of the standard library
// alone: five digits where they read back as the single, else the fewest correctly rounded digits
// that do. That is the shortest form wherever the single's neighbours lie equally far on both
// sides, unless two equally close digits of 6 and more both read back.
std::string DefinedValue(float v)
{
    const std::string five = ReferenceNumber(v);
    if (ReadBack(five) == v)
        return five;
    for (int digits = 6; digits <= 9; ++digits) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(double(v)), std::chars_format::scientific,
                               digits - 1);
        char *e = std::find(buf, r.ptr, 'e');
        std::string mantissa(buf, size_t(e - buf));
        mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
        const std::string text =
            GeneralLayout(v < 0, mantissa, std::atoi(std::string(e + 1, size_t(r.ptr - e - 1)).c_str()));
        if (ReadBack(text) == v)
            return text;
    }
    return "no form reads back";
}

TEST(SWCNumbers, DataLineValuesAgreeWithTheirDefinition)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Halves of the fifth digit and of later ones, carries into a new first digit, the exponents
    // where the layout changes, the ends of the range, and values that five digits do not keep.
    const float edges[] = {1234.25f,     99999.5f,    12344.5f,       123.125f,
                           1.03125f,     0.5f,        1234.125f,      4096.0625f,
                           12345.125f,   0.0078125f,  9.99995f,       0.999995f,
                           999.995f,     99999.99f,   9999.95f,       99999.0f,
                           100000.0f,    100001.0f,   0.0001f,        0.00009999f,
                           0.000099995f, 1e-5f,       1.00001e-5f,    12345.678f,
                           123456.78f,   FLT_MIN,     1.5f * FLT_MIN, tiny,
                           3 * tiny,     FLT_MIN / 3, FLT_MAX,        std::nextafter(FLT_MAX, 0.0f),
                           11000.123f,   1.0f / 3,    16777216.0f,    16777215.0f,
                           0.1f,         3.1415927f,  1e10f,          1e-10f,
                           1e20f,        1e-30f,      1024.0f,        0.0009765625f,
                           0.0f};
    for (float v : edges)
        for (float s : {v, -v})
            EXPECT_EQ(FormatSWCValue(s), DefinedValue(s)) << s;

    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> mantissa(10000, 99999), shift(-12, 12), eighths(1, 1 << 24);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        // On and next to a half of the fifth digit; a multiple of 1/8 (halves of later digits).
        const float tie = float((mantissa(rng) + 0.5) * std::pow(10.0, shift(rng)));
        const float eighth = float(eighths(rng)) / 8;
        std::uint32_t b = bits(rng);
        float any;
        std::memcpy(&any, &b, sizeof any);
        for (float v : {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1e30f), eighth, any}) {
            std::uint32_t vb;
            std::memcpy(&vb, &v, sizeof vb);
            // The definition's shortest digits differ from the fewest correctly rounded ones only
            // where the neighbours lie unequally far (a power of two).
            if (std::isfinite(v) && (vb & 0x7FFFFF) != 0)
                ASSERT_EQ(FormatSWCValue(v), DefinedValue(v)) << v;
        }
    }
}

// A random tree of values across the magnitudes users meet, from sub-micron radii to atlas
// coordinates.
void RandomTree(TreeHandler &tree, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> count(1, 60), type(0, 12);
    std::uniform_real_distribution<float> atlas(-20000, 20000), small(-1, 1), exponent(-6, 6);
    auto value = [&] {
        switch (rng() % 3) {
        case 0:
            return atlas(rng);
        case 1:
            return small(rng);
        default:
            return std::pow(10.0f, exponent(rng)) * (rng() % 2 ? 1 : -1);
        }
    };
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        TreeOverlay *parent = i > 0 && rng() % 5 != 0 ? tree.Node(int(rng() % unsigned(i))) : nullptr;
        tree.AddNode(value(), value(), value(), std::fabs(value()), parent)->Type = type(rng);
    }
}

TEST(SWCSave, RandomEditsAndTransformsSaveAndLoadBackToTheSameTree)
{
    TempDir dir;
    const std::string path = dir.File("tree.swc");
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<float> factor(-3, 3), offset(-5000, 5000);
    std::uniform_real_distribution<float> hugeExponent(30, 45);
    for (int round = 0; round < 150; ++round) {
        TreeHandler tree;
        RandomTree(tree, rng);
        for (int op = 0, ops = int(rng() % 8); op < ops; ++op) {
            const int k = int(rng() % 9);
            if (k < 4) {
                // Factors up to beyond a single's range: those must be refused, not stored.
                const float f = rng() % 4 == 0 ? std::pow(10.0f, hugeExponent(rng)) : factor(rng);
                const float o = offset(rng);
                const bool expected = tree.ScaleKeepsFinite(k, f, o);
                bool done = k == 0   ? tree.ScaleX(f, o)
                            : k == 1 ? tree.ScaleY(f, o)
                            : k == 2 ? tree.ScaleZ(f, o)
                                     : tree.ScaleRadius(f, o);
                ASSERT_EQ(done, expected);
            } else if (k == 4) {
                tree.FlipVertically();
                tree.RotateZ90();
            } else if (k == 5) {
                tree.RotateX90();
                tree.FlipHorizontally();
            } else if (k == 6 && tree.NodeCount() > 1) {
                tree.DeleteNode(tree.Node(int(rng() % unsigned(tree.NodeCount()))), rng() % 2 == 0);
            } else if (k == 7) {
                tree.SubdivideSegment(tree.Node(int(rng() % unsigned(tree.NodeCount()))), 2 + int(rng() % 3));
            } else {
                tree.ScaleRadius(-1, 0); // negative radii, as the scaling dialog allows
            }
        }
        for (int i = 0; i < tree.NodeCount(); ++i)
            for (float v : {tree.Node(i)->X(), tree.Node(i)->Y(), tree.Node(i)->Z(), tree.Node(i)->Radius()})
                ASSERT_TRUE(std::isfinite(v));
        ASSERT_EQ(tree.SaveSWC(path, false), 1) << tree.LastSWCError().Text();
        TreeHandler loaded;
        ASSERT_EQ(loaded.LoadSWC(path, true), 1) << loaded.LastSWCError().Text();
        ASSERT_EQ(loaded.NodeCount(), tree.NodeCount());
        for (int i = 0; i < tree.NodeCount(); ++i) {
            TreeOverlay *a = tree.Node(i), *b = loaded.Node(i);
            ASSERT_EQ(a->Type, b->Type);
            ASSERT_EQ(a->Parent ? tree.IndexOf(a->Parent) : -1, b->Parent ? loaded.IndexOf(b->Parent) : -1);
            ASSERT_EQ(a->X(), b->X()) << round;
            ASSERT_EQ(a->Y(), b->Y()) << round;
            ASSERT_EQ(a->Z(), b->Z()) << round;
            ASSERT_EQ(a->Radius(), b->Radius()) << round;
        }
    }
}

TEST(SWCSave, TheLargestSingleSavesAndLoadsBack)
{
    TempDir dir;
    WriteFile(dir.File("in.swc"), "1 1 3.4028234e38 0 0 1 -1\n2 3 0 -3.4028234e38 0 1 1\n");
    TreeHandler tree;
    ASSERT_EQ(tree.LoadSWC(dir.File("in.swc"), true), 1) << tree.LastSWCError().Text();
    ASSERT_EQ(tree.SaveSWC(dir.File("out.swc"), false), 1) << tree.LastSWCError().Text();
    EXPECT_NE(
        ReadFile(dir.File("out.swc")).find("1 1 3.4028235E38 0 0 1 -1\r\n2 3 0 -3.4028235E38 0 1 1\r\n"),
        std::string::npos);
    TreeHandler again;
    ASSERT_EQ(again.LoadSWC(dir.File("out.swc"), true), 1) << again.LastSWCError().Text();
    ASSERT_EQ(again.NodeCount(), 2);
    EXPECT_EQ(again.Node(0)->X(), FLT_MAX);
    EXPECT_EQ(again.Node(1)->Y(), -FLT_MAX);
}

TEST(SWCSave, ANonFiniteValueIsRefusedAndTheOldFileKept)
{
    TempDir dir;
    const std::string path = dir.File("tree.swc");
    WriteFile(path, "old");
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        TreeHandler tree;
        Chain(tree, 3);
        tree.Node(1)->Radius() = bad;
        EXPECT_EQ(tree.SaveSWC(path, true), 0);
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(tree.HeaderLines->Lines, DefaultHeader);
        EXPECT_EQ(tree.LastSWCError().Reason,
                  "node 2 holds the value " + FormatSWCNumber(bad) + ", which an SWC file cannot hold");
        // The writing stopped there, and its temporary file is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    }
}

TEST(TreeTransforms, ScalingRefusesNonFiniteFactorsAndResults)
{
    TreeHandler tree;
    Build(tree, {{1e38f, 2, 3, 1, -1}, {-1e38f, 4, 5, 2, 0}});
    const std::string before = Describe(tree);
    EXPECT_FALSE(tree.ScaleX(10, 0));    // 1e39 overflows
    EXPECT_FALSE(tree.ScaleX(1, 3e38f)); // so does 1e38 + 3e38
    EXPECT_FALSE(tree.ScaleY(std::nanf(""), 0));
    EXPECT_FALSE(tree.ScaleRadius(1, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(Describe(tree), before);
    EXPECT_TRUE(tree.ScaleRadius(-2, 0));
    EXPECT_EQ(tree.Node(1)->Radius(), -4.0f);
    // Subdividing between far ends of a single's range stays finite.
    tree.SubdivideSegment(tree.Node(1), 2);
    EXPECT_EQ(tree.Node(2)->X(), 0.0f);
}
