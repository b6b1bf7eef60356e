// The statistical-testing window: p-values of the six tests through "Run Test", checked against
// the distributions computed here independently; refusals; groups, statistics and samples.
#include "analysis/ui/Slscope.h"
#include "analysis/ui/Stattest.h"
#include "platform/Dialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

#include "analysis/ui/Samplememo.h"
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using testsupport::RecordingMessages;

namespace
{
// Student's t distribution function by Simpson's rule over its density from 0 to t.
long double TCdf(long double t, long double nu)
{
    const int n = 200000;
    long double c = std::exp(std::lgamma((nu + 1) / 2) - std::lgamma(nu / 2)) / std::sqrt(nu * M_PI);
    auto f = [&](long double x) { return c * std::pow(1 + x * x / nu, -(nu + 1) / 2); };
    long double h = t / n, sum = f(0) + f(t);
    for (int i = 1; i < n; ++i)
        sum += f(i * h) * (i % 2 ? 4 : 2);
    return 0.5L + sum * h / 3;
}

struct Expected {
    double both, left, right;
};

// The p-values of a statistic with distribution function value F.
Expected FromCdf(long double F)
{
    return {static_cast<double>(2 * std::min(F, 1 - F)), static_cast<double>(F), static_cast<double>(1 - F)};
}

double Mean(const std::vector<float> &v)
{
    double s = 0;
    for (float x : v)
        s += x;
    return s / static_cast<double>(v.size());
}

double Var(const std::vector<float> &v)
{
    double m = Mean(v), s = 0;
    for (float x : v)
        s += (x - m) * (x - m);
    return s / static_cast<double>(v.size() - 1);
}

class StatWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.SetDefaults();
        form.SetOptions(&options);
        form.FillStatistics();
        form.cboStat->setCurrentIndex(0);
        form.ValuePrompt = [this](AnsiString &text) {
            text = typed;
            return !typed.empty();
        };
    }

    // Runs the named test on the samples through "Run Test"; the values of its message.
    Expected Run(const char *test, std::vector<float> x, std::vector<float> y, const char *value = "")
    {
        form.cboTest->setCurrentText(test);
        form.SampleOne = std::move(x);
        form.SampleTwo = std::move(y);
        typed = value;
        messages.Texts.clear();
        form.Button1->click();
        EXPECT_EQ(messages.Texts.size(), 1u);
        Expected got{-1, -1, -1};
        if (messages.Texts.empty())
            return got;
        const std::string &m = messages.Texts[0];
        EXPECT_EQ(m.rfind("p-values for statistical testing:\n\nTwo Tailed: ", 0), 0u) << m;
        auto value_after = [&](const char *label) {
            std::size_t p = m.find(label);
            return p == std::string::npos ? -1.0 : std::strtod(m.c_str() + p + std::strlen(label), nullptr);
        };
        got = {value_after("Two Tailed: "), value_after("Left Tailed: "), value_after("Right Tailed: ")};
        return got;
    }

    RecordingMessages messages;
    OptionData options;
    TfrmStatTest form;
    std::string typed;
};

void ExpectP(const Expected &got, const Expected &want, const char *what)
{
    EXPECT_NEAR(got.both, want.both, 1e-12) << what;
    EXPECT_NEAR(got.left, want.left, 1e-12) << what;
    EXPECT_NEAR(got.right, want.right, 1e-12) << what;
}
} // namespace

