#pragma once
// The statistical-testing window: two groups of reconstructions (or one and a typed value)
// compared on one morphometric with ALGLIB's hypothesis tests.
#include "analysis/Binning.h"
#include "analysis/Neurondata.h"
#include "analysis/Optiondata.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QGroupBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class TSLScope;
class TSampleMemo;

// The two-tailed, left-tailed and right-tailed p-values of a test.
struct PValues {
    double Both = 0, Left = 0, Right = 0;
};

class TfrmStatTest : public QDialog
{
public:
    explicit TfrmStatTest(QWidget *parent = nullptr);

    void SetOptions(OptionData *Options);
    // Reads a reconstruction; false (with a message) when it gives no neuron.
    bool LoadNeuron(const AnsiString &FilePath, NeuronData &Neuron);
    void FillStatistics();
    void BuildSamples();
    void PlotSamples();
    void RunTest();
    std::vector<point> SampleHistogram(const std::vector<float> &Sample);
    // The width of the histogram's bins: the chosen property's default interval, 1 where it is 0.
    double HistogramWidth() const;
    static AnsiString StatisticProperty(const AnsiString &Statistic);
    // Smallest and largest x and y of the points; x 0 to 100 and y 0 to 0 without points.
    static void PointRange(const std::vector<point> &Points, double &XMin, double &XMax, double &YMin,
                           double &YMax);
    // Runs the named test through ALGLIB (the Mann-Whitney p-values are computed here, the F-test
    // of a group of 2 values from ALGLIB's F distribution). False with Error set when the samples or the
    // value do not allow the test (instead of a p-value of 1, an exception or no answer at all): a
    // NaN in a sample or as the value, too few values, a sample without variance for the F-test or
    // the chi-square test.
    static bool ComputePValues(const AnsiString &Test, const std::vector<float> &X,
                               const std::vector<float> &Y, float Value, PValues &Result, AnsiString &Error);
    static bool IsOneSampleTest(const AnsiString &Test);

    void cboTestChange();
    void cboStatChange();
    void radioTestPopulationClick();
    void cmdAddClick(int Group);
    void cmdRemoveClick(int Group);
    void cmdClear1Click(int Group);
    void FormShow();
    void Button1Click() { RunTest(); }
    void buttonCloseClick() { close(); }

    AnsiString TestName;
    std::vector<NeuronData> GroupOne, GroupTwo;
    std::vector<float> SampleOne, SampleTwo;
    int NextNumberOne = 1, NextNumberTwo = 1;
    OptionData *Options = nullptr;
    bool OptionsGiven = false;
    bool GroupTwoEnabled = true;
    // Asks for the value of a one-sample test; false when the user cancelled. Replaceable by tests.
    std::function<bool(AnsiString &)> ValuePrompt;

    QComboBox *cboTest, *cboStat;
    QRadioButton *radioTestPopulation, *radioTestMetricPop;
    QGroupBox *grpGroupOne, *grpGroupTwo;
    QListWidget *lstG1, *lstG2;
    QPushButton *cmdAdd1, *cmdAdd2, *cmdRemove1, *cmdRemove2, *cmdClear1, *cmdClear2;
    TSLScope *Scope1, *Scope2;
    TSampleMemo *memoVals1, *memoVals2;
    QPushButton *Button1, *buttonClose;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void BuildGroupSample(const std::vector<NeuronData> &Group, QListWidget *List, TSampleMemo *Memo,
                          const char *Name, std::vector<float> &Sample);
};
extern TfrmStatTest *frmStatTest;
