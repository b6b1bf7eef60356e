#pragma once
// How a test tells a hang from a busy machine. Work that loops forever spends CPU time; work that
// is blocked forever spends none; a busy machine only stretches the wall clock. So a limit on a
// wait or a call counts the CPU time the process spends, and the wall clock serves only as a
// backstop, far beyond any normal run, for what blocks. Header-only.
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

namespace testsupport
{
// How many times its CPU limit a wait may take on the wall clock before it counts as blocked: a
// test that gets a twentieth of one core still finishes well within it.
constexpr int WallBackstopFactor = 30;

// ctest's limit on one test program (the build's ARBOLYX_TEST_BACKSTOP_SECONDS).
constexpr std::chrono::seconds ProgramLimit{ARBOLYX_TEST_PROGRAM_SECONDS};

// The longest wall-clock backstop, well below ctest's limit on a program: a call that blocks is
// stopped, and named, by its own backstop, never ended unnamed with its whole program.
constexpr std::chrono::seconds MostWallBackstop = ProgramLimit / 8;

// The wall-clock backstop asked for, at the most MostWallBackstop.
constexpr std::chrono::seconds BoundedBackstop(std::chrono::seconds Wall)
{
    return Wall < MostWallBackstop ? Wall : MostWallBackstop;
}

// The wall-clock backstop of a CPU limit: WallBackstopFactor times it, within MostWallBackstop.
constexpr std::chrono::seconds WallBackstop(std::chrono::seconds Cpu)
{
    return BoundedBackstop(Cpu * WallBackstopFactor);
}

// How long on the clock a test waits for what the event loop brings about (a window shown or made
// active, a repaint): such a wait spends next to no CPU time, so only the clock ends one that
// never ends, far beyond the moments it takes on a busy machine.
constexpr int EventWaitMs = 120000;

// The CPU time this process has spent, all its threads together.
inline std::chrono::duration<double> ProcessCpuTime()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::duration<double>(double(t.tv_sec) + double(t.tv_nsec) * 1e-9);
}

// "10.8 s": seconds with one decimal, whatever the locale.
inline std::string SecondsText(std::chrono::duration<double> Time)
{
    const long long tenths = std::llround(Time.count() * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// A limit that starts when made: up once the process has spent Cpu of CPU time since, or once
// Wall (within MostWallBackstop; by default WallBackstop(Cpu)) has passed on the clock.
class HangLimit
{
public:
    using Clock = std::chrono::steady_clock;

    explicit HangLimit(std::chrono::seconds Cpu) : HangLimit(Cpu, WallBackstop(Cpu)) {}
    HangLimit(std::chrono::seconds Cpu, std::chrono::seconds Wall)
        : cpu(Cpu), wall(BoundedBackstop(Wall)), cpuStart(ProcessCpuTime()), wallStart(Clock::now())
    {
    }

    std::chrono::seconds CpuLimit() const { return cpu; }
    std::chrono::seconds WallLimit() const { return wall; }
    std::chrono::duration<double> CpuSpent() const { return ProcessCpuTime() - cpuStart; }
    std::chrono::duration<double> WallSpent() const { return Clock::now() - wallStart; }

    bool CpuUp() const { return CpuSpent() >= cpu; }
    bool WallUp() const { return WallSpent() >= wall; }
    bool Up() const { return CpuUp() || WallUp(); }

    // What was spent so far: "12.0 s of CPU (31.4 s wall)".
    std::string Spent() const
    {
        return SecondsText(CpuSpent()) + " of CPU (" + SecondsText(WallSpent()) + " wall)";
    }
    // Which limit is up, with what was spent: "its 10 s CPU <Name> after 10.0 s of CPU (31.4 s
    // wall)" or "its 300 s wall-clock backstop after 0.1 s of CPU (300.0 s wall)"; while neither is
    // up, "no limit yet after ...".
    std::string Describe(const std::string &Name = "limit") const
    {
        const std::string spent = Spent();
        if (CpuUp())
            return "its " + std::to_string(cpu.count()) + " s CPU " + Name + " after " + spent;
        if (WallUp())
            return "its " + std::to_string(wall.count()) + " s wall-clock backstop after " + spent;
        return "no limit yet after " + spent;
    }

private:
    std::chrono::seconds cpu, wall;
    std::chrono::duration<double> cpuStart;
    Clock::time_point wallStart;
};
} // namespace testsupport