TEST_F(StatWindow, PValuesOfTheWorkedSamples)
{
    const std::vector<float> x = {1, 2, 3, 4, 5}, y = {2, 3, 4, 5, 6, 7};
    const double se1 = std::sqrt(Var(x) / 5);
    for (const char *value : {"3", "2", "2.1"}) {
        float mean = std::strtof(value, nullptr); // the typed value is single precision
        ExpectP(Run("One Sample t-Test", x, {}, value), FromCdf(TCdf((Mean(x) - mean) / se1, 4)), value);
    }
    ExpectP(Run("One Sample t-Test", x, {}, "3"), {1, 0.5, 0.5}, "t = 0");

    double pooled = (4 * Var(x) + 5 * Var(y)) / 9;
    ExpectP(Run("Two Sample Pooled t-Test", x, y),
            FromCdf(TCdf((Mean(x) - Mean(y)) / std::sqrt(pooled * (1.0 / 5 + 1.0 / 6)), 9)), "pooled");

    double a = Var(x) / 5, b = Var(y) / 6;
    double welchDf = (a + b) * (a + b) / (a * a / 4 + b * b / 5);
    ExpectP(Run("Two Sample Unpooled t-Test", x, y),
            FromCdf(TCdf((Mean(x) - Mean(y)) / std::sqrt(a + b), welchDf)), "unpooled");

    // F(4, 5) at f: I_z(2, 5/2) with z = 4f / (4f + 5), and I_z(2, b) = 1 - (1 - z)^b (1 + b z).
    // Its two-tailed value is the mass outside [f, 1/f] for the smaller ratio f.
    auto fcdf = [](double f) {
        double z = 4 * f / (4 * f + 5);
        return 1 - std::pow(1 - z, 2.5) * (1 + 2.5 * z);
    };
    double f = Var(x) / Var(y);
    Expected fp = FromCdf(fcdf(f));
    fp.both = 1 - (fcdf(1 / f) - fcdf(f));
    ExpectP(Run("Two Sample F-test", x, y), fp, "F");

    // Chi-square with 4 degrees of freedom at 4 (1..5 against variance 2.5): 1 - e^-2 (1 + 2).
    ExpectP(Run("One Sample Chi-Square test", x, {}, "2.5"), FromCdf(1 - 3 * std::exp(-2.0L)), "chi-square");
}

// n values k * a mod Mod + Offset (k = 0 .. n-1): distinct while n <= Mod, and exact in floats, so
// the reference script builds the very same samples.
std::vector<float> Spread(int n, int a, int Mod, float Offset)
{
    std::vector<float> v;
    for (int k = 0; k < n; ++k)
        v.push_back(float(k * a % Mod) + Offset);
    return v;
}

std::vector<float> Steps(int n, float First, float Step)
{
    std::vector<float> v;
    for (int k = 0; k < n; ++k)
        v.push_back(First + Step * float(k));
    return v;
}

