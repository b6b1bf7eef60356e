// The tree operations the menus, keys and tool bar reach, on trees of 10^4, 10^5 and 10^6 nodes of
// four shapes: one chain, a comb (a chain with a leaf on every node, listed chain first), 10^6
// roots and a balanced binary tree (listed level by level). Each is timed against the floor of
// any whole-tree operation measured in the same run: one pass over the node array reading every
// node's links and position. A linear operation keeps its ratio to that pass as the tree grows;
// a walk to the root per node or per section makes it grow tenfold per size step. The first-use
// figures run each operation once on a tree built in a fresh process. Run it on a quiet machine:
// the warm figures of the big trees suffer most from other work.
#include "analysis/Neurondata.h"
#include "analysis/Optiondata.h"
#include "bench/BenchSupport.h"
#include "core/tree/Treehandlerlib.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
enum Shape { Chain = 0, Comb = 1, Roots = 2, Binary = 3 };
const char *const ShapeNames[] = {"chain", "comb", "roots", "binary"};

// Depths climb in steps of three nodes, as slice numbers do along a traced neurite.
float Depth(int i)
{
    return float(i / 3 % 50);
}

void Build(TreeHandler &tree, Shape shape, int n)
{
    tree.Clear();
    switch (shape) {
    case Chain:
        for (int i = 0; i < n; ++i)
            tree.AddNode(float(i), 0, Depth(i), 1, i ? tree.Node(i - 1) : nullptr);
        break;
    case Comb: {
        // The chain first, then one leaf on every chain node but the last (the tip): a list that
        // stays in this order when sorted parent first.
        const int spine = (n + 1) / 2;
        for (int i = 0; i < spine; ++i)
            tree.AddNode(float(i), 0, Depth(i), 1, i ? tree.Node(i - 1) : nullptr);
        for (int i = 0; i + spine < n; ++i)
            tree.AddNode(float(i), 1, Depth(i) + 1, 1, tree.Node(i));
        break;
    }
    case Roots:
        for (int i = 0; i < n; ++i)
            tree.AddNode(float(i % 1000), float(i / 1000), Depth(i), 1, nullptr);
        break;
    case Binary:
        for (int i = 0; i < n; ++i)
            tree.AddNode(float(i), float(i % 7), Depth(i), 1, i ? tree.Node((i - 1) / 2) : nullptr);
        break;
    }
}

// One tree per shape and size, built once.
TreeHandler &TreeOf(Shape shape, int n)
{
    static std::map<std::pair<int, int>, std::unique_ptr<TreeHandler>> trees;
    auto &slot = trees[{int(shape), n}];
    if (!slot) {
        slot = std::make_unique<TreeHandler>();
        Build(*slot, shape, n);
    }
    return *slot;
}

// The chain of a shape (every node with a parent and at most one leaf below it): the nodes a
// section command acts on. For roots, every node; for the binary tree, its leftmost path.
void SelectSpine(TreeHandler &tree, Shape shape)
{
    tree.DeselectAll();
    const int n = tree.NodeCount();
    if (shape == Binary) {
        for (int i = 0; i < n; i = 2 * i + 1)
            tree.Node(i)->State = 2;
        return;
    }
    const int spine = shape == Comb ? (n + 1) / 2 : n;
    for (int i = 0; i < spine; ++i)
        tree.Node(i)->State = 2;
}

// The operations, each given a tree of the shape to work on (a copy where it changes the tree).
struct Operation {
    const char *Name;
    bool Changes; // works on a fresh copy each time
    std::function<void(TreeHandler &, Shape)> Run;
};

OptionData &Options()
{
    return bench::DefaultOptions();
}

const std::string &Folder()
{
    return bench::ScratchFolder("bench_tree_ops");
}

