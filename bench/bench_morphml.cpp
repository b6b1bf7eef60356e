// MorphML reading and writing against the floor of reading and writing the same bytes with one
// fread or fwrite, at two sizes, so that a cost growing faster than the file shows; and the XML
// load of 1 MB of elements with few, the most allowed and far too many attributes. The first-use
// figures (one run on a heap that has not yet grown) come first, beside the warm ones. The save is
// timed on a neuron-like tree and on a chain (the deepest tree), and its first use reports how far
// the peak memory grew beyond the analysis it writes out (measured just before).
#include "analysis/Morphmlhandler.h"
#include "analysis/Query.h"
#include "analysis/Xmlhandler.h"
#include "bench/BenchSupport.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/support/SilentMessages.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
testsupport::SilentMessages silent;

// A neuron-like tree: long unbranched runs, a branch every ~20 nodes.
void Generate(TreeHandler &tree, int n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> step(-2, 2), depth(-0.5f, 0.5f), radius(0.5f, 3);
    std::uniform_int_distribution<int> branch(0, 19);
    for (int i = 0; i < n; ++i) {
        TreeOverlay *parent = nullptr;
        if (i > 0)
            parent = tree.Node(branch(rng) == 0 ? std::uniform_int_distribution<int>(0, i - 1)(rng) : i - 1);
        float x = parent ? parent->X() + step(rng) : 500, y = parent ? parent->Y() + step(rng) : 500;
        float z = parent ? parent->Z() + depth(rng) : 50;
        TreeOverlay *node = tree.AddNode(x, y, z, radius(rng), parent);
        node->Type = i == 0 ? 1 : 2 + i % 3;
    }
}

const std::string &Folder()
{
    return bench::ScratchFolder("bench_morphml");
}

// A neuron-like tree of n nodes, or a chain of -n.
TreeHandler &Tree(int n)
{
    static std::map<int, std::unique_ptr<TreeHandler>> trees;
    auto &t = trees[n];
    if (!t) {
        t = std::make_unique<TreeHandler>();
        if (n > 0)
            Generate(*t, n);
        else
            for (TreeOverlay *parent = nullptr; t->NodeCount() < -n;)
                parent = t->AddNode(float(t->NodeCount() % 1000), float(t->NodeCount() / 1000), 1, 1, parent);
    }
    return *t;
}

