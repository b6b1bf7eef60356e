// SWC reading and writing against the floors (one fread and a memchr line split; one fwrite of the
// same bytes), warm and in a fresh process,
// and the tree operations whose cost must grow no faster than n log n.
#include "bench/BenchSupport.h"
#include "core/tree/Nodepool.h"
#include "core/tree/Scrollingwinlib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/ImageControl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// A neuron-like forest: long unbranched runs, a branch every ~20 nodes, small steps in space.
void Generate(TreeHandler &tree, int n, unsigned seed = 1)
{
    tree.Clear();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> step(-2, 2), depth(-0.5f, 0.5f), radius(0.5f, 3);
    std::uniform_int_distribution<int> branch(0, 19);
    for (int i = 0; i < n; ++i) {
        TreeOverlay *parent = nullptr;
        if (i > 0) {
            int p = branch(rng) == 0 ? std::uniform_int_distribution<int>(0, i - 1)(rng) : i - 1;
            parent = tree.Node(p);
        }
        float x = parent ? parent->X() + step(rng) : 500, y = parent ? parent->Y() + step(rng) : 500;
        float z = parent ? parent->Z() + depth(rng) : 50;
        TreeOverlay *node = tree.AddNode(x, y, z, radius(rng), parent);
        node->Type = 2 + i % 3;
    }
}

// The file as another tool writes it: three decimals, ids 1..N, parents by id.
std::string SWCText(TreeHandler &tree)
{
    std::string out = "# generated neuron\n# id type x y z r parent\n";
    char buf[64];
    auto fixed = [&](float v) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
        out.append(buf, r.ptr);
    };
    for (int i = 0; i < tree.NodeCount(); ++i)
        tree.Node(i)->OrderKey = i + 1;
    for (int i = 0; i < tree.NodeCount(); ++i) {
        TreeOverlay *n = tree.Node(i);
        out += std::to_string(i + 1) + ' ' + std::to_string(n->Type) + ' ';
        fixed(n->X());
        out += ' ';
        fixed(n->Y());
        out += ' ';
        fixed(n->Z());
        out += ' ';
        fixed(n->Radius());
        out += ' ' + std::to_string(n->Parent ? n->Parent->OrderKey : -1) + '\n';
    }
    return out;
}

const std::string &Folder()
{
    return bench::ScratchFolder("bench_swc");
}

// A generated file of n nodes, written once per run.
const std::string &InputFile(int n)
{
    static std::map<int, std::string> files;
    auto it = files.find(n);
    if (it != files.end())
        return it->second;
    TreeHandler tree;
    Generate(tree, n);
    std::string path = Folder() + "/in" + std::to_string(n) + ".swc";
    std::string text = SWCText(tree);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return files[n] = path;
}

