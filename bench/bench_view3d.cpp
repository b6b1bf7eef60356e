// The 3D window's full frame (clear, guide sphere, scale bar, title, the tree) at 10^3, 10^4 and
// 10^5 nodes, as tubes and as a skeleton, under whatever OpenGL the display offers (Mesa's
// software renderer under xvfb-run, as scripts/bench runs it). The baseline in the same run is
// the tree's BuildTubes alone, the geometry work a frame does not repeat. Counters: per-node cost
// of a warm frame (wall clock: the software renderer draws on threads of its own), and the first
// frame after the tree is set (first use of its geometry).
#include "bench/BenchTree.h"
#include "view3d/Opengllib.h"
#include "view3d/Win3d.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
TThreeDGUI *Window = nullptr;
TreeHandler *Shown = nullptr;

// One frame, finished by the renderer.
void Frame()
{
    Window->Render();
    Window->GLArea->makeCurrent();
    glFinish();
    Window->GLArea->doneCurrent();
}

void BM_Frame(benchmark::State &State, bool Skeleton)
{
    TreeHandler tree;
    GrowTree(tree, int(State.range(0)), 2000);
    Shown = &tree;
    Window->Skeletonise->setChecked(Skeleton);
    Window->ApplyGeometry();
    tree.BuildTubes();
    auto start = std::chrono::steady_clock::now();
    Frame();
    double first =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (auto _ : State)
        Frame();
    QCoreApplication::processEvents();
    State.counters["first_frame_ms"] = first;
    State.counters["ns_per_node"] = benchmark::Counter(
        double(State.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    State.SetComplexityN(State.range(0));
    Shown = nullptr;
}

void BM_FrameTubes(benchmark::State &State)
{
    BM_Frame(State, false);
}
void BM_FrameSkeleton(benchmark::State &State)
{
    BM_Frame(State, true);
}
BENCHMARK(BM_FrameTubes)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FrameSkeleton)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

void BM_BaselineBuildTubes(benchmark::State &State)
{
    TreeHandler tree;
    GrowTree(tree, int(State.range(0)), 2000);
    for (auto _ : State) {
        tree.BuildTubes();
        benchmark::DoNotOptimize(tree.Node(tree.NodeCount() - 1)->Tube3D().RingOffset);
    }
    State.counters["ns_per_node"] = benchmark::Counter(
        double(State.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_BaselineBuildTubes)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
} // namespace

int main(int argc, char **argv)
{
    InstallView3DSurfaceFormat();
    QApplication app(argc, argv);
    ThreeDHost host;
    host.Tree = [] { return Shown; };
    SetThreeDHost(host);
    auto window = std::make_unique<TThreeDGUI>();
    if (!window->Usable()) {
        std::fprintf(stderr, "bench_view3d: no OpenGL context (run it under xvfb-run)\n");
        return 1;
    }
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!window->GLArea->isValid() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!window->GLArea->isValid()) {
        std::fprintf(stderr, "bench_view3d: the 3D window never showed\n");
        return 1;
    }
    Window = window.get();
    // The whole tree (2000 x 2000 x 60) in view, with the guide sphere, scale bar and title.
    Window->Zoom = 1.4f / 1000;
    Window->PanX = Window->PanY = -1000;
    Window->PanZ = -30;
    Window->CScaleBar->setChecked(true);
    Window->CTitle->setChecked(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Window = nullptr;
    window.reset();
    SetThreeDHost({});
    return 0;
}
