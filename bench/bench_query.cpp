// A query over 100 SWC files of 10^4 nodes each: loading the data sources against reading the
// same bytes with fread, and filtering with the statistics of every property against one plain
// pass over the same values. First-use figures (one run on a heap not yet grown) come first.
// Then a query over 3,000 small files of 300 nodes each, where what each file's load costs beside
// its nodes shows: against one fread of each file, first use in a fresh process beside warm.
#include "analysis/Query.h"
#include "bench/BenchSupport.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/support/SilentMessages.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// Count SWC files of NodeCount nodes each in Folder, made where they are not there yet.
std::vector<std::string> MakeInputFiles(const std::string &Folder, int Count, int NodeCount)
{
    std::filesystem::create_directories(Folder);
    std::vector<std::string> names;
    for (int f = 0; f < Count; ++f) {
        names.push_back(Folder + "/n" + std::to_string(f) + ".swc");
        if (std::filesystem::exists(names.back()))
            continue;
        std::mt19937 rng(static_cast<unsigned>(f + 1));
        std::uniform_real_distribution<float> step(-2, 2), radius(0.5f, 3);
        std::uniform_int_distribution<int> branch(0, 19);
        TreeHandler tree;
        for (int i = 0; i < NodeCount; ++i) {
            TreeOverlay *parent = nullptr;
            if (i > 0)
                parent =
                    tree.Node(branch(rng) == 0 ? std::uniform_int_distribution<int>(0, i - 1)(rng) : i - 1);
            TreeOverlay *node =
                tree.AddNode(parent ? parent->X() + step(rng) : 0, parent ? parent->Y() + step(rng) : 0,
                             parent ? parent->Z() + step(rng) / 4 : 0, radius(rng), parent);
            node->Type = i == 0 ? 1 : 2 + i % 3;
        }
        tree.SaveSWC(names.back(), false);
    }
    return names;
}

const std::vector<std::string> &InputFiles()
{
    static const std::vector<std::string> files = MakeInputFiles(Folder(), Files, Nodes);
    return files;
}

constexpr int SmallFiles = 3000, SmallNodes = 300;

const std::string SmallFolder()
{
    return Folder() + "/small";
}

const std::vector<std::string> &SmallInputFiles()
{
    static const std::vector<std::string> files = MakeInputFiles(SmallFolder(), SmallFiles, SmallNodes);
    return files;
}

std::int64_t TotalBytes(const std::vector<std::string> &Files)
{
    std::int64_t total = 0;
    for (const std::string &f : Files) {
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

// The floor of loading: one fread of each file, whole, into a buffer of its size.
void ReadEach(const std::vector<std::string> &Files)
{
    for (const std::string &f : Files) {
        struct stat st;
        ::stat(f.c_str(), &st);
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        FILE *in = std::fopen(f.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
    }
}

void BM_ReadBytes(benchmark::State &state)
{
    InputFiles(); // made before the clock runs
    for (auto _ : state)
        ReadEach(InputFiles());
    state.SetBytesProcessed(state.iterations() * TotalBytes(InputFiles()));
}

// Load every file as a data source (SWC read and morphometrics), then run; false when a file is
// refused.
bool QueryFrom(const std::vector<std::string> &Files)
{
    platform::SetMessageService(&silent);
    Query q(&bench::DefaultOptions());
    for (const std::string &f : Files)
        if (q.AddFile(f) < 0)
            return false;
    SetUp(q);
    q.Run(false);
    benchmark::DoNotOptimize(bench::DefaultOptions().PropertyTable["Seg Length"].average);
    return true;
}

void BM_QueryFromFiles(benchmark::State &state)
{
    InputFiles();
    for (auto _ : state)
        if (!QueryFrom(InputFiles()))
            state.SkipWithError("file refused");
    state.SetBytesProcessed(state.iterations() * TotalBytes(InputFiles()));
}

void BM_ReadSmallFiles(benchmark::State &state)
{
    SmallInputFiles();
    for (auto _ : state)
        ReadEach(SmallInputFiles());
    state.SetBytesProcessed(state.iterations() * TotalBytes(SmallInputFiles()));
}

void BM_QueryFromSmallFiles(benchmark::State &state)
{
    SmallInputFiles();
    for (auto _ : state)
        if (!QueryFrom(SmallInputFiles()))
            state.SkipWithError("file refused");
    state.SetBytesProcessed(state.iterations() * TotalBytes(SmallInputFiles()));
    state.counters["files"] = SmallFiles;
}

// The child's side of the first-use figure: the query over the small files in Folder, in seconds.
int FirstSmallQueryMain(const std::string &Folder)
{
    const std::vector<std::string> files = MakeInputFiles(Folder, SmallFiles, SmallNodes);
    const auto start = std::chrono::steady_clock::now();
    if (!QueryFrom(files))
        return 1;
    std::printf("%.9f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

// The query over the small files in a fresh process: its heap and the files' pages in the
// allocator are new to it, as in a program just started.
void BM_FirstQueryFromSmallFiles(benchmark::State &state)
{
    SmallInputFiles();
    for (auto _ : state) {
        const double seconds = bench::NumberFromFreshProcess({"bench_query", "--first-small", SmallFolder()});
        if (seconds < 0)
            state.SkipWithError("the fresh process failed");
        state.SetIterationTime(std::max(seconds, 0.0));
    }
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
BENCHMARK(BM_FirstQueryFromSmallFiles)
    ->Name("FirstUse/QueryFromSmallFiles")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSmallFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryFromSmallFiles)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--first-small")
        return FirstSmallQueryMain(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