// Each reference was computed outside the program, in Python with exact integers and fractions:
// "enumeration" splits the pooled values into the two groups in every possible way and counts;
// "q-binomial" takes the number of splits with each U from the coefficients of the Gaussian
// binomial [n+m choose n]_q; "normal" is the tie-corrected normal approximation with continuity
// correction 0.5 (variance n m / 12 ((N + 1) - sum(t^3 - t) / (N (N - 1))), math.erfc). The exact
// distribution applies without ties up to n m = 2500, the normal approximation beyond.
TEST_F(StatWindow, MannWhitneyPValuesAgreeWithIndependentReferences)
{
    struct Case {
        const char *what;
        std::vector<float> x, y;
        Expected p;
    };
    const Case cases[] = {
        {"5 vs 5, overlapping; enumeration of C(10,5)",
         {1.5f, 3.25f, 4, 7.75f, 9},
         {2, 5.5f, 6, 8.25f, 10.5f},
         {0.5476190476190477, 0.27380952380952384, 0.7896825396825397}},
        {"5 vs 6, group one above; enumeration of C(11,5): 1/462",
         {10, 11, 12, 13, 14},
         {1, 2, 3, 4, 5, 6},
         {0.004329004329004329, 1, 0.0021645021645021645}},
        // A large tail (ALGLIB showed 0.25 for every tail above 0.25).
        {"10 vs 12; enumeration of C(22,10)",
         {3.1f, 4.7f, 5.2f, 6.8f, 7.3f, 8.9f, 9.4f, 10.6f, 11.5f, 12.2f},
         {1.2f, 2.5f, 2.9f, 3.6f, 4.1f, 5.9f, 6.3f, 7.7f, 8.1f, 9.9f, 10.2f, 13.4f},
         {0.25430297256922646, 0.8861850224079326, 0.12715148628461323}},
        // A very small p (ALGLIB showed 0.0002 / 0.0001 / 0.25).
        {"12 vs 12, group one below; 1 of C(24,12) splits",
         Steps(12, 1, 0.5f),
         Steps(12, 20, 0.75f),
         {7.39602301050679e-07, 3.698011505253395e-07, 1}},
        {"50 vs 50, the largest exact case; q-binomial [100 choose 50]",
         Spread(50, 17, 97, 0.5f),
         Spread(50, 29, 101, 23.25f),
         {0.00040556872350692416, 0.00020278436175346208, 0.9998027358486311}},
        {"50 vs 51, the smallest normal case without ties; normal (exact: 0.000413 / 0.000206)",
         Spread(50, 17, 97, 0.5f),
         Spread(51, 29, 101, 23.25f),
         {0.0004993916373372987, 0.00024969581866864934, 0.9997565620533484}},
        {"60 vs 60, apart; normal",
         Steps(60, 0, 1),
         Steps(60, 100, 1),
         {3.556570974984777e-21, 1.7782854874923884e-21, 1}},
        {"5 vs 6 with ties; normal",
         {1, 2, 2, 3, 5},
         {2, 3, 4, 4, 6, 7},
         {0.13862587987892772, 0.06931293993946386, 0.9521476244125593}},
        // Equal samples: every value tied once across the groups (ALGLIB showed 0.5 / 0.25 / 0.25).
        {"equal samples; normal",
         {1.5f, 2, 3, 4, 5.25f, 7},
         {1.5f, 2, 3, 4, 5.25f, 7},
         {1, 0.532246162773191, 0.532246162773191}},
        {"every value the same: U cannot differ", {4, 4, 4, 4, 4}, {4, 4, 4, 4, 4, 4}, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        const Expected got = Run("Mann-Whitney U-test", c.x, c.y);
        auto near = [](double got, double want) { return std::fabs(got - want) <= 1e-12 * want + 1e-300; };
        EXPECT_TRUE(near(got.both, c.p.both)) << c.what << ": two-tailed " << got.both;
        EXPECT_TRUE(near(got.left, c.p.left)) << c.what << ": left " << got.left;
        EXPECT_TRUE(near(got.right, c.p.right)) << c.what << ": right " << got.right;
    }
}

// Two values in a group: F(1, d) references from the closed forms of Student's t, F(1, 1) =
// (2/pi) atan(sqrt f) and F(1, 4) = 2 T4(sqrt f) - 1 with T4(t) = 1/2 + t (t^2 + 6) / (2 (t^2 +
// 4)^1.5) (checked by Simpson's rule), in Python; tails as ALGLIB's ftest defines them.
TEST_F(StatWindow, FTestWithTwoValuesInAGroup)
{
    struct Case {
        std::vector<float> x, y;
        Expected p;
    };
    const Case cases[] = {
        {{1, 2}, {1, 2.5f}, {0.7486681672439952, 0.3743340836219976, 0.6256659163780024}},
        {{1, 2.5f}, {1, 2}, {0.7486681672439952, 0.6256659163780024, 0.3743340836219976}},
        {{3, 4}, {1, 2, 4, 7, 11}, {0.13429156876359816, 0.12974051423706756, 0.8702594857629324}},
        {{1, 2, 4, 7, 11}, {3, 4}, {0.13429156876359816, 0.8702594857629324, 0.12974051423706756}},
    };
    for (const Case &c : cases)
        ExpectP(Run("Two Sample F-test", c.x, c.y), c.p, "F with 2 values");
}

TEST_F(StatWindow, RefusalsInsteadOfCrashesOrResultsOfNothing)
{
    const std::vector<float> x = {1, 2, 3, 4, 5};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const char *nanOne = "Group One holds a value that is not a number (NaN): the test cannot be computed";
    const char *nanTwo = "Group Two holds a value that is not a number (NaN): the test cannot be computed";
    const char *nanBoth =
        "Group One and Group Two hold values that are not a number (NaN): the test cannot be computed";
    const float inf = std::numeric_limits<float>::infinity();
    const char *infOne = "Group One holds a value that is not finite (infinity): the test cannot be computed";
    const char *infTwo = "Group Two holds a value that is not finite (infinity): the test cannot be computed";
    const char *infBoth =
        "Group One and Group Two hold values that are not finite (infinity): the test cannot be computed";
    const char *typedNaN = "The value to compare with is not a number (NaN): the test cannot be computed";
    const char *typedInf = "The value to compare with is not finite (infinity): the test cannot be computed";
    struct Case {
        const char *test;
        std::vector<float> x, y;
        const char *typed;
        const char *message;
    };
    const Case cases[] = {
        {"One Sample Chi-Square test", x, {}, "0", "The variance to compare with must be larger than 0"},
        {"One Sample Chi-Square test", x, {}, "-2", "The variance to compare with must be larger than 0"},
        {"One Sample t-Test", x, {}, "", "Please enter a valid numerical value"}, // cancelled prompt
        {"One Sample t-Test", x, {}, "abc", "Please enter a valid numerical value"},
        {"One Sample t-Test", {}, {}, "3", "Group One needs at least 2 values for this test"},
        {"Two Sample F-test", x, {}, "", "Each group needs at least 2 values for this test"},
        {"Mann-Whitney U-test",
         x,
         {1, 2, 3, 4},
         "",
         "The Mann-Whitney U-test needs at least 5 values in each group"},
        // A constant sample, as "Number of Stems" often is, has no variance to test.
        {"Two Sample F-test",
         {1, 1, 1},
         x,
         "",
         "All values in Group One are equal (variance 0): the F-test cannot be computed"},
        {"Two Sample F-test",
         x,
         {2, 2},
         "",
         "All values in Group Two are equal (variance 0): the F-test cannot be computed"},
        {"Two Sample F-test",
         {3, 3},
         {2, 2, 2},
         "",
         "All values in Group One and in Group Two are equal (variance 0): the F-test cannot be computed"},
        {"One Sample Chi-Square test",
         {7, 7, 7, 7},
         {},
         "2.5",
         "All values in Group One are equal (variance 0): the chi-square test cannot be computed"},
        // A NaN has no order and no sum: the rank test never got past it, the others answered NaN.
        {"Mann-Whitney U-test", {1, 2, 3, 4, nan}, {5, 6, 7, 8, 9}, "", nanOne},
        {"Mann-Whitney U-test", {5, 6, 7, 8, 9}, {nan, 1, 2, 3, 4}, "", nanTwo},
        {"One Sample t-Test", {1, nan, 3}, {}, "2", nanOne},
        {"Two Sample Pooled t-Test", x, {1, 2, nan}, "", nanTwo},
        {"Two Sample Unpooled t-Test", {nan, 1, 2}, {nan, 3, 4}, "", nanBoth},
        {"One Sample Chi-Square test", {1, 2, nan}, {}, "2.5", nanOne},
        {"Two Sample F-test", {1, 2, 3}, {nan, nan}, "", nanTwo},
        // An infinity neither: the t-tests answered NaN.
        {"One Sample t-Test", {1, 2, inf}, {}, "2", infOne},
        {"Two Sample Pooled t-Test", x, {1, 2, inf}, "", infTwo},
        {"Mann-Whitney U-test", {1, 2, 3, 4, -inf}, {inf, 6, 7, 8, 9}, "", infBoth},
        {"One Sample Chi-Square test", {-inf, 1, 2}, {}, "2.5", infOne},
        {"Two Sample Unpooled t-Test", {inf, 1, nan}, {2, 3, 4}, "", nanOne}, // the NaN is named
        {"Two Sample F-test",
         {1, nan, 3},
         {1, 2, -inf},
         "",
         "Group One holds a value that is not a number (NaN) and Group Two one that is not finite "
         "(infinity): the test cannot be computed"},
        // Nor as the value to compare with (the prompt reads "nan" and "inf"): p = 0 or NaN.
        {"One Sample t-Test", x, {}, "nan", typedNaN},
        {"One Sample t-Test", x, {}, "inf", typedInf},
        {"One Sample Chi-Square test", x, {}, "inf", typedInf},
    };
    // The rank test used to loop for ever on a NaN: end the program rather than hang.
    testsupport::Watchdog watchdog(std::chrono::seconds(10), "RunTest over the refusals");
    for (const Case &c : cases) {
        form.cboTest->setCurrentText(c.test);
        form.SampleOne = c.x;
        form.SampleTwo = c.y;
        typed = c.typed;
        messages.Texts.clear();
        form.RunTest();
        EXPECT_EQ(messages.Texts, (std::vector<std::string>{c.message})) << c.test << " " << c.typed;
    }
    form.cboStat->setCurrentIndex(-1);
    messages.Texts.clear();
    form.RunTest();
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{"You must select which morphometric you want to test first..."}));
}

