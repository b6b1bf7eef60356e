/*
 * Runs significance tests on one or two groups of loaded neurons from a Qt dialog. Adding,
 * removing or clearing files and choosing a test or a statistic lead to BuildSamples, which turns
 * the groups into SampleOne and SampleTwo, writes them out as MATLAB vectors and lets PlotSamples
 * draw their histograms. RunTest uses the samples as last built, asks for a comparison value where
 * the test needs one and passes them to ComputePValues, which turns down unusable input with a
 * message before it computes. SetOptions has to come before the form is shown or files are added,
 * because the statistics list, the loader and the queries all depend on the options.
 */
#include "analysis/ui/Stattest.h"

#include "analysis/Channeldata.h"
#include "analysis/Query.h"
#include "analysis/ui/Samplememo.h"
#include "analysis/ui/Slscope.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"

#include <libalglib/specialfunctions.h>
#include <libalglib/statistics.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

TfrmStatTest *frmStatTest = nullptr;

namespace
{
// These texts are both the entries of cboTest and the keys that cboTestChange, IsOneSampleTest and
// ComputePValues compare with, so a test has to be spelled through its constant everywhere.
const char *const OneSampleT = "One Sample t-Test";
const char *const PooledT = "Two Sample Pooled t-Test";
const char *const UnpooledT = "Two Sample Unpooled t-Test";
const char *const MannWhitney = "Mann-Whitney U-test";
const char *const ChiSquare = "One Sample Chi-Square test";
const char *const FTest = "Two Sample F-test";

// Hands the same pointer back, so a widget can be created, named and stored in one expression.
template <typename W> W *Named(W *w, const char *name)
{
    w->setObjectName(name);
    return w;
}

// Widens each float to double. An empty vector gives an array of length 0, which happens for the
// second group of a one-sample test.
alglib::real_1d_array ToAlglib(const std::vector<float> &values)
{
    alglib::real_1d_array a;
    a.setlength(static_cast<alglib::ae_int_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        a[static_cast<alglib::ae_int_t>(i)] = values[i];
    return a;
}

// The Mann-Whitney U-test. U counts the pairs (x, y) with x > y, a tie counting one half; a small
// U means group one lies lower, which the left tail tests. Without ties and with at most
// ExactUPairs pairs (50 by 50, or 5 by 500) the p-values come from the exact distribution of U;
// otherwise from the normal approximation, whose variance takes the ties into account, with a
// continuity correction of one half.
constexpr double ExactUPairs = 2500;

// P(U = u) for u = 0 .. n*m when n values and m values without ties are arranged at random. The
// largest of i + j values is one of the i with probability i / (i + j), and is then larger than
// all j others; only sums of positive terms, so even the smallest tail keeps its digits.
std::vector<double> ExactUDistribution(int n, int m)
{
    // While i values are being handled, row[j] holds the distribution for i and j values. It
    // starts at i = 0, where U can only be 0 with probability 1; row[0] keeps that state
    // throughout, since j starts at 1.
    std::vector<std::vector<double>> row(static_cast<size_t>(m) + 1, std::vector<double>{1.0});
    std::vector<double> next;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const std::vector<double> &withoutX = row[static_cast<size_t>(j)];     // i - 1 and j values
            const std::vector<double> &withoutY = row[static_cast<size_t>(j) - 1]; // i and j - 1, done
            // For i = 1 and j = 2, px is 1/3 and py is 2/3. The first loop puts 1/3 at u = 2, the
            // second spreads 2/3 * {0.5, 0.5} over u = 0 and 1, so each of the three values gets
            // 1/3.
            const double px = double(i) / (i + j), py = double(j) / (i + j);
            next.assign(static_cast<size_t>(i) * static_cast<size_t>(j) + 1, 0.0);
            // A largest value from the first group beats all j others and raises U by j. The
            // vector without it has (i - 1) * j + 1 entries, so the shifted index ends exactly at
            // i * j.
            for (size_t u = 0; u < withoutX.size(); ++u)
                next[u + static_cast<size_t>(j)] += px * withoutX[u];
            // A largest value from the second group is beaten by none, so U stays as it was.
            for (size_t u = 0; u < withoutY.size(); ++u)
                next[u] += py * withoutY[u];
            // Has to come last: withoutX refers to row[j] and is still read above. The swap also
            // leaves the old buffer in next for reuse by the following assign.
            std::swap(row[static_cast<size_t>(j)], next);
        }
    }
    return row[static_cast<size_t>(m)];
}

