// Cost of the three mechanisms in the real simulator, per instance and fixed step, against the
// host's own ExpSyn synapse timed in the same process. Each case runs bench_mechanisms.py under
// Debian's python3: it times runs of one compartment without point processes, with N ExpSyn and
// with N instances of the mechanism; the compartment's own time is taken off both. Instance counts
// 2500, 5000 and 10000 show how the time grows. 2000 steps per run (not 10^4) keep the whole
// benchmark, with its repeated runs, within a few minutes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr int Steps = 2000;
const char* const Mechanisms[] = {"inter2pyr", "glutplast", "QIFCELL"};

struct Timings {
    double empty = 0, expSyn = 0, mechanism = 0;
    bool ok = false;
};

Timings RunHost(const std::string& mechanism, long instances)
{
    const std::string command = std::string("'") + ARBOLYX_HOST_PYTHON + "' '" + ARBOLYX_MECH_BENCH_SCRIPT + "' '" +
                                ARBOLYX_MECH_LIBRARY + "' " + mechanism + " " + std::to_string(instances) + " " +
                                std::to_string(Steps) + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    Timings t;
    if (!pipe)
        return t;
    std::array<char, 512> line{};
    std::string out;
    while (std::fgets(line.data(), line.size(), pipe.get()))
        out += line.data();
    const auto at = out.find("empty=");
    if (at == std::string::npos)
        return t;
    std::istringstream in(out.substr(at));
    in.imbue(std::locale::classic());
    std::string token;
    while (in >> token) {
        const auto eq = token.find('=');
        if (eq == std::string::npos)
            continue;
        std::istringstream value(token.substr(eq + 1));
        value.imbue(std::locale::classic());
        double seconds = 0;
        value >> seconds;
        const std::string key = token.substr(0, eq);
        (key == "empty" ? t.empty : key == "ExpSyn" ? t.expSyn : t.mechanism) = seconds;
    }
    t.ok = t.mechanism > 0;
    return t;
}

void BM_MechanismInHost(benchmark::State& state)
{
    const std::string mechanism = Mechanisms[state.range(0)];
    const long instances = state.range(1);
    state.SetLabel(mechanism);
    const double instanceSteps = double(instances) * Steps;
    for (auto _ : state) {
        const Timings t = RunHost(mechanism, instances);
        if (!t.ok) {
            state.SkipWithError("the simulator run failed");
            return;
        }
        const double own = t.mechanism - t.empty, baseline = t.expSyn - t.empty;
        state.SetIterationTime(own);
        state.counters["ns_per_instance_step"] = own / instanceSteps * 1e9;
        state.counters["ExpSyn_ns_per_instance_step"] = baseline / instanceSteps * 1e9;
        state.counters["ratio_to_ExpSyn"] = own / baseline;
        state.counters["empty_run_ms"] = t.empty * 1e3;
    }
}

BENCHMARK(BM_MechanismInHost)
    ->ArgsProduct({{0, 1, 2}, {2500, 5000, 10000}})
    ->ArgNames({"mech", "instances"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