TEST_F(StatWindow, StatisticsListedByMode)
{
    std::vector<std::string> items;
    for (int i = 0; i < form.cboStat->count(); ++i)
        items.push_back(form.cboStat->itemText(i).toStdString());
    auto count = [&](const char *s) { return std::count(items.begin(), items.end(), s); };
    EXPECT_EQ(count("Total Area"), 1);
    EXPECT_EQ(count("Seg Length"), 0);
    auto max = std::find(items.begin(), items.end(), "Max Seg Length");
    ASSERT_NE(max, items.end());
    EXPECT_EQ(std::vector<std::string>(max, max + 4),
              (std::vector<std::string>{"Max Seg Length", "Min Seg Length", "Avg Seg Length",
                                        "StdDev Seg Length"}));
    form.radioTestMetricPop->click();
    EXPECT_EQ(form.cboStat->findText("Total Area"), -1);
    EXPECT_NE(form.cboStat->findText("Seg Length"), -1);
    EXPECT_EQ(form.cboStat->currentIndex(), -1);
    EXPECT_EQ(TfrmStatTest::StatisticProperty("StdDev Seg Length"), "Seg Length");
    EXPECT_EQ(TfrmStatTest::StatisticProperty("Avg Seg Length"), "Seg Length");
    EXPECT_EQ(TfrmStatTest::StatisticProperty("Total Area"), "Total Area");
}

