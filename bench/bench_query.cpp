// A query over 100 SWC files of 10^4 nodes each: loading the data sources against reading the
// same bytes with fread, and filtering with the statistics of every property against one plain
// pass over the same values. First-use figures (one run on a heap not yet grown) come first.
#include "analysis/Query.h"
#include "bench/BenchSupport.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/support/SilentMessages.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
testsupport::SilentMessages silent;
constexpr int Files = 100, Nodes = 10000;

const std::string &Folder()
{
    return bench::ScratchFolder("bench_query");
}

const std::vector<std::string> &InputFiles()
{
    static const std::vector<std::string> files = [] {
        std::vector<std::string> names;
        for (int f = 0; f < Files; ++f) {
            std::mt19937 rng(static_cast<unsigned>(f + 1));
            std::uniform_real_distribution<float> step(-2, 2), radius(0.5f, 3);
            std::uniform_int_distribution<int> branch(0, 19);
            TreeHandler tree;
            for (int i = 0; i < Nodes; ++i) {
                TreeOverlay *parent = nullptr;
                if (i > 0)
                    parent = tree.Node(branch(rng) == 0 ? std::uniform_int_distribution<int>(0, i - 1)(rng)
                                                        : i - 1);
                TreeOverlay *node =
                    tree.AddNode(parent ? parent->X() + step(rng) : 0, parent ? parent->Y() + step(rng) : 0,
                                 parent ? parent->Z() + step(rng) / 4 : 0, radius(rng), parent);
                node->Type = i == 0 ? 1 : 2 + i % 3;
            }
            names.push_back(Folder() + "/n" + std::to_string(f) + ".swc");
            tree.SaveSWC(names.back(), false);
        }
        return names;
    }();
    return files;
}

std::int64_t TotalBytes()
{
    std::int64_t total = 0;
    for (const std::string &f : InputFiles()) {
        struct stat st;
        total += ::stat(f.c_str(), &st) == 0 ? st.st_size : 0;
    }
    return total;
}

// A query as a user builds it: every type, two segment limitations, every output of every property.
void SetUp(Query &q)
{
    for (int t = 1; t <= 4; ++t)
        q.IncludeType(t);
    q.AddLimitation(-1, true, false, "Seg Length", ">", 0.5f);
    q.AddLimitation(-1, true, false, "Seg Diameter", "<", 5.5f);
    for (const auto &[name, entry] : bench::DefaultOptions().PropertyTable)
        q.AddOutput(name, true, true, true, true);
}

void BM_ReadBytes(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &f : InputFiles()) {
            struct stat st;
            ::stat(f.c_str(), &st);
            std::string bytes(static_cast<size_t>(st.st_size), '\0');
            FILE *in = std::fopen(f.c_str(), "rb");
            benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), in));
            std::fclose(in);
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

// Load every file as a data source (SWC read and morphometrics), then run.
void BM_QueryFromFiles(benchmark::State &state)
{
    platform::SetMessageService(&silent);
    for (auto _ : state) {
        Query q(&bench::DefaultOptions());
        for (const std::string &f : InputFiles())
            if (q.AddFile(f) < 0)
                state.SkipWithError("file refused");
        SetUp(q);
        q.Run(false);
        benchmark::DoNotOptimize(bench::DefaultOptions().PropertyTable["Seg Length"].average);
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

Query &Loaded()
{
    static Query q = [] {
        platform::SetMessageService(&silent);
        Query query(&bench::DefaultOptions());
        for (const std::string &f : InputFiles())
            query.AddFile(f);
        return query;
    }();
    return q;
}

// The filter and the four statistics of all 36 properties over 10^6 segments.
void BM_QueryRun(benchmark::State &state)
{
    Query &q = Loaded();
    SetUp(q);
    for (auto _ : state) {
        q.Run(false);
        benchmark::DoNotOptimize(bench::DefaultOptions().PropertyTable["Seg Length"].average);
    }
    state.counters["segments"] = Files * Nodes;
}

// The floor of the statistics: one pass per property and statistic over the values, read
// straight from the records' maps, with nothing filtered.
void BM_PlainPasses(benchmark::State &state)
{
    Query &q = Loaded();
    std::vector<PropertyName> names;
    for (const auto &[name, entry] : bench::DefaultOptions().PropertyTable)
        if (entry.origin == "seg")
            names.emplace_back(name);
    for (auto _ : state) {
        float acc = 0;
        // 36 properties x 5 passes (min, max, avg, and the two of the deviation), segment values.
        for (int pass = 0; pass < 5 * 36 / static_cast<int>(names.size()); ++pass)
            for (const PropertyName &name : names)
                for (const NeuronData &d : q.DataSources())
                    for (const segData &s : d.segs) {
                        auto it = s.props.find(name);
                        acc += it != s.props.end() ? it->second : 0;
                    }
        benchmark::DoNotOptimize(acc);
    }
}
} // namespace

BENCHMARK(BM_QueryFromFiles)->Name("FirstUse/QueryFromFiles")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryFromFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPasses)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