// The standard normal distribution function, accurate far into either tail.
double NormalCdf(double z)
{
    // Takes the lower tail directly from erfc instead of as 1 minus a number close to 1, which
    // would round small probabilities away.
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

// Pools both groups, ranks them, derives U for group one and then picks the exact or the
// approximate p-values. Both groups must be non-empty and free of NaN, which ComputePValues checks
// before it calls this.
void MannWhitneyPValues(const std::vector<float> &X, const std::vector<float> &Y, PValues &Result)
{
    const double n = static_cast<double>(X.size()), m = static_cast<double>(Y.size()), total = n + m;
    std::vector<std::pair<float, bool>> all; // value, from group one
    all.reserve(X.size() + Y.size());
    for (float v : X)
        all.emplace_back(v, true);
    for (float v : Y)
        all.emplace_back(v, false);
    // Comparing the value alone is enough: the order inside a run of ties does not matter, because
    // the run is ranked as a whole below.
    std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Rank sum of group one with mid-ranks for ties, and the sum of t^3 - t over the tied runs.
    double rankSum = 0, tieSum = 0;
    // Each pass takes one run of equal values. A NaN is not equal even to itself, so end would
    // stay at start and the loop would not finish.
    for (size_t start = 0; start < all.size();) {
        size_t end = start;
        double fromOne = 0;
        while (end < all.size() && all[end].first == all[start].first)
            fromOne += all[end++].second ? 1 : 0;
        const double t = static_cast<double>(end - start);
        // A run from the zero-based index start covers the ranks start + 1 to start + t, whose
        // mean each member receives. With start = 2 and t = 3 these are 3, 4 and 5, and the
        // formula gives 2 + 2 = 4.
        rankSum += fromOne * (static_cast<double>(start) + (t + 1) / 2);
        tieSum += t * t * t - t;
        start = end;
    }
    // Takes away the smallest rank sum n values can have, so U is 0 when group one lies wholly
    // below group two. For X = {1, 3} and Y = {2, 4} the ranks add up to 4 and U is 4 - 3 = 1, the
    // pair (3, 2).
    const double u = rankSum - n * (n + 1) / 2;
    // A run of one value adds exactly 1 - 1 = 0 to tieSum, so comparing the double with 0 is a
    // precise test for the absence of ties.
    if (tieSum == 0 && n * m <= ExactUPairs) {
        const std::vector<double> p = ExactUDistribution(static_cast<int>(n), static_cast<int>(m));
        const auto at = static_cast<size_t>(std::lround(u)); // a whole number without ties
        double left = 0, right = 0;
        // The probability of the observed U counts in both tails, so left and right together
        // exceed 1 by that amount. Rounding may also push a full sum slightly past 1, hence the
        // limits below.
        for (size_t k = 0; k < p.size(); ++k) {
            if (k <= at)
                left += p[k];
            if (k >= at)
                right += p[k];
        }
        Result.Left = std::min(1.0, left);
        Result.Right = std::min(1.0, right);
    } else {
        // Without ties this is n * m * (total + 1) / 12, for two groups of 5 about 22.9. With all
        // ten values tied tieSum is 1000 - 10 = 990, the correction is 990 / 90 = 11 and the
        // variance drops to 0.
        const double variance = n * m / 12 * ((total + 1) - tieSum / (total * (total - 1)));
        // Written as a negation so that a result rounded to slightly below 0 is caught along with
        // 0, before the square root and the division.
        if (!(variance > 0)) {
            // Every value of both groups is the same: U can take no other value.
            Result = {1, 1, 1};
            return;
        }
        // Half of the n * m pairs is the expected U when both groups come from the same
        // distribution.
        const double sd = std::sqrt(variance), mean = n * m / 2;
        // Adding 0.5 in both tails lets each include the observed U. The right tail mirrors the
        // argument rather than taking 1 - Left, which keeps the digits of a tiny value.
        Result.Left = NormalCdf((u - mean + 0.5) / sd);
        Result.Right = NormalCdf((mean - u + 0.5) / sd);
    }
    // Doubles the smaller tail. Near the mean both tails lie above one half, since both include
    // the observed U, so the doubled value has to be limited to 1.
    Result.Both = std::min(1.0, 2 * std::min(Result.Left, Result.Right));
}

// Uses the divisor n - 1 and therefore needs at least 2 values; with one value it would divide by
// 0. The mean is summed in double to keep float rounding out of the squares.
double SampleVariance(const std::vector<float> &Values)
{
    double mean = 0, sum = 0;
    for (float v : Values)
        mean += v;
    mean /= static_cast<double>(Values.size());
    for (float v : Values)
        sum += (v - mean) * (v - mean);
    return sum / static_cast<double>(Values.size() - 1);
}

// The F-test as ALGLIB's ftest defines its tails, straight from the F distribution; for groups of
// 2 values, where ftest gives up.
void FTestFromDistribution(const std::vector<float> &X, const std::vector<float> &Y, PValues &Result)
{
    // The degrees of freedom are each group's size less one, in the order of the ratio: X is the
    // numerator and Y the denominator. Both variances must be above 0, which ComputePValues
    // ensures by refusing groups of equal values.
    const auto df1 = static_cast<alglib::ae_int_t>(X.size() - 1),
               df2 = static_cast<alglib::ae_int_t>(Y.size() - 1);
    const double ratio = SampleVariance(X) / SampleVariance(Y);
    // The ratio or its reciprocal, whichever is at most 1, marks the lower end of the central
    // interval. A ratio of 4 gives 0.25, and Both is the probability outside 0.25 to 4.
    const double smaller = std::min(ratio, 1 / ratio);
    Result.Both =
        1 - (alglib::fdistribution(df1, df2, 1 / smaller) - alglib::fdistribution(df1, df2, smaller));
    Result.Left = alglib::fdistribution(df1, df2, ratio);
    // Calls the complement function instead of subtracting Left from 1, so a very small right tail
    // is not lost to rounding.
    Result.Right = alglib::fcdistribution(df1, df2, ratio);
}

// An empty vector counts as equal: the predicate is then not called, so front() is not touched.
bool AllEqual(const std::vector<float> &Values)
{
    return std::all_of(Values.begin(), Values.end(), [&](float v) { return v == Values.front(); });
}

} // namespace