long PeakBytes()
{
    struct rusage usage {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// The file of n segments with every section, written once per run.
const std::string &InputFile(int n)
{
    static std::map<int, std::string> files;
    auto &f = files[n];
    if (f.empty()) {
        f = Folder() + "/in" + std::to_string(n) + ".xml";
        MorphMLhandler(&Tree(n), &bench::DefaultOptions(), f, "pixels")
            .SaveMorphML(true, true, true, true, true, true);
    }
    return f;
}

std::int64_t FileSize(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::string ReadBytes(const std::string &path)
{
    std::string bytes(static_cast<size_t>(FileSize(path)), '\0');
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f) {
        benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    return bytes;
}

void BM_ReadBytes(benchmark::State &state)
{
    const std::string &path = InputFile(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadBytes(path).size());
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.SetComplexityN(state.range(0));
}

// One fwrite of the bytes the save of the same tree writes.
void BM_WriteBytes(benchmark::State &state)
{
    const std::string bytes = ReadBytes(InputFile(int(state.range(0))));
    const std::string out = Folder() + "/bytes.xml";
    for (auto _ : state) {
        FILE *f = std::fopen(out.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.SetComplexityN(std::abs(state.range(0)));
}

void BM_LoadTree(benchmark::State &state)
{
    platform::SetMessageService(&silent);
    const std::string &path = InputFile(int(state.range(0)));
    for (auto _ : state) {
        MorphMLhandler reader(nullptr, &bench::DefaultOptions(), path, "pixels");
        auto tree = reader.LoadTree();
        if (!tree)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.SetComplexityN(state.range(0));
}

// The stored path: every section present, the values taken from the file.
void BM_LoadNeuronData(benchmark::State &state)
{
    platform::SetMessageService(&silent);
    const std::string &path = InputFile(int(state.range(0)));
    for (auto _ : state) {
        MorphMLhandler reader(nullptr, &bench::DefaultOptions(), path, "pixels");
        NeuronData data;
        if (!reader.LoadNeuronData(data))
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(data.segCount);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.SetComplexityN(state.range(0));
}

// The save of a neuron-like tree, or of a chain for a negative argument, with every section.
void BM_SaveMorphML(benchmark::State &state)
{
    platform::SetMessageService(&silent);
    const int n = int(state.range(0));
    TreeHandler &tree = Tree(n);
    const std::string out = Folder() + "/out.xml";
    // The analysis the save writes out, made and freed first: the save's own memory is what the
    // peak grows beyond it.
    long analysed = 0;
    if (state.max_iterations == 1) {
        {
            NeuronData data(&tree, &bench::DefaultOptions(), false);
            Query summary(&bench::DefaultOptions());
            summary.SummariseNeuron(data, false);
        }
        analysed = PeakBytes();
    }
    for (auto _ : state)
        if (!MorphMLhandler(&tree, &bench::DefaultOptions(), out, "pixels")
                 .SaveMorphML(true, true, true, true, true, true))
            state.SkipWithError("save failed");
    if (analysed)
        state.counters["PeakGrowthBeyondAnalysisMB"] = double(PeakBytes() - analysed) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * FileSize(out));
    state.SetComplexityN(std::abs(n));
}

// About 1 MB of elements with Attributes empty attributes each under one root (a single element
// when that alone passes 1 MB), written once per run. TinyXML checks each attribute against the
// earlier ones of its element, so its cost per byte grows with the attributes per element.
const std::string &AttributeFile(int Attributes)
{
    static std::map<int, std::string> files;
    auto &f = files[Attributes];
    if (f.empty()) {
        std::string element = "<e";
        for (int i = 0; i < Attributes; ++i)
            element += " a" + std::to_string(i) + "=\"\"";
        element += " />\n";
        std::string text = "<r>\n";
        do
            text += element;
        while (text.size() < 1'000'000);
        text += "</r>\n";
        f = Folder() + "/attributes" + std::to_string(Attributes) + ".xml";
        FILE *out = std::fopen(f.c_str(), "wb");
        if (out) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
    }
    return f;
}

void BM_ReadAttributeFile(benchmark::State &state)
{
    const std::string &path = AttributeFile(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadBytes(path).size());
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

// The load (or the refusal past MaxXmlAttributes) of the same file.
void BM_LoadAttributeFile(benchmark::State &state)
{
    const std::string &path = AttributeFile(int(state.range(0)));
    bool loaded = false;
    for (auto _ : state) {
        TiXmlDocument doc;
        AnsiString error;
        loaded = LoadXmlFile(doc, path, MaxMorphMLBytes, error);
        benchmark::DoNotOptimize(doc.FirstChild());
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.SetLabel(loaded ? "loaded" : "refused");
}

constexpr int Small = 12500, Large = 50000;
} // namespace

// First use: one run each, before anything has grown the heap for it.
BENCHMARK(BM_LoadNeuronData)
    ->Name("FirstUse/LoadNeuronData")
    ->Arg(Large)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveMorphML)
    ->Name("FirstUse/SaveMorphML")
    ->Arg(Large)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBytes)
    ->Name("FirstUse/WriteBytes")
    ->Arg(Large)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytes)->Arg(Small)->Arg(Large)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_LoadTree)->Arg(Small)->Arg(Large)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_LoadNeuronData)
    ->Arg(Small)
    ->Arg(Large)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoadAttributeFile)
    ->Name("FirstUse/LoadAttributeFile")
    ->Arg(MaxXmlAttributes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// 4 attributes per element as in a MorphML point, the most that is let through, and 100,000 in one
// element (refused), each against reading the same bytes.
BENCHMARK(BM_ReadAttributeFile)->Arg(4)->Arg(MaxXmlAttributes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAttributeFile)->Arg(4)->Arg(MaxXmlAttributes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBytes)->Arg(Small)->Arg(Large)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_SaveMorphML)->Arg(Small)->Arg(Large)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
// A chain, against one fwrite of its own file.
BENCHMARK(BM_WriteBytes)
    ->Name("Chain/WriteBytes")
    ->Arg(-Small)
    ->Arg(-Large)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SaveMorphML)
    ->Name("Chain/SaveMorphML")
    ->Arg(-Small)
    ->Arg(-Large)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