std::int64_t FileSize(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The floor of loading: one fread of the whole file and a memchr split into lines (views into the
// buffer, no copy per line).
size_t ReadAndSplit(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    // The buffer is kept from one read to the next, as a reader keeps its block: a file larger than
    // the allocator's largest mapping threshold would otherwise be a fresh mapping, whose pages are
    // faulted in again on every warm read. The first-use floor, in a fresh process, pays for them.
    static std::string buffer;
    buffer.assign(size_t(FileSize(path)), '\0');
    size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    std::vector<std::string_view> lines;
    const char *p = buffer.data(), *end = p + got;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = nl ? nl : end;
        lines.emplace_back(p, size_t(stop - p));
        p = stop + 1;
    }
    benchmark::DoNotOptimize(lines.data());
    return lines.size();
}

// The floor of saving: one fwrite of the same bytes.
bool WriteOnce(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// What a safe save cannot do without: the same fwrite to a temporary, flushed to the disk, renamed
// over the target.
bool WriteFlushRename(const std::string &path, const std::string &bytes)
{
    const std::string temp = path + ".part";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string ReadAll(const std::string &path)
{
    std::string bytes(size_t(FileSize(path)), '\0');
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f) {
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    return bytes;
}

// Runs this program again as "--fresh <mode> <file>" and answers the number the child printed:
// the seconds of one operation on a fresh heap in a fresh process, or for "memory" the heap bytes
// per loaded node (negative when the child failed).
double TimeInFreshProcess(const char *mode, const std::string &path)
{
    return bench::NumberFromFreshProcess({"bench_swc", "--fresh", mode, path});
}

// The child's side of TimeInFreshProcess.
int FreshProcessMain(const std::string &mode, const std::string &path)
{
    auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (mode == "read") {
        ok = ReadAndSplit(path) > 0;
    } else if (mode == "load") {
        TreeHandler tree;
        ok = tree.LoadSWC(path, true) == 1;
    } else if (mode == "copy") {
        // The undo snapshot of a tree of n nodes (n given in place of a path): the nodes of the copy
        // land on memory this process has not used before.
        TreeHandler tree, copy;
        Generate(tree, std::atoi(path.c_str()));
        start = std::chrono::steady_clock::now();
        copy.CopyFrom(&tree);
        ok = copy.NodeCount() == tree.NodeCount();
    } else if (mode == "memory") {
        // Heap bytes in use per node once the tree is loaded (what the tree keeps, not what the
        // load needed on the way): the C heap and the node pool's chunks, whole, spare included.
        auto inUse = [] {
            return mallinfo2().uordblks + mallinfo2().hblkhd +
                   TreeOverlay::Pool().GetStats().Chunks * NodePool::ChunkBytes;
        };
        const size_t before = inUse();
        TreeHandler tree;
        ok = tree.LoadSWC(path, true) == 1 && tree.NodeCount() > 0;
        const size_t after = inUse();
        std::printf("%.1f\n", ok ? double(after - before) / tree.NodeCount() : 0.0);
        return ok ? 0 : 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.9f\n", seconds);
    return ok ? 0 : 1;
}

// Heap bytes per loaded node, measured in a fresh process.
void BM_MemoryPerNode(benchmark::State &state)
{
    const std::string &path = InputFile(int(state.range(0)));
    double bytes = 0;
    for (auto _ : state)
        bytes = TimeInFreshProcess("memory", path);
    if (bytes <= 0)
        state.SkipWithError("the fresh process failed");
    state.counters["bytes_per_node"] = bytes;
}

void BM_ReadAndSplitLines(benchmark::State &state)
{
    const std::string &path = InputFile(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadAndSplit(path));
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.SetComplexityN(state.range(0));
}

// First use: each iteration is a new process that reads (or loads) the file once.
void FirstUse(benchmark::State &state, const char *mode)
{
    const std::string &path = InputFile(int(state.range(0)));
    for (auto _ : state) {
        double seconds = TimeInFreshProcess(mode, path);
        if (seconds < 0) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}
void BM_FirstReadAndSplitLines(benchmark::State &state)
{
    FirstUse(state, "read");
}
void BM_FirstLoadSWC(benchmark::State &state)
{
    FirstUse(state, "load");
}
void BM_FirstCopyFrom(benchmark::State &state)
{
    const std::string n = std::to_string(state.range(0));
    for (auto _ : state) {
        double seconds = TimeInFreshProcess("copy", n);
        if (seconds < 0) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_WriteOnce(benchmark::State &state)
{
    TreeHandler tree;
    tree.LoadSWC(InputFile(int(state.range(0))), true);
    const std::string out = Folder() + "/floor.swc";
    tree.SaveSWC(out, false);
    const std::string bytes = ReadAll(out); // exactly what the save writes
    for (auto _ : state)
        if (!WriteOnce(out, bytes))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
    state.SetComplexityN(state.range(0));
}

void BM_WriteFlushRename(benchmark::State &state)
{
    TreeHandler tree;
    tree.LoadSWC(InputFile(int(state.range(0))), true);
    const std::string out = Folder() + "/floor.swc";
    tree.SaveSWC(out, false);
    const std::string bytes = ReadAll(out);
    for (auto _ : state)
        if (!WriteFlushRename(out, bytes))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

void BM_LoadSWC(benchmark::State &state)
{
    const std::string &path = InputFile(int(state.range(0)));
    TreeHandler tree;
    // Warm-up: a load holds the old and the new tree at once, so two loads grow the heap fully.
    tree.LoadSWC(path, true);
    tree.LoadSWC(path, true);
    for (auto _ : state) {
        if (tree.LoadSWC(path, true) != 1)
            state.SkipWithError(tree.LastSWCError().Text().c_str());
        benchmark::DoNotOptimize(tree.NodeCount());
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.SetComplexityN(state.range(0));
}

void BM_SaveSWC(benchmark::State &state)
{
    const std::string &path = InputFile(int(state.range(0)));
    TreeHandler tree;
    tree.LoadSWC(path, true);
    const std::string out = Folder() + "/out.swc";
    tree.SaveSWC(out, false); // warm-up
    for (auto _ : state)
        if (tree.SaveSWC(out, false) != 1)
            state.SkipWithError("save failed");
    state.SetBytesProcessed(state.iterations() * FileSize(out));
    state.SetComplexityN(state.range(0));
}

void BM_CopyFrom(benchmark::State &state)
{
    TreeHandler tree, copy;
    Generate(tree, int(state.range(0)));
    for (auto _ : state)
        copy.CopyFrom(&tree);
    state.SetComplexityN(state.range(0));
}

// The floor of any reordering of a shuffled list: one read of every node's parent link, in list
// order (no sort can see less of each node).
void BM_ReadEveryParent(benchmark::State &state)
{
    TreeHandler tree;
    Generate(tree, int(state.range(0)));
    std::mt19937 rng(7);
    std::shuffle(tree.Overlays.begin(), tree.Overlays.end(), rng);
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        for (int i = 0; i < tree.NodeCount(); ++i)
            sum += reinterpret_cast<std::uintptr_t>(tree.Node(i)->Parent);
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
}

// The list shuffled: nodes are visited in an order that has nothing to do with where they lie.
void BM_SortParentFirst(benchmark::State &state)
{
    TreeHandler tree;
    Generate(tree, int(state.range(0)));
    std::mt19937 rng(7);
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(tree.Overlays.begin(), tree.Overlays.end(), rng);
        state.ResumeTiming();
        tree.SortParentFirst();
    }
    state.SetComplexityN(state.range(0));
}

// A list already in the sort's order, as before a save of a loaded file.
void BM_SortParentFirstInOrder(benchmark::State &state)
{
    TreeHandler tree;
    Generate(tree, int(state.range(0)));
    tree.SortParentFirst();
    for (auto _ : state)
        tree.SortParentFirst();
    state.SetComplexityN(state.range(0));
}

// The list listed backwards (every child before its parent), the nodes where they were made.
void BM_SortParentFirstReversed(benchmark::State &state)
{
    TreeHandler tree;
    Generate(tree, int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::reverse(tree.Overlays.begin(), tree.Overlays.end());
        state.ResumeTiming();
        tree.SortParentFirst();
    }
    state.SetComplexityN(state.range(0));
}

void BM_NearestNode(benchmark::State &state)
{
    TreeHandler tree;
    Generate(tree, int(state.range(0)));
    TImage image(1000, 1000);
    ScrollingWin view(&image);
    view.ScrollX = view.ScrollY = 0;
    tree.Draw(&view);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> where(0, 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.NearestNode(where(rng), where(rng)));
    state.SetComplexityN(state.range(0));
}

void BM_SelectOverlapping(benchmark::State &state)
{
    TreeHandler tree;
    Generate(tree, int(state.range(0)));
    // One node in a hundred sits on another one.
    for (int i = 100; i < tree.NodeCount(); i += 100) {
        tree.Node(i)->X() = tree.Node(i - 50)->X();
        tree.Node(i)->Y() = tree.Node(i - 50)->Y();
        tree.Node(i)->Z() = tree.Node(i - 50)->Z();
    }
    for (auto _ : state) {
        state.PauseTiming();
        tree.DeselectAll();
        state.ResumeTiming();
        tree.SelectOverlapping();
    }
    state.SetComplexityN(state.range(0));
}

// Trees of 10^4, 10^5 and 10^6 nodes, timed in milliseconds.
void TreeSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReadAndSplitLines)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_MemoryPerNode)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstReadAndSplitLines)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_FirstLoadSWC)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteOnce)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_WriteFlushRename)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadSWC)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SaveSWC)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_CopyFrom)->Apply(TreeSizes)->MinTime(1)->Complexity();
BENCHMARK(BM_FirstCopyFrom)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SortParentFirst)->Apply(TreeSizes)->Complexity();
BENCHMARK(BM_SortParentFirstReversed)->Apply(TreeSizes)->Complexity();
BENCHMARK(BM_SortParentFirstInOrder)->Apply(TreeSizes)->Complexity();
BENCHMARK(BM_ReadEveryParent)->Apply(TreeSizes);
BENCHMARK(BM_NearestNode)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_SelectOverlapping)->Apply(TreeSizes)->MinTime(1)->Complexity();

