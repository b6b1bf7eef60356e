#include "analysis/ui/Stattest.h"

#include "analysis/Channeldata.h"
#include "analysis/Query.h"
#include "analysis/ui/Samplememo.h"
#include "analysis/ui/Slscope.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"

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

TfrmStatTest *frmStatTest = nullptr;

namespace
{
const char *const OneSampleT = "One Sample t-Test";
const char *const PooledT = "Two Sample Pooled t-Test";
const char *const UnpooledT = "Two Sample Unpooled t-Test";
const char *const MannWhitney = "Mann-Whitney U-test";
const char *const ChiSquare = "One Sample Chi-Square test";
const char *const FTest = "Two Sample F-test";

template <typename W> W *Named(W *w, const char *name)
{
    w->setObjectName(name);
    return w;
}

alglib::real_1d_array ToAlglib(const std::vector<float> &values)
{
    alglib::real_1d_array a;
    a.setlength(static_cast<alglib::ae_int_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        a[static_cast<alglib::ae_int_t>(i)] = values[i];
    return a;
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

    ValuePrompt = [this](AnsiString &text) {
        bool ok = false;
        QString value = QInputDialog::getText(
            this, "Obtaining Test Data",
            "Please enter the value you wish to compare the sample to:", QLineEdit::Normal, QString(), &ok);
        text = ok ? value.toStdString() : AnsiString();
        return ok;
    };

    connect(cboTest, &QComboBox::currentTextChanged, this, [this] { cboTestChange(); });
    connect(cboStat, &QComboBox::currentTextChanged, this, [this] { cboStatChange(); });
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
    if (!event->spontaneous())
        FormShow();
}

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
    QSignalBlocker block(cboStat);
    cboStat->clear();
    if (Options) {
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
    cboStat->setCurrentIndex(-1);
}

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
        neuron.dataId = next++;
        // Neuron-level summaries of every segment, cable and fork property, for the gross metrics.
        Query summary(Options);
        summary.SummariseNeuron(neuron, false);
        group.push_back(neuron);
        list->addItem(QString::fromStdString(IntToStr(neuron.dataId) + " - " + path));
    }
    BuildSamples();
}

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
            int number = StrToInt(text.substr(0, text.find(" - ")));
            auto it = std::find_if(group.begin(), group.end(),
                                   [number](const NeuronData &n) { return n.dataId == number; });
            if (it != group.end())
                group.erase(it);
            delete list->takeItem(row);
        } catch (const platform::Exception &e) {
            ShowMessage(e.Message);
        }
    }
    BuildSamples();
}

void TfrmStatTest::cmdClear1Click(int Group)
{
    (Group == 1 ? NextNumberOne : NextNumberTwo) = 1;
    (Group == 1 ? lstG1 : lstG2)->clear();
    (Group == 1 ? GroupOne : GroupTwo).clear();
    BuildSamples();
}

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
        for (const NeuronData &n : Group) {
            Query query(Options);
            query.AddNeuronData(n);
            for (const morphType &t : Options->Types)
                query.IncludeType(t.number);
            for (float v : query.ObjectValues(s))
                add(v);
        }
    }
    lines << "];";
    Memo->SetLines(std::move(lines));
}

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

AnsiString TfrmStatTest::StatisticProperty(const AnsiString &Statistic)
{
    if (Statistic.find("Min ") != AnsiString::npos || Statistic.find("Max ") != AnsiString::npos ||
        Statistic.find("Avg ") != AnsiString::npos)
        return Statistic.size() >= 4 ? Statistic.substr(4) : AnsiString();
    if (Statistic.find("StdDev ") != AnsiString::npos)
        return Statistic.size() >= 7 ? Statistic.substr(7) : AnsiString();
    return Statistic;
}

std::vector<point> TfrmStatTest::SampleHistogram(const std::vector<float> &Sample)
{
    double width = 1;
    if (Options) {
        auto it = Options->PropertyTable.find(StatisticProperty(cboStat->currentText().toStdString()));
        if (it != Options->PropertyTable.end())
            width = it->second.defaultInterval;
    }
    std::vector<point> points;
    BinResult result = RelativeHistogram(Sample, width, points);
    if (result != BinResult::Ok)
        ShowMessage(BinMessage(result));
    return points;
}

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
    auto fill = [](TSLScope *scope, const std::vector<point> &points, TSLShadingMode shading) {
        scope->ClearChannels();
        TSLScopeChannel &c = scope->AddChannel();
        c.SetChannelMode(cmLine);
        c.SetShading(shading);
        c.SetVisible(true);
        for (const point &p : points)
            c.AddXYPoint(p.x, p.y);
    };
    if (!SampleOne.empty()) {
        std::vector<point> points = SampleHistogram(SampleOne);
        fill(Scope1, points, csmZero);
        PointRange(points, x1min, x1max, y1min, y1max);
    }
    if (GroupTwoEnabled && !SampleTwo.empty()) {
        std::vector<point> points = SampleHistogram(SampleTwo);
        fill(Scope2, points, csmTop);
        double x2min, x2max, y2min, y2max;
        PointRange(points, x2min, x2max, y2min, y2max);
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
    Scope1->RefreshView();
    Scope2->RefreshView();
}

bool TfrmStatTest::IsOneSampleTest(const AnsiString &Test)
{
    return Test == OneSampleT || Test == ChiSquare;
}

bool TfrmStatTest::ComputePValues(const AnsiString &Test, const std::vector<float> &X,
                                  const std::vector<float> &Y, float Value, PValues &Result,
                                  AnsiString &Error)
{
    bool twoSample = Test == PooledT || Test == UnpooledT || Test == MannWhitney || Test == FTest;
    if (!twoSample && !IsOneSampleTest(Test)) {
        Error = "Please select a test first";
        return false;
    }
    // Tests over too few values answer p = 1, which reads as a result: say what is missing.
    std::size_t least = Test == MannWhitney ? 5 : (Test == PooledT ? 1 : 2);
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
    if (Test == ChiSquare && !(Value > 0)) {
        Error = "The variance to compare with must be larger than 0";
        return false;
    }
    try {
        alglib::real_1d_array x = ToAlglib(X), y = ToAlglib(Y);
        auto n = static_cast<alglib::ae_int_t>(X.size()), m = static_cast<alglib::ae_int_t>(Y.size());
        if (Test == OneSampleT)
            alglib::studentttest1(x, n, Value, Result.Both, Result.Left, Result.Right);
        else if (Test == PooledT)
            alglib::studentttest2(x, n, y, m, Result.Both, Result.Left, Result.Right);
        else if (Test == UnpooledT)
            alglib::unequalvariancettest(x, n, y, m, Result.Both, Result.Left, Result.Right);
        else if (Test == MannWhitney)
            alglib::mannwhitneyutest(x, n, y, m, Result.Both, Result.Left, Result.Right);
        else if (Test == ChiSquare)
            alglib::onesamplevariancetest(x, n, Value, Result.Both, Result.Left, Result.Right);
        else
            alglib::ftest(x, n, y, m, Result.Both, Result.Left, Result.Right);
    } catch (const alglib::ap_error &e) {
        Error = "The statistical test could not be computed: " + e.msg;
        return false;
    }
    return true;
}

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
