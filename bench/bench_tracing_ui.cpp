// Semi-automatic tracing as the main window's GUI thread sees it, and the undo snapshot.
//
// Mouse moves: a left drag in semi-automatic mode along a bright curved tube in a 1024 x 1024 x 50
// stack, one move every 8 ms (a 125 Hz mouse) while the worker routes. Reported: the GUI-thread
// time per move, p50 and p99 (target p99 < 16 ms, one 60 Hz frame), on the first drag of a fresh
// window and on a second, warm drag. Baseline: the same moves over the same view with no trace (the
// cursor, the status text and the redraw that every move in semi-automatic mode costs anyway).
//
// Undo snapshot: StoreUndo on a tree of 10^5 nodes against the tree's CopyFrom alone, first use (a
// fresh undo tree) beside warm.
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "gui/Gui.h"
#include "platform/Startup.h"
#include "platform/System.h"
#include "tests/core/tracing/engine/SyntheticTube.h"
#include "tests/support/SilentMessages.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int Side = 1024, Depth = 50, TubeZ = 25;

double CentreY(double x)
{
    return 512.0 + 150.0 * std::sin(2.0 * tubestack::Pi * x / 1024.0);
}

// The tube's slices are shared by every window of the run; the window's stack borrows copies.
void FillStacks(MultiStack &Stacks)
{
    static std::vector<std::vector<unsigned char>> planes = [] {
        std::vector<std::vector<unsigned char>> p(Depth, std::vector<unsigned char>(size_t(Side) * Side));
        tubestack::NoiseGenerator random(99);
        for (int z = 0; z < Depth; ++z)
            for (int y = 0; y < Side; ++y)
                for (int x = 0; x < Side; ++x) {
                    double v = 40 + 15 * random.Gaussian();
                    double dz = z - TubeZ, dy = y + 0.5 - CentreY(x + 0.5);
                    if (std::fabs(dz) < 3 && std::fabs(dy) < 12)
                        v += 150 * std::exp(-(dy * dy) / 8.0 - dz * dz / 2.0);
                    p[size_t(z)][size_t(y) * Side + size_t(x)] =
                        static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
                }
        return p;
    }();
    SerialStack *stack = Stacks.AddStack();
    for (int z = 0; z < Depth; ++z) {
        auto image = std::make_unique<TFakeBitmap>(Side, Side, pf8bit);
        std::copy(planes[size_t(z)].begin(), planes[size_t(z)].end(), image->Data);
        StackSlice *slice = stack->AddEmptySlice();
        slice->Z = float(z);
        slice->SetImage(std::move(image));
    }
}

std::unique_ptr<TMainGUI> OpenWindow()
{
    platform::InitialisationStage = 0;
    auto w = std::make_unique<TMainGUI>();
    w->resize(1280, 900);
    w->show();
    QCoreApplication::processEvents();
    FillStacks(*w->Stacks);
    w->SetUpNewStack();
    w->UpdateSliceBar();
    w->SetZoomLevel(0);
    w->SetSlice(true, float(TubeZ));
    w->TSmoothing->setValue(20);
    w->RLightDendrites->click();
    w->BAutoTrace->click();
    w->RefreshDisplay();
    return w;
}

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// One drag along the tube from x0 to x1 (screen follows image at zoom 1); answers the GUI-thread
// milliseconds of each move. Trace false: the same moves without a press.
std::vector<double> Drag(TMainGUI &w, int x0, int x1, bool Trace)
{
    auto screen = [&](int x) {
        return w.View->ImageToScreenPoint(float(x) + 0.5f, float(CentreY(x + 0.5)) + 0.5f);
    };
    std::vector<double> times;
    QPoint p = screen(x0);
    if (Trace)
        w.ImageMouseDown(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    for (int x = x0 + 2; x <= x1; x += 2) {
        p = screen(x);
        auto begin = Clock::now();
        w.ImageMouseMove(Qt::NoModifier, p.x(), p.y());
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    if (Trace)
        w.ImageMouseUp(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    return times;
}

void Report(benchmark::State &state, const std::vector<double> &first, const std::vector<double> &warm)
{
    state.counters["first_p50_ms"] = Percentile(first, 0.5);
    state.counters["first_p99_ms"] = Percentile(first, 0.99);
    state.counters["warm_p50_ms"] = Percentile(warm, 0.5);
    state.counters["warm_p99_ms"] = Percentile(warm, 0.99);
    state.counters["moves"] = double(first.size() + warm.size());
}

void BM_MouseMoveWhileTracing(benchmark::State &state)
{
    std::vector<double> first, warm;
    for (auto _ : state) {
        auto w = OpenWindow();
        first = Drag(*w, 40, 440, true);
        warm = Drag(*w, 460, 860, true);
        state.counters["nodes"] = double(w->Tree()->NodeCount());
    }
    Report(state, first, warm);
}
BENCHMARK(BM_MouseMoveWhileTracing)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MouseMoveNoTrace(benchmark::State &state)
{
    std::vector<double> first, warm;
    for (auto _ : state) {
        auto w = OpenWindow();
        first = Drag(*w, 40, 440, false);
        warm = Drag(*w, 460, 860, false);
    }
    Report(state, first, warm);
}
BENCHMARK(BM_MouseMoveNoTrace)->Iterations(1)->Unit(benchmark::kMillisecond);

void GrowTree(TreeHandler &Tree, int Nodes)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> step(-6, 6), unit(0, 1);
    TreeOverlay *tip = Tree.AddNode(500, 500, 25, 4, nullptr);
    for (int i = 1; i < Nodes; i++) {
        if (unit(rng) < 0.03f)
            tip = Tree.Node(int(unit(rng) * float(i - 1)));
        tip = Tree.AddNode(tip->X() + step(rng), tip->Y() + step(rng), tip->Z() + step(rng) / 6,
                           1 + 2 * unit(rng), tip);
    }
}

void BM_StoreUndo(benchmark::State &state)
{
    auto w = OpenWindow();
    GrowTree(*w->Tree(), 100000);
    double firstMs = 0;
    {
        w->UndoTree = std::make_unique<TreeHandler>();
        auto begin = Clock::now();
        w->StoreUndo();
        firstMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    }
    for (auto _ : state)
        w->StoreUndo();
    state.counters["first_ms"] = firstMs;
}
BENCHMARK(BM_StoreUndo)->Unit(benchmark::kMillisecond);

void BM_CopyFromAlone(benchmark::State &state)
{
    TreeHandler tree, copy;
    GrowTree(tree, 100000);
    double firstMs = 0;
    {
        TreeHandler fresh;
        auto begin = Clock::now();
        fresh.CopyFrom(&tree);
        firstMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    }
    for (auto _ : state)
        copy.CopyFrom(&tree);
    state.counters["first_ms"] = firstMs;
}
BENCHMARK(BM_CopyFromAlone)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    testsupport::SilentMessages messages;
    platform::SetMessageService(&messages);
    QTemporaryDir dir;
    platform::SetProgramDir(dir.path().toStdString());
    std::ofstream(dir.filePath("SegmentsDefault.txt").toStdString()) << "Soma\nAxon\nBasal dendrites\n";

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::SetMessageService(nullptr);
    return 0;
}