// The sample holds every segment that carries the property, also those of types that the
// options' type table lacks (custom_type.swc has 4 segments of type 5; every segment of
// random_trunk_off_0_16pt.swc is of type 0 or 8).
TEST_F(StatWindow, MorphometricSamplesKeepSegmentsOfTypesMissingFromTheTypeTable)
{
    std::vector<std::string> files = {testsupport::TestDataDir() + "/swc/custom_type.swc",
                                      testsupport::TestDataDir() + "/swc/random_trunk_off_0_16pt.swc"};
    platform::SetMultiFileChooser([&](const platform::FileDialogRequest &) { return files; });
    form.cboTest->setCurrentText("Mann-Whitney U-test");
    form.radioTestMetricPop->click();
    form.cboStat->setCurrentText("Seg Length");
    form.cmdAdd1->click();
    platform::SetMultiFileChooser(nullptr);
    ASSERT_EQ(form.SampleOne.size(), 8u + 15u);
    // custom_type.swc: segments 2 to 5 of type 3, 6 to 9 of type 5.
    EXPECT_EQ(std::vector<float>(form.SampleOne.begin(), form.SampleOne.begin() + 8),
              (std::vector<float>{0, 5, 5, 6, 0, 4, 6, 5}));
}

TEST_F(StatWindow, GroupsNumberTheirFilesAndBuildSamples)
{
    testsupport::TempDir dir;
    // Segments of length 3 and 4 (the root has none); the second file has one more of 5.
    testsupport::WriteFile(dir.File("a.swc"), "1 3 0 0 0 1 -1\n2 3 0 3 0 1 1\n3 3 0 7 0 1 2\n");
    testsupport::WriteFile(dir.File("b.swc"),
                           "1 3 0 0 0 1 -1\n2 3 0 3 0 1 1\n3 3 0 7 0 1 2\n4 3 0 12 0 1 3\n");
    std::vector<std::string> files = {dir.File("a.swc"), dir.File("b.swc")};
    platform::SetMultiFileChooser([&](const platform::FileDialogRequest &) { return files; });
    form.cboTest->setCurrentText("Two Sample Pooled t-Test");
    form.radioTestMetricPop->click();
    form.cboStat->setCurrentText("Seg Length");
    form.cmdAdd1->click();
    ASSERT_EQ(form.lstG1->count(), 2);
    EXPECT_EQ(form.lstG1->item(0)->text().toStdString(), "1 - " + files[0]);
    EXPECT_EQ(form.lstG1->item(1)->text().toStdString(), "2 - " + files[1]);
    EXPECT_EQ(form.SampleOne, (std::vector<float>{3, 4, 3, 4, 5}));
    EXPECT_EQ(form.memoVals1->Text().toStdString(), "x1 = [\n3\n4\n3\n4\n5\n];");

    // Removing the second row removes the second neuron.
    form.lstG1->setCurrentRow(1);
    form.cmdRemove1->click();
    EXPECT_EQ(form.GroupOne.size(), 1u);
    EXPECT_EQ(form.GroupOne[0].dataId, 1);
    EXPECT_EQ(form.SampleOne, (std::vector<float>{3, 4}));
    // Group two alone: both scopes span group one's empty range too.
    form.cmdClear1->click();
    EXPECT_TRUE(form.GroupOne.empty());
    form.cmdAdd2->click();
    EXPECT_EQ(form.SampleTwo.size(), 5u);
    EXPECT_LE(form.Scope1->XMinimum(), 0);
    EXPECT_GE(form.Scope2->XMaximum(), 100);
    // After Clear the numbering starts at 1 again; a one-sample test greys group two out and
    // keeps its files, and its scope is emptied.
    form.cmdAdd1->click();
    EXPECT_EQ(form.lstG1->item(0)->text().toStdString(), "1 - " + files[0]);
    form.cboTest->setCurrentText("One Sample t-Test");
    EXPECT_FALSE(form.lstG2->isEnabled());
    EXPECT_EQ(form.lstG2->count(), 2);
    EXPECT_TRUE(form.SampleTwo.empty());
    EXPECT_EQ(form.Scope2->ChannelCount(), 0);
    form.cboTest->setCurrentText("Two Sample F-test");
    EXPECT_EQ(form.SampleTwo.size(), 5u);

    // Gross metrics: one value per neuron under the statistic's key.
    form.radioTestPopulation->click();
    form.cboStat->setCurrentText("Max Seg Length");
    EXPECT_EQ(form.SampleOne, (std::vector<float>{4, 5}));
    EXPECT_EQ(form.memoVals1->Text().toStdString(), "x1 = [\n4\n5\n];");

    // Removing the only row of a group empties it, whatever numbers it holds.
    form.cmdClear2->click();
    files = {dir.File("a.swc")};
    form.cmdAdd2->click();
    form.GroupTwo[0].dataId = 42;
    form.lstG2->setCurrentRow(0);
    form.cmdRemove2->click();
    EXPECT_TRUE(form.GroupTwo.empty());
    form.lstG2->setCurrentRow(-1);
    messages.Texts.clear();
    form.cmdRemove2->click();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Please select a neuron to remove"}));
    platform::SetMultiFileChooser(nullptr);
}