const std::vector<Operation> &Operations()
{
    static const std::vector<Operation> ops = {
        {"SplineSmoothZ", true, [](TreeHandler &t, Shape) { t.SplineSmoothZ(); }},
        {"SelectLineage", false,
         [](TreeHandler &t, Shape) {
             t.DeselectAll();
             t.SelectLineage(t.Node(0), 1);
         }},
        {"SelectAncestorsFromDeepest", false,
         [](TreeHandler &t, Shape) {
             t.DeselectAll();
             t.SelectLineage(t.Node(t.NodeCount() - 1), 0);
         }},
        // Deleting the spine with children joined: every leaf climbs to the first kept ancestor.
        {"DeleteSelectedJoin", true,
         [](TreeHandler &t, Shape s) {
             SelectSpine(t, s);
             t.Node(0)->State = 0;
             t.DeleteSelected(true);
         }},
        {"DisconnectSelected", true,
         [](TreeHandler &t, Shape s) {
             SelectSpine(t, s);
             t.DisconnectSelected();
         }},
        {"InterpolateZ", true,
         [](TreeHandler &t, Shape s) {
             SelectSpine(t, s);
             t.InterpolateZ();
         }},
        {"ReverseSection", true,
         [](TreeHandler &t, Shape s) {
             SelectSpine(t, s);
             t.ReverseSection();
         }},
        {"SubdivideAndSort", true,
         [](TreeHandler &t, Shape) {
             t.SubdivideSegment(t.Node(t.NodeCount() - 1), 2);
             t.SortParentFirst();
         }},
        {"DeleteNode", true, [](TreeHandler &t, Shape) { t.DeleteNode(t.Node(t.NodeCount() / 2), true); }},
        {"RemoveParentOfOne", true,
         [](TreeHandler &t, Shape) {
             t.DeselectAll();
             t.Node(t.NodeCount() - 1)->State = 2;
             if (TreeOverlay *node = t.FirstSelected(); node && node->Parent) {
                 --node->Parent->ChildCount;
                 node->Parent = nullptr;
             }
         }},
        {"SortParentFirst", true, [](TreeHandler &t, Shape) { t.SortParentFirst(); }},
        {"CopyFrom", false,
         [](TreeHandler &t, Shape) {
             TreeHandler copy;
             copy.CopyFrom(&t);
             benchmark::DoNotOptimize(copy.NodeCount());
         }},
        {"SelectLoneNodes", false,
         [](TreeHandler &t, Shape) { benchmark::DoNotOptimize(t.SelectLoneNodes()); }},
        {"SelectParentless", false, [](TreeHandler &t, Shape) { t.SelectParentless(); }},
        {"SelectTips", false, [](TreeHandler &t, Shape) { t.SelectByChildCount(0, false); }},
        {"SelectZeroLength", false, [](TreeHandler &t, Shape) { t.SelectZeroLength(); }},
        {"SelectShortCompartments", false, [](TreeHandler &t, Shape) { t.SelectShortCompartments(0.1f); }},
        {"SelectOverlapping", false, [](TreeHandler &t, Shape) { t.SelectOverlapping(); }},
        {"SelectIncompleteBranchPoints", false,
         [](TreeHandler &t, Shape) { t.SelectIncompleteBranchPoints(3); }},
        {"InvertSelection", false, [](TreeHandler &t, Shape) { t.InvertSelection(); }},
        {"SelectionIsChain", false,
         [](TreeHandler &t, Shape s) {
             SelectSpine(t, s);
             benchmark::DoNotOptimize(t.SelectionIsChain());
         }},
        {"CycleThroughSelected", false,
         [](TreeHandler &t, Shape) { benchmark::DoNotOptimize(t.NextSelectedIndex(1)); }},
        {"ScaleAndFlip", false,
         [](TreeHandler &t, Shape) {
             t.ScaleX(1, 0);
             t.FlipHorizontally();
             t.FlipHorizontally();
         }},
        {"Measures", false,
         [](TreeHandler &t, Shape) {
             benchmark::DoNotOptimize(t.TotalPathLength() + t.TotalVolume() + t.TotalSurfaceArea());
         }},
        {"Extremum", false,
         [](TreeHandler &t, Shape) { benchmark::DoNotOptimize(t.Extremum(true, 2, true)); }},
        {"BuildTubes", false, [](TreeHandler &t, Shape) { t.BuildTubes(); }},
        {"NeuronData", false,
         [](TreeHandler &t, Shape) {
             NeuronData data(&t, &Options(), false);
             benchmark::DoNotOptimize(data.segCount);
         }},
        {"EditHistory", true,
         [](TreeHandler &t, Shape) {
             TreeHandler reference;
             t.RecordOriginalIndices();
             reference.CopyFrom(&t);
             t.Node(0)->X() += 1;
             t.AddEditHistory(&reference);
         }},
        {"SaveSWC", false, [](TreeHandler &t, Shape) { t.SaveSWC(Folder() + "/out.swc", false); }},
        {"LoadSWC", false,
         [](TreeHandler &t, Shape) {
             static std::map<const TreeHandler *, bool> saved;
             const std::string path =
                 Folder() + "/in" + std::to_string(reinterpret_cast<std::uintptr_t>(&t)) + ".swc";
             if (!saved[&t])
                 saved[&t] = t.SaveSWC(path, false) == 1;
             TreeHandler loaded;
             benchmark::DoNotOptimize(loaded.LoadSWC(path, true));
         }},
    };
    return ops;
}

