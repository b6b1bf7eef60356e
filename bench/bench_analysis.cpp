// The statistical-testing window's samples and the histograms of graphs.
//
// BuildSamples: 50 neurons of 2000 segments each in group one (and again in group two), the
// per-segment "Seg Length" sample built through the window's own path (one query per neuron,
// every segment type included, the memo text and the histogram scope refreshed); target well
// under 100 ms. Gross metrics: one summary value per neuron. First use: a fresh window each time.
// Baseline: one plain pass collecting the same values from the segment records.
//
// PValues: the p-values of "Run Test" on those samples (Mann-Whitney, F, pooled t), and the exact
// Mann-Whitney distribution at its largest size; target well under 100 ms.
//
// Histograms of 10^6 values (closed bins for graphs, half-open relative bins for the tests
// window) against one plain pass over the values finding their range and summing them.
#include "analysis/Binning.h"
#include "analysis/Query.h"
#include "analysis/ui/Stattest.h"
#include "bench/BenchSupport.h"
#include "core/tree/Treehandlerlib.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{
constexpr int Neurons = 50, Segments = 2000;

// 50 neurons, each a random tree of 2000 nodes, with the window's neuron-level summaries.
const std::vector<NeuronData> &Group()
{
    static std::vector<NeuronData> group = [] {
        std::vector<NeuronData> out;
        std::mt19937 random(4321u);
        std::uniform_real_distribution<float> step(-5, 5), radius(0.2f, 2);
        for (int n = 0; n < Neurons; ++n) {
            TreeHandler tree;
            TreeOverlay *last = tree.AddNode(0, 0, 0, 3, nullptr);
            last->Type = 1;
            for (int i = 1; i < Segments; ++i) {
                TreeOverlay *parent = random() % 3 == 0 ? tree.Node(int(random() % unsigned(i))) : last;
                last = tree.AddNode(parent->X() + step(random), parent->Y() + step(random),
                                    parent->Z() + step(random), radius(random), parent);
                last->Type = 3;
            }
            NeuronData data(&tree, &bench::DefaultOptions(), false);
            data.dataId = n + 1;
            Query summary(&bench::DefaultOptions());
            summary.SummariseNeuron(data, false);
            out.push_back(data);
        }
        return out;
    }();
    return group;
}

void Prepare(TfrmStatTest &form, bool perSegment)
{
    form.SetOptions(&bench::DefaultOptions());
    form.cboTest->setCurrentText("Two Sample Pooled t-Test");
    (perSegment ? form.radioTestMetricPop : form.radioTestPopulation)->click();
    form.GroupOne = Group();
    form.GroupTwo = Group();
    for (const NeuronData &n : Group()) {
        form.lstG1->addItem(QString::number(n.dataId) + " - neuron");
        form.lstG2->addItem(QString::number(n.dataId) + " - neuron");
    }
    QSignalBlocker block(form.cboStat);
    form.cboStat->setCurrentText(perSegment ? "Seg Length" : "Avg Seg Length");
}

void BM_BuildSamples(benchmark::State &state)
{
    TfrmStatTest form;
    Prepare(form, state.range(0) != 0);
    for (auto _ : state) {
        form.BuildSamples();
        benchmark::DoNotOptimize(form.SampleOne.data());
    }
    state.counters["values"] = static_cast<double>(form.SampleOne.size() + form.SampleTwo.size());
}

void BM_BuildSamplesFirstUse(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<TfrmStatTest>();
        Prepare(*form, true);
        state.ResumeTiming();
        form->BuildSamples();
        benchmark::DoNotOptimize(form->SampleOne.data());
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
}

// "Run Test" on the per-segment samples (about 100 000 values a group): the p-values alone.
// Mann-Whitney ranks both groups together (normal approximation with ties); the exact
// distribution of U is timed at its largest size, 50 by 50 values.
void BM_PValues(benchmark::State &state)
{
    static const char *const tests[] = {"Mann-Whitney U-test", "Two Sample F-test",
                                        "Two Sample Pooled t-Test"};
    const char *test = tests[state.range(0) % 3];
    TfrmStatTest form;
    Prepare(form, true);
    form.BuildSamples();
    std::vector<float> x = form.SampleOne, y = form.SampleTwo;
    if (state.range(0) == 3) {
        x.resize(50);
        y.assign(form.SampleTwo.begin() + 50, form.SampleTwo.begin() + 100);
    }
    PValues p;
    AnsiString error;
    for (auto _ : state) {
        if (!TfrmStatTest::ComputePValues(test, x, y, 0, p, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(std::string(test) + ", " + std::to_string(x.size()) + " and " + std::to_string(y.size()) +
                   " values");
}

void BM_BaselineSamplePass(benchmark::State &state)
{
    const PropertyName length("Seg Length");
    for (auto _ : state) {
        std::vector<float> one, two;
        for (std::vector<float> *sample : {&one, &two})
            for (const NeuronData &n : Group())
                for (const segData &s : n.segs)
                    if (s.parent)
                        if (auto it = s.props.find(length); it != s.props.end() && !IsNoValue(it->second))
                            sample->push_back(it->second);
        benchmark::DoNotOptimize(one.data());
        benchmark::DoNotOptimize(two.data());
    }
}

const std::vector<float> &Values()
{
    static std::vector<float> values = [] {
        std::mt19937 random(99u);
        std::gamma_distribution<float> length(2, 3);
        std::vector<float> v(1000000);
        for (float &x : v)
            x = length(random);
        return v;
    }();
    return values;
}

void BM_HistogramGraph(benchmark::State &state)
{
    std::vector<point> out;
    for (auto _ : state) {
        HistogramCounts(Values(), 0.1f, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}

void BM_HistogramTests(benchmark::State &state)
{
    std::vector<point> out;
    for (auto _ : state) {
        RelativeHistogram(Values(), 0.1, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}

void BM_BaselineValuePass(benchmark::State &state)
{
    for (auto _ : state) {
        float lo = Values()[0], hi = lo;
        double sum = 0;
        for (float v : Values()) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
} // namespace

BENCHMARK(BM_BuildSamples)->Arg(1)->Arg(0)->ArgName("perSegment")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSamplesFirstUse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PValues)->DenseRange(0, 3)->ArgName("test")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineSamplePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramTests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineValuePass)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