// Prints, after the usual table, how loading and saving compare with the line split of the same
// file, and how each operation grew from the smaller to the larger size.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ratio = [this](const std::string &a, const std::string &b) {
            return seconds.count(a) && seconds.count(b) && seconds[b] > 0 ? seconds[a] / seconds[b] : 0.0;
        };
        std::printf(
            "\nAgainst the floors, 10^6 nodes (load: one fread + memchr line split of the same file;\n"
            "save: one fwrite of the same bytes):\n");
        std::printf("  first load (fresh process) %.2fx, warm load %.2fx (target <= 8)\n",
                    ratio("BM_FirstLoadSWC/1000000", "BM_FirstReadAndSplitLines/1000000"),
                    ratio("BM_LoadSWC/1000000", "BM_ReadAndSplitLines/1000000"));
        std::printf("  save %.2fx one fwrite (target <= 4), %.2fx fwrite + fsync + rename\n",
                    ratio("BM_SaveSWC/1000000", "BM_WriteOnce/1000000"),
                    ratio("BM_SaveSWC/1000000", "BM_WriteFlushRename/1000000"));
        std::printf(
            "Copy of 10^6 nodes (an undo snapshot): first use (fresh process) %.1f ms, warm %.1f ms\n",
            seconds.count("BM_FirstCopyFrom/1000000") ? seconds["BM_FirstCopyFrom/1000000"] : 0.0,
            seconds.count("BM_CopyFrom/1000000") ? seconds["BM_CopyFrom/1000000"] : 0.0);
        std::printf("Growth from 10^5 to 10^6 nodes (10 is linear):\n");
        for (const char *name : {"BM_ReadAndSplitLines", "BM_LoadSWC", "BM_WriteOnce", "BM_SaveSWC"})
            std::printf("  %-22s %.1f\n", name,
                        ratio(std::string(name) + "/1000000", std::string(name) + "/100000"));
        std::printf("Growth from 10^4 to 10^5 and from 10^5 to 10^6 nodes (10 is linear, 100 quadratic):\n");
        for (const char *name :
             {"BM_CopyFrom", "BM_ReadEveryParent", "BM_SortParentFirst", "BM_SortParentFirstReversed",
              "BM_SortParentFirstInOrder", "BM_NearestNode", "BM_SelectOverlapping"})
            std::printf("  %-26s %5.1f %5.1f\n", name,
                        ratio(std::string(name) + "/100000", std::string(name) + "/10000"),
                        ratio(std::string(name) + "/1000000", std::string(name) + "/100000"));
        std::printf("Sorting a shuffled list against one read of every parent link in the same order:\n");
        for (const char *size : {"/10000", "/100000", "/1000000"})
            std::printf(
                "  %-9s %5.1fx\n", size + 1,
                ratio(std::string("BM_SortParentFirst") + size, std::string("BM_ReadEveryParent") + size));
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }

private:
    std::map<std::string, double> seconds;
};
} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--fresh")
        return FreshProcessMain(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    // The allocator runs as in the program (its own settings), so the warm figures are what the
    // program sees; the first-use figures run in fresh processes. The node pool gives the chunks of
    // a freed tree back, as in the program, so the warm figures of loading and copying include the
    // faults of its (huge) pages.
    InputFile(100000);
    InputFile(1000000);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