// A group whose values are all equal has one bin, drawn as a bar of the bin's width on an x axis
// around it, alone or beside the other group: the bar is coloured inside, the axis white beyond it.
// A property's interval of 0 (an options file may say so) bins, and draws, 1 wide.
TEST_F(StatWindow, AGroupOfEqualValuesShowsItsOneBinAsABar)
{
    const float v = 6.176f;
    const double defaultWidth = form.HistogramWidth();
    ASSERT_GT(defaultWidth, 0);
    const struct {
        const char *Test;
        bool GroupTwo;
        bool ZeroInterval;
    } rows[] = {{"One Sample t-Test", false, false},
                {"Two Sample Pooled t-Test", true, false},
                {"One Sample t-Test", false, true},
                {"Two Sample Pooled t-Test", true, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.Test << (row.ZeroInterval ? ", interval 0" : ""));
        const PropertyTableMap kept = options.PropertyTable;
        if (row.ZeroInterval)
            for (auto &property : options.PropertyTable)
                property.second.defaultInterval = 0;
        const double w = row.ZeroInterval ? 1.0 : defaultWidth;
        EXPECT_EQ(form.HistogramWidth(), w);
        form.cboTest->setCurrentText(row.Test);
        form.SampleOne = {v, v, v, v};
        form.SampleTwo.clear();
        if (row.GroupTwo)
            form.SampleTwo = {float(v - 4 * w), float(v - 3 * w), float(v - 3 * w), float(v - 2 * w)};
        form.PlotSamples();
        options.PropertyTable = kept;
        TSLScope &scope = *form.Scope1;
        EXPECT_LT(scope.XMinimum(), v - w / 2);
        EXPECT_GT(scope.XMaximum(), v + w / 2);
        EXPECT_LE(scope.YMinimum(), 0);
        EXPECT_GE(scope.YMaximum(), 1);
        constexpr int W = 400, H = 300;
        scope.Plot()->resize(W, H);
        const QImage image = scope.Render(W, H);
        QCustomPlot *plot = scope.Plot();
        auto at = [&](double x, double y) {
            return image.pixelColor(qRound(plot->xAxis->coordToPixel(x)),
                                    qRound(plot->yAxis->coordToPixel(y)));
        };
        for (double x : {v - 0.4 * w, double(v), v + 0.4 * w}) {
            const QColor inside = at(x, 0.5);
            EXPECT_TRUE(inside.lightness() < 245 && inside.red() > inside.blue())
                << "inside the bar at x " << x << ": " << inside.name().toStdString();
        }
        for (double x : {v - 0.75 * w, v + 0.75 * w})
            EXPECT_GT(at(x, 0.5).lightness(), 245) << "beside the bar at x " << x;
    }
}