// The floor: one pass over the node array reading what every whole-tree operation reads.
void BM_Baseline(benchmark::State &state)
{
    TreeHandler &tree = TreeOf(Shape(state.range(1)), int(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < tree.NodeCount(); ++i) {
            const TreeOverlay *node = tree.Node(i);
            sum += node->Z() + node->SegmentLength + node->ChildCount + (node->Parent ? 1 : 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
}

void BM_Operation(benchmark::State &state, const Operation *op)
{
    const Shape shape = Shape(state.range(1));
    TreeHandler &tree = TreeOf(shape, int(state.range(0)));
    TreeHandler work;
    for (auto _ : state) {
        TreeHandler *target = &tree;
        if (op->Changes) {
            state.PauseTiming();
            work.CopyFrom(&tree);
            state.ResumeTiming();
            target = &work;
        }
        op->Run(*target, shape);
    }
    tree.DeselectAll();
    state.SetComplexityN(state.range(0));
}

// Runs this program again as "--fresh <operation> <shape> <n>" and answers the seconds the child
// printed for one run of the operation on a tree it built (negative when the child failed).
double TimeInFreshProcess(const std::string &op, int shape, int n)
{
    return bench::NumberFromFreshProcess(
        {"bench_tree_ops", "--fresh", op, std::to_string(shape), std::to_string(n)});
}

int FreshProcessMain(const std::string &name, int shape, int n)
{
    for (const Operation &op : Operations()) {
        if (name != op.Name)
            continue;
        TreeHandler tree;
        Build(tree, Shape(shape), n);
        const auto start = std::chrono::steady_clock::now();
        op.Run(tree, Shape(shape));
        std::printf("%.9f\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    return 1;
}

void BM_FirstUse(benchmark::State &state, const Operation *op)
{
    for (auto _ : state) {
        const double seconds = TimeInFreshProcess(op->Name, int(state.range(1)), int(state.range(0)));
        if (seconds < 0) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

constexpr int Sizes[] = {10000, 100000, 1000000};

void Register()
{
    for (int shape = 0; shape < 4; ++shape) {
        const std::string suffix = std::string("/") + ShapeNames[shape];
        auto *b = benchmark::RegisterBenchmark(("Baseline" + suffix).c_str(), BM_Baseline);
        for (int n : Sizes)
            b->Args({n, shape});
        b->Unit(benchmark::kMillisecond)->MinTime(0.2);
        for (const Operation &op : Operations()) {
            auto *o =
                benchmark::RegisterBenchmark((std::string(op.Name) + suffix).c_str(), BM_Operation, &op);
            for (int n : Sizes)
                o->Args({n, shape});
            o->Unit(benchmark::kMillisecond)->MinTime(0.2);
        }
    }
    // First use at 10^6 nodes, for the operations whose cost matters most.
    for (const Operation &op : Operations()) {
        const std::string name = op.Name;
        if (name != "SplineSmoothZ" && name != "SelectLineage" && name != "DeleteSelectedJoin" &&
            name != "NeuronData" && name != "CopyFrom")
            continue;
        for (int shape = 0; shape < 4; ++shape) {
            auto *f = benchmark::RegisterBenchmark(("FirstUse/" + name + "/" + ShapeNames[shape]).c_str(),
                                                   BM_FirstUse, &op);
            f->Args({1000000, shape})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
        }
    }
}

// After the usual table: each operation's time as a multiple of the baseline pass over the same
// tree, per size. A linear operation keeps its multiple; one that grows tenfold per step is
// quadratic.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                seconds[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto get = [this](const std::string &name) { return seconds.count(name) ? seconds[name] : -1.0; };
        std::printf("\nMultiples of one pass over the node array (10^4, 10^5, 10^6 nodes); a linear "
                    "operation keeps its multiple:\n");
        for (int shape = 0; shape < 4; ++shape) {
            const std::string s = ShapeNames[shape];
            std::printf("%s (pass: %.3g, %.3g, %.3g ms)\n", s.c_str(),
                        get("Baseline/" + s + "/10000/" + std::to_string(shape)),
                        get("Baseline/" + s + "/100000/" + std::to_string(shape)),
                        get("Baseline/" + s + "/1000000/" + std::to_string(shape)));
            for (const Operation &op : Operations()) {
                std::printf("  %-30s", op.Name);
                for (int n : Sizes) {
                    const std::string args = "/" + std::to_string(n) + "/" + std::to_string(shape);
                    const double a = get(op.Name + ("/" + s) + args), b = get("Baseline/" + s + args);
                    if (a < 0 || b <= 0)
                        std::printf("        -");
                    else
                        std::printf(" %8.1f", a / b);
                }
                std::printf("   (%.1f ms at 10^6)\n",
                            get(op.Name + ("/" + s) + "/1000000/" + std::to_string(shape)));
            }
        }
        std::printf("\nFirst use (fresh process) against warm, 10^6 nodes, ms:\n");
        for (const auto &[name, value] : seconds) {
            if (name.rfind("FirstUse/", 0) != 0)
                continue;
            // FirstUse/<op>/<shape>/1000000/<k> beside <op>/<shape>/1000000/<k>
            const std::string warm = name.substr(9);
            std::printf("  %-40s first %8.1f  warm %8.1f\n", warm.c_str(), value, get(warm));
        }
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }

private:
    std::map<std::string, double> seconds;
};
} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "--fresh")
        return FreshProcessMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    Register();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