TfrmStatTest::TfrmStatTest(QWidget *parent) : QDialog(parent)
{
    setObjectName("frmStatTest");
    setWindowTitle("Statistical Testing");
    auto *root = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    cboTest = Named(new QComboBox, "cboTest");
    cboTest->setPlaceholderText("Select a Test....");
    cboTest->addItems({OneSampleT, PooledT, UnpooledT, MannWhitney, ChiSquare, FTest});
    // Starts with no test chosen, so the placeholder shows and a run before any choice is answered
    // with the request to select a test.
    cboTest->setCurrentIndex(-1);
    cboStat = Named(new QComboBox, "cboStat");
    cboStat->setPlaceholderText("Select a Test Statistic...");
    radioTestPopulation = Named(new QRadioButton("Compare Gross Population Metrics"), "radioTestPopulation");
    radioTestMetricPop = Named(new QRadioButton("Compare Morphometric Samples"), "radioTestMetricPop");
    radioTestPopulation->setChecked(true);
    top->addWidget(cboTest);
    top->addWidget(cboStat);
    top->addWidget(radioTestPopulation);
    top->addWidget(radioTestMetricPop);
    root->addLayout(top);

    auto *groups = new QHBoxLayout;
    // Builds one group's box and hands its widgets back through references to the form's member
    // pointers, so both groups share one layout and differ only in title, name and number.
    auto makeGroup = [&](const char *title, const char *box, int tag, QListWidget *&list, QPushButton *&add,
                         QPushButton *&remove, QPushButton *&clear, TSLScope *&scope, TSampleMemo *&memo) {
        auto *g = Named(new QGroupBox(title), box);
        auto *l = new QGridLayout(g);
        list = new QListWidget;
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        l->addWidget(list, 0, 0, 1, 3);
        add = new QPushButton("Add Files");
        remove = new QPushButton("Remove Files");
        clear = new QPushButton("Clear");
        for (QPushButton *b : {add, remove, clear})
            b->setProperty("tag", tag);
        l->addWidget(add, 1, 0);
        l->addWidget(remove, 1, 1);
        l->addWidget(clear, 1, 2);
        scope = new TSLScope;
        scope->setMinimumHeight(160);
        l->addWidget(scope, 2, 0, 1, 3);
        l->addWidget(new QLabel("MATLAB vector window"), 3, 0, 1, 3);
        memo = new TSampleMemo;
        l->addWidget(memo, 4, 0, 1, 3);
        groups->addWidget(g);
        return g;
    };
    grpGroupOne =
        makeGroup("Group One", "grpGroupOne", 1, lstG1, cmdAdd1, cmdRemove1, cmdClear1, Scope1, memoVals1);
    grpGroupTwo =
        makeGroup("Group Two", "grpGroupTwo", 2, lstG2, cmdAdd2, cmdRemove2, cmdClear2, Scope2, memoVals2);
    lstG1->setObjectName("lstG1");
    lstG2->setObjectName("lstG2");
    cmdAdd1->setObjectName("cmdAdd1");
    cmdAdd2->setObjectName("cmdAdd2");
    cmdRemove1->setObjectName("cmdRemove1");
    cmdRemove2->setObjectName("cmdRemove2");
    cmdClear1->setObjectName("cmdClear1");
    cmdClear2->setObjectName("cmdClear2");
    Scope1->setObjectName("Scope1");
    Scope2->setObjectName("Scope2");
    memoVals1->setObjectName("memoVals1");
    memoVals2->setObjectName("memoVals2");
    root->addLayout(groups);

    auto *buttons = new QHBoxLayout;
    Button1 = Named(new QPushButton("Run Test"), "Button1");
    buttonClose = Named(new QPushButton("Close Window"), "buttonClose");
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(buttonClose);
    root->addLayout(buttons);

    // Held as a replaceable function so that the value can be supplied without the input dialog.
    // Cancelling empties the text and returns false.
    ValuePrompt = [this](AnsiString &text) {
        bool ok = false;
        QString value = QInputDialog::getText(
            this, "Obtaining Test Data",
            "Please enter the value you wish to compare the sample to:", QLineEdit::Normal, QString(), &ok);
        text = ok ? value.toStdString() : AnsiString();
        return ok;
    };

    // Connected only after the widgets exist and the tests are filled in: a change of the current
    // text runs cboTestChange, which goes on to use the lists, memos and scopes of both groups.
    connect(cboTest, &QComboBox::currentTextChanged, this, [this] { cboTestChange(); });
    connect(cboStat, &QComboBox::currentTextChanged, this, [this] { cboStatChange(); });
    // Both buttons share one handler, which looks at radioTestPopulation to tell the mode. The
    // clicked signal comes once for a user's click, while toggled would come from both buttons of
    // the pair.
    connect(radioTestPopulation, &QRadioButton::clicked, this, [this] { radioTestPopulationClick(); });
    connect(radioTestMetricPop, &QRadioButton::clicked, this, [this] { radioTestPopulationClick(); });
    connect(cmdAdd1, &QPushButton::clicked, this, [this] { cmdAddClick(1); });
    connect(cmdAdd2, &QPushButton::clicked, this, [this] { cmdAddClick(2); });
    connect(cmdRemove1, &QPushButton::clicked, this, [this] { cmdRemoveClick(1); });
    connect(cmdRemove2, &QPushButton::clicked, this, [this] { cmdRemoveClick(2); });
    connect(cmdClear1, &QPushButton::clicked, this, [this] { cmdClear1Click(1); });
    connect(cmdClear2, &QPushButton::clicked, this, [this] { cmdClear1Click(2); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(buttonClose, &QPushButton::clicked, this, [this] { buttonCloseClick(); });
    resize(900, 650);
}

void TfrmStatTest::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored. Refilling the list then would drop the user's chosen statistic.
    if (!event->spontaneous())
        FormShow();
}

// Stores the pointer without copying the data, so the options have to outlive their use by this
// form. A null pointer is reported and leaves earlier options in place. The statistics list is not
// refilled here but by FormShow or a click on a radio button.
void TfrmStatTest::SetOptions(OptionData *NewOptions)
{
    if (!NewOptions) {
        ShowMessage("Internal Error: Options class not set when passed to statistics testing form");
        return;
    }
    Options = NewOptions;
    OptionsGiven = true;
}

void TfrmStatTest::FormShow()
{
    FillStatistics();
}

// Each refusal here shows its own message and returns false, upon which cmdAddClick skips the path
// and goes on with the next. The options check comes first because the loader is given them.
bool TfrmStatTest::LoadNeuron(const AnsiString &FilePath, NeuronData &Neuron)
{
    if (!OptionsGiven) {
        ShowMessage("Internal Error: Options fall not set");
        return false;
    }
    if (!EndsWithFirst(FilePath, ".swc") && !EndsWithFirst(FilePath, ".xml")) {
        ShowMessage("Please Select Either a SWC or MorphML File");
        return false;
    }
    return LoadNeuronFile(FilePath, Options, Neuron);
}

void TfrmStatTest::FillStatistics()
{
    // Emptying and refilling the box changes its current text; without the blocker that would call
    // cboStatChange and rebuild the samples on the way.
    QSignalBlocker block(cboStat);
    cboStat->clear();
    if (Options) {
        // Gross mode compares one number per neuron, so a property of a neuron's parts is offered
        // as its four summaries: "Length" would appear as "Max Length", "Min Length", "Avg Length"
        // and "StdDev Length". The other mode compares the parts themselves and leaves
        // neuron-level properties out.
        bool gross = radioTestPopulation->isChecked();
        for (const auto &[name, entry] : Options->PropertyTable) {
            if (gross) {
                if (entry.origin == "neuron") {
                    cboStat->addItem(QString::fromStdString(name));
                } else {
                    for (const char *stat : {"Max ", "Min ", "Avg ", "StdDev "})
                        cboStat->addItem(QString::fromStdString(stat + name));
                }
            } else if (entry.origin != "neuron") {
                cboStat->addItem(QString::fromStdString(name));
            }
        }
    }
    // Adding the first item to an empty combo box can select it, so the selection is taken back.
    // RunTest refuses to run until the user chooses.
    cboStat->setCurrentIndex(-1);
}

// GroupTwoEnabled must be settled before BuildSamples, which, like PlotSamples, uses it to decide
// whether the second group takes part. A text that names no known test leaves the flag and the
// widgets as they were.
void TfrmStatTest::cboTestChange()
{
    TestName = cboTest->currentText().toStdString();
    bool known = true;
    if (TestName == OneSampleT || TestName == ChiSquare)
        GroupTwoEnabled = false;
    else if (TestName == PooledT || TestName == UnpooledT || TestName == MannWhitney || TestName == FTest)
        GroupTwoEnabled = true;
    else
        known = false;
    if (known)
        for (QWidget *w : std::initializer_list<QWidget *>{lstG2, cmdAdd2, cmdRemove2})
            w->setEnabled(GroupTwoEnabled);
    BuildSamples();
}

void TfrmStatTest::cboStatChange()
{
    BuildSamples();
}

void TfrmStatTest::radioTestPopulationClick()
{
    FillStatistics();
}

// Files that fail to load are passed over and the rest still join the group. The samples are
// rebuilt once, after the last file, rather than for each one.
void TfrmStatTest::cmdAddClick(int Group)
{
    platform::FileDialogRequest request;
    request.Title = "Add Files";
    request.Filter = "SWC File (*.swc);;MorphML File (*.xml)";
    std::vector<std::string> paths = platform::ChooseFiles(request);
    std::vector<NeuronData> &group = Group == 1 ? GroupOne : GroupTwo;
    int &next = Group == 1 ? NextNumberOne : NextNumberTwo;
    QListWidget *list = Group == 1 ? lstG1 : lstG2;
    for (const std::string &path : paths) {
        NeuronData neuron;
        if (!LoadNeuron(path, neuron))
            continue;
        // The number goes up only for a neuron that was loaded. It also opens the list text, from
        // which cmdRemoveClick finds the neuron again.
        neuron.dataId = next++;
        // Neuron-level summaries of every segment, cable and fork property, for the gross metrics.
        Query summary(Options);
        // Has to run before push_back, which stores a copy: BuildGroupSample later looks the
        // summaries up in that stored copy.
        summary.SummariseNeuron(neuron, false);
        group.push_back(neuron);
        list->addItem(QString::fromStdString(IntToStr(neuron.dataId) + " - " + path));
    }
    BuildSamples();
}

// Takes out the neuron of the current row, one per click, and keeps list and group in step. The
// number counter is left alone, so a later file does not reuse the number of one still listed.
void TfrmStatTest::cmdRemoveClick(int Group)
{
    std::vector<NeuronData> &group = Group == 1 ? GroupOne : GroupTwo;
    QListWidget *list = Group == 1 ? lstG1 : lstG2;
    int row = list->currentRow();
    if (row < 0) {
        ShowMessage("Please select a neuron to remove");
        return;
    }
    if (list->count() == 1) {
        list->clear();
        group.clear();
    } else {
        AnsiString text = list->item(row)->text().toStdString();
        try {
            // For an entry such as "3 - cell.swc" this reads 3. It comes before either container
            // is changed, so a number that cannot be read leaves both as they were.
            int number = StrToInt(text.substr(0, text.find(" - ")));
            auto it = std::find_if(group.begin(), group.end(),
                                   [number](const NeuronData &n) { return n.dataId == number; });
            if (it != group.end())
                group.erase(it);
            // takeItem removes the item from the list and passes its ownership to the caller,
            // hence the delete.
            delete list->takeItem(row);
        } catch (const platform::Exception &e) {
            ShowMessage(e.Message);
        }
    }
    BuildSamples();
}

// Numbering can restart at 1 because the group is emptied with it, so no two neurons of a group
// share a number.
void TfrmStatTest::cmdClear1Click(int Group)
{
    (Group == 1 ? NextNumberOne : NextNumberTwo) = 1;
    (Group == 1 ? lstG1 : lstG2)->clear();
    (Group == 1 ? GroupOne : GroupTwo).clear();
    BuildSamples();
}

// Appends to Sample and does not empty it; BuildSamples does that beforehand. In gross mode a
// neuron contributes at most one value, in the other mode one for each of its objects that has a
// value, so the sample size counts objects there.
void TfrmStatTest::BuildGroupSample(const std::vector<NeuronData> &Group, QListWidget *List,
                                    TSampleMemo *Memo, const char *Name, std::vector<float> &Sample)
{
    if (List->count() < 1)
        return;
    AnsiString s = cboStat->currentIndex() >= 0 ? cboStat->currentText().toStdString() : AnsiString();
    QStringList lines;
    lines << QString(Name) + " = [";
    // Missing values are no data: they stay out of the sample, as the statistics leave them out.
    auto add = [&](float v) {
        // Skipping here keeps the sample and the MATLAB text identical. Infinities do pass, and
        // ComputePValues reports them when the test is run.
        if (IsNoValue(v) || std::isnan(v))
            return;
        Sample.push_back(v);
        lines << QString::fromStdString(FloatToStr(v));
    };
    if (radioTestPopulation->isChecked()) {
        for (const NeuronData &n : Group) {
            auto it = n.neuronProps.find(s);
            add(it != n.neuronProps.end() ? it->second : 0.0f);
        }
    } else if (Options) {
        // Every object of the neuron takes part, whatever its type: the options' type table
        // names the types a query may choose, not the ones a neuron may hold.
        for (const NeuronData &n : Group) {
            // A new query for each neuron confines the values to that neuron, so they are appended
            // in the order of the group.
            Query query(Options);
            query.AddNeuronData(n);
            for (float v : query.ObjectValues(s, false))
                add(v);
        }
    }
    lines << "];";
    Memo->SetLines(std::move(lines));
}

// Empties both samples first, so a second group that is switched off leaves SampleTwo empty. In
// gross mode there is nothing to look up without a chosen statistic, and the plots are updated
// from the empty samples.
void TfrmStatTest::BuildSamples()
{
    SampleOne.clear();
    SampleTwo.clear();
    bool chosen = cboStat->currentIndex() >= 0;
    if (radioTestPopulation->isChecked() && !chosen) {
        PlotSamples();
        return;
    }
    BuildGroupSample(GroupOne, lstG1, memoVals1, "x1", SampleOne);
    if (GroupTwoEnabled)
        BuildGroupSample(GroupTwo, lstG2, memoVals2, "x2", SampleTwo);
    PlotSamples();
}

// Turns an entry of the gross list back into its key in PropertyTable: "Max Length" loses 4
// characters and "StdDev Length" loses 7, both giving "Length". A name without such a prefix comes
// back unchanged.
AnsiString TfrmStatTest::StatisticProperty(const AnsiString &Statistic)
{
    if (Statistic.find("Min ") != AnsiString::npos || Statistic.find("Max ") != AnsiString::npos ||
        Statistic.find("Avg ") != AnsiString::npos)
        return Statistic.size() >= 4 ? Statistic.substr(4) : AnsiString();
    if (Statistic.find("StdDev ") != AnsiString::npos)
        return Statistic.size() >= 7 ? Statistic.substr(7) : AnsiString();
    return Statistic;
}

// Looks up the default bin width of the chosen property. An unknown property, a width below 1e-16,
// a NaN or an infinity gives 1. PlotSamples draws a single bin with this width, so it must agree
// with the one used for binning.
double TfrmStatTest::HistogramWidth() const
{
    double width = 1;
    if (Options) {
        auto it = Options->PropertyTable.find(StatisticProperty(cboStat->currentText().toStdString()));
        if (it != Options->PropertyTable.end())
            width = it->second.defaultInterval;
    }
    // As the binning takes it.
    return width >= 1e-16 && std::isfinite(width) ? width : 1;
}

// A binning error is shown to the user but does not stop the plot; PointRange copes with an empty
// result.
std::vector<point> TfrmStatTest::SampleHistogram(const std::vector<float> &Sample)
{
    std::vector<point> points;
    BinResult result = RelativeHistogram(Sample, HistogramWidth(), points);
    if (result != BinResult::Ok)
        ShowMessage(BinMessage(result));
    return points;
}

// No points give 0 to 100 by 0 to 0, the same ranges PlotSamples starts with. Otherwise the search
// starts from the first point, not from 0, so data wholly above or below 0 keeps its true range.
void TfrmStatTest::PointRange(const std::vector<point> &Points, double &XMin, double &XMax, double &YMin,
                              double &YMax)
{
    if (Points.empty()) {
        XMin = 0, XMax = 100, YMin = 0, YMax = 0;
        return;
    }
    XMin = XMax = Points.front().x;
    YMin = YMax = Points.front().y;
    for (const point &p : Points) {
        XMin = std::min<double>(XMin, p.x);
        XMax = std::max<double>(XMax, p.x);
        YMin = std::min<double>(YMin, p.y);
        YMax = std::max<double>(YMax, p.y);
    }
}

void TfrmStatTest::PlotSamples()
{
    double x1min = 0, x1max = 100, y1min = 0, y1max = 0;
    const double width = HistogramWidth();
    // Fills the scope's one channel with the histogram and gives the ranges it spans. A single bin
    // is a single point, which a line does not draw, on an x range of no width: it is drawn as its
    // bar, the bin wide and down to 0, on an x range half a bin wider on either side.
    auto fill = [width](TSLScope *scope, const std::vector<point> &points, TSLShadingMode shading,
                        double &XMin, double &XMax, double &YMin, double &YMax) {
        scope->ClearChannels();
        TSLScopeChannel &c = scope->AddChannel();
        c.SetChannelMode(cmLine);
        c.SetShading(shading);
        c.SetVisible(true);
        if (points.size() != 1) {
            for (const point &p : points)
                c.AddXYPoint(p.x, p.y);
            PointRange(points, XMin, XMax, YMin, YMax);
            return;
        }
        // With a width of 10 a point at x = 25 becomes a bar from 20 to 30, drawn from zero up,
        // across and down again; the x range below is then 15 to 35.
        const double x = points[0].x, y = points[0].y, lower = x - width / 2, upper = x + width / 2;
        for (const TSLPoint &p :
             {TSLPoint{lower, 0}, TSLPoint{lower, y}, TSLPoint{upper, y}, TSLPoint{upper, 0}})
            c.AddXYPoint(p.x, p.y);
        XMin = x - width, XMax = x + width, YMin = std::min(0.0, y), YMax = std::max(0.0, y);
    };
    if (!SampleOne.empty())
        fill(Scope1, SampleHistogram(SampleOne), csmZero, x1min, x1max, y1min, y1max);
    if (GroupTwoEnabled && !SampleTwo.empty()) {
        // Left without values because fill sets all four on either of its paths.
        double x2min, x2max, y2min, y2max;
        fill(Scope2, SampleHistogram(SampleTwo), csmTop, x2min, x2max, y2min, y2max);
        // Both scopes get the same axes so that the histograms can be compared by eye: spans of 5
        // to 40 and 20 to 90 are both shown as 5 to 90.
        double xmin = std::min(x1min, x2min), xmax = std::max(x1max, x2max), ymax = std::max(y1max, y2max);
        for (TSLScope *scope : {Scope1, Scope2}) {
            scope->ZoomX(xmin, xmax);
            scope->ZoomY(0, ymax);
        }
    } else {
        Scope1->ZoomX(x1min, x1max);
        Scope1->ZoomY(y1min, y1max);
        if (!GroupTwoEnabled)
            Scope2->ClearChannels();
    }
    // The calls above changed the channels; the plots are rebuilt from them here, after the ranges
    // are set.
    Scope1->RefreshView();
    Scope2->RefreshView();
}

// Decides both whether RunTest asks for a value and whether ComputePValues looks at Value or at
// the second group.
bool TfrmStatTest::IsOneSampleTest(const AnsiString &Test)
{
    return Test == OneSampleT || Test == ChiSquare;
}

// Checks in turn the test name, non-finite values, group sizes, the comparison value and flat
// groups, so later steps can rely on earlier ones. On false Error holds the message, and Result is
// meaningful only on true.
bool TfrmStatTest::ComputePValues(const AnsiString &Test, const std::vector<float> &X,
                                  const std::vector<float> &Y, float Value, PValues &Result,
                                  AnsiString &Error)
{
    bool twoSample = Test == PooledT || Test == UnpooledT || Test == MannWhitney || Test == FTest;
    if (!twoSample && !IsOneSampleTest(Test)) {
        Error = "Please select a test first";
        return false;
    }
    // A NaN or an infinity has no place in any order or sum: the rank test could not step past a
    // NaN, and the others would answer NaN or 0 as if it were a p-value.
    enum class Unusable { None, Infinity, NaN }; // the worse last: a NaN is named before an infinity
    const auto unusable = [](float v) {
        return std::isnan(v) ? Unusable::NaN : std::isinf(v) ? Unusable::Infinity : Unusable::None;
    };
    // Keeps the highest kind found, so a group with an infinity and a NaN is reported for its NaN.
    // An empty group gives None and is left to the size check.
    const auto worst = [&](const std::vector<float> &Values) {
        Unusable found = Unusable::None;
        for (float v : Values)
            found = std::max(found, unusable(v));
        return found;
    };
    const auto is = [](Unusable u) {
        return AnsiString(u == Unusable::NaN ? "not a number (NaN)" : "not finite (infinity)");
    };
    // For a one-sample test the second group is ignored, so a bad value in it cannot block the
    // run.
    const Unusable one = worst(X), two = twoSample ? worst(Y) : Unusable::None;
    if (one != Unusable::None || two != Unusable::None) {
        if (one == two)
            Error = "Group One and Group Two hold values that are " + is(one);
        else if (one != Unusable::None && two != Unusable::None)
            Error = "Group One holds a value that is " + is(one) + " and Group Two one that is " + is(two);
        else if (one != Unusable::None)
            Error = "Group One holds a value that is " + is(one);
        else
            Error = "Group Two holds a value that is " + is(two);
        Error += ": the test cannot be computed";
        return false;
    }
    if (!twoSample && unusable(Value) != Unusable::None) {
        Error = "The value to compare with is " + is(unusable(Value)) + ": the test cannot be computed";
        return false;
    }
    // Tests over too few values answer p = 1, which reads as a result: say what is missing.
    std::size_t least = Test == MannWhitney ? 5 : (Test == PooledT ? 1 : 2);
    // The pooled test has n + m - 2 degrees of freedom, so groups of 1 and 2 values are just
    // enough. The others that need 2 estimate a variance with the divisor n - 1.
    bool tooFew =
        X.size() < least || (twoSample && Y.size() < least) || (Test == PooledT && X.size() + Y.size() < 3);
    if (tooFew) {
        if (Test == MannWhitney)
            Error = "The Mann-Whitney U-test needs at least 5 values in each group";
        else if (Test == PooledT)
            Error = "The pooled t-test needs a value in each group and at least 3 values in all";
        else
            Error =
                AnsiString(twoSample ? "Each group" : "Group One") + " needs at least 2 values for this test";
        return false;
    }
    // Value is a variance here and the statistic divides by it, so 0 and negative numbers are
    // refused.
    if (Test == ChiSquare && !(Value > 0)) {
        Error = "The variance to compare with must be larger than 0";
        return false;
    }
    // Without variance the ratio or the statistic is 0 or undefined, which ALGLIB answers with
    // p = 1 as if that were a result.
    if (Test == ChiSquare || Test == FTest) {
        // The size check has already ensured that the groups compared here are not empty, which
        // AllEqual would otherwise report as flat.
        const bool oneFlat = AllEqual(X), twoFlat = Test == FTest && AllEqual(Y);
        if (oneFlat || twoFlat) {
            Error = AnsiString("All values in ") +
                    (oneFlat && twoFlat ? "Group One and in Group Two"
                     : oneFlat          ? "Group One"
                                        : "Group Two") +
                    " are equal (variance 0): the " + (Test == FTest ? "F-test" : "chi-square test") +
                    " cannot be computed";
            return false;
        }
    }
    try {
        alglib::real_1d_array x = ToAlglib(X), y = ToAlglib(Y);
        auto n = static_cast<alglib::ae_int_t>(X.size()), m = static_cast<alglib::ae_int_t>(Y.size());
        // Value is the mean to compare with here and the variance in the chi-square test. ALGLIB
        // returns its p-values in the order both, left, right. The last two branches are the
        // F-test, where a group of just 2 values goes to FTestFromDistribution.
        if (Test == OneSampleT)
            alglib::studentttest1(x, n, Value, Result.Both, Result.Left, Result.Right);
        else if (Test == PooledT)
            alglib::studentttest2(x, n, y, m, Result.Both, Result.Left, Result.Right);
        else if (Test == UnpooledT)
            alglib::unequalvariancettest(x, n, y, m, Result.Both, Result.Left, Result.Right);
        else if (Test == MannWhitney)
            MannWhitneyPValues(X, Y, Result); // ALGLIB's clamps its tails to [0.0001, 0.25]
        else if (Test == ChiSquare)
            alglib::onesamplevariancetest(x, n, Value, Result.Both, Result.Left, Result.Right);
        else if (n > 2 && m > 2)
            alglib::ftest(x, n, y, m, Result.Both, Result.Left, Result.Right);
        else
            FTestFromDistribution(X, Y, Result);
    } catch (const alglib::ap_error &e) {
        Error = "The statistical test could not be computed: " + e.msg;
        return false;
    }
    return true;
}

// Works on the samples BuildSamples left behind and does not rebuild them. A missing test choice
// is caught by ComputePValues, whose message is shown in place of a result.
void TfrmStatTest::RunTest()
{
    if (cboStat->currentIndex() < 0) {
        ShowMessage("You must select which morphometric you want to test first...");
        return;
    }
    float value = 0;
    if (IsOneSampleTest(TestName)) {
        AnsiString text;
        if (ValuePrompt)
            ValuePrompt(text);
        // A text that StrToFloat rejects ends the run here, before anything is computed.
        try {
            value = static_cast<float>(StrToFloat(text));
        } catch (const platform::Exception &) {
            ShowMessage("Please enter a valid numerical value");
            return;
        }
    }
    PValues p;
    AnsiString error;
    if (!ComputePValues(TestName, SampleOne, SampleTwo, value, p, error)) {
        ShowMessage(error);
        return;
    }
    ShowMessage("p-values for statistical testing:\n\nTwo Tailed: " + FloatToStrD(p.Both) +
                "\nLeft Tailed: " + FloatToStrD(p.Left) + "\nRight Tailed: " + FloatToStrD(p.Right));
}
