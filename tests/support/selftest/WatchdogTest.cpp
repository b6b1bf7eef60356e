// The watchdogs catch a hang, a loop by its CPU time and a call that blocks by the wall-clock
// backstop, and let a call that only waits (as on a busy machine) go on.
#include "tests/support/Watchdog.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <gmock/gmock.h>

#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// The loops below get a wall-clock backstop of ten minutes, so that even on a busy machine it is
// their CPU time that stops them.
bool SpinForever()
{
    std::atomic<unsigned long> n{0}; // atomic, so the loop is not optimised away
    for (;;)
        n.fetch_add(1, std::memory_order_relaxed);
}

bool BlockForever()
{
    for (;;)
        ::pause();
}

// Spends about no CPU time for longer than the watchdogs below allow in CPU time.
bool Wait1500Ms()
{
    std::this_thread::sleep_for(1500ms);
    return true;
}

TEST(RunsInChildWithin, StopsAChildThatLoopsByItsCpuTime)
{
    const testing::AssertionResult result = testsupport::RunsInChildWithin(1s, 600s, SpinForever);
    EXPECT_FALSE(result);
    EXPECT_THAT(result.message(),
                testing::MatchesRegex("the child was stopped by its 1 s CPU watchdog after "
                                      "[0-9]+\\.[0-9] s of CPU \\([0-9]+\\.[0-9] s wall\\)"));
}

TEST(RunsInChildWithin, StopsAChildThatBlocksByItsWallClockBackstop)
{
    const testing::AssertionResult result = testsupport::RunsInChildWithin(10s, 1s, BlockForever);
    EXPECT_FALSE(result);
    EXPECT_THAT(result.message(),
                testing::MatchesRegex("the child was stopped by its 1 s wall-clock backstop after "
                                      "0\\.[0-9] s of CPU \\([0-9]+\\.[0-9] s wall\\)"));
}

// A CPU limit the child sets lower than the call's is the one named.
TEST(RunsInChildWithin, NamesALowerCpuLimitTheChildSetItself)
{
    const testing::AssertionResult result = testsupport::RunsInChildWithin(120s, 600s, [] {
        struct rlimit cpu {
        };
        ::getrlimit(RLIMIT_CPU, &cpu);
        cpu.rlim_cur = 1;
        return ::setrlimit(RLIMIT_CPU, &cpu) == 0 && SpinForever();
    });
    EXPECT_FALSE(result);
    EXPECT_THAT(
        result.message(),
        testing::MatchesRegex("the child was stopped by a 1 s CPU limit of its own \\(this call's "
                              "watchdog allows 120 s\\) after [0-9]+\\.[0-9] s of CPU \\([0-9]+\\.[0-9] s "
                              "wall\\)"));
}

// Every wall-clock backstop, asked for or made from a CPU limit, stays well below ctest's limit on
// the program, so that a call that blocks is named by its own.
TEST(WallClockBackstop, StaysWellBelowTheLimitOnTheProgram)
{
    for (const std::chrono::seconds cpu : {1s, 10s, 120s, 300s}) {
        SCOPED_TRACE(cpu.count());
        EXPECT_LE(testsupport::HangLimit(cpu).WallLimit() * 4, testsupport::ProgramLimit);
        EXPECT_LE(testsupport::HangLimit(cpu, testsupport::ProgramLimit).WallLimit() * 4,
                  testsupport::ProgramLimit);
    }
    EXPECT_EQ(testsupport::HangLimit(10s).WallLimit(), 300s); // far beyond a normal run
    EXPECT_EQ(testsupport::HangLimit(1s, 7s).WallLimit(), 7s);
}

TEST(RunsInChildWithin, LetsAChildTakeLongerOnTheClockThanItsCpuLimit)
{
    EXPECT_TRUE(testsupport::RunsInChildWithin(1s, Wait1500Ms));
}

TEST(RunsInChildWithin, SaysWhenTheChildAnsweredFalse)
{
    const testing::AssertionResult result = testsupport::RunsInChildWithin(10s, [] { return false; });
    EXPECT_FALSE(result);
    EXPECT_THAT(result.message(), testing::StartsWith("the child answered false (exit status 1) after "));
}

TEST(WatchdogDeathTest, EndsTheProgramOnALoopByItsCpuTime)
{
    EXPECT_EXIT(
        {
            testsupport::Watchdog watchdog(1s, 600s, [] { return std::string("FAILED: the loop"); });
            SpinForever();
        },
        testing::ExitedWithCode(1),
        "FAILED: the loop: stopped by its 1 s CPU watchdog after [0-9.]+ s of CPU \\([0-9.]+ "
        "s wall\\)");
}

TEST(WatchdogDeathTest, EndsTheProgramOnACallThatBlocksByItsWallClockBackstop)
{
    EXPECT_EXIT(
        {
            testsupport::Watchdog watchdog(10s, 1s, [] { return std::string("FAILED: the wait"); });
            BlockForever();
        },
        testing::ExitedWithCode(1),
        "FAILED: the wait: stopped by its 1 s wall-clock backstop after 0\\.[0-9] s of CPU \\([0-9.]+ s "
        "wall\\)");
}

TEST(Watchdog, LetsACallTakeLongerOnTheClockThanItsCpuLimit)
{
    testsupport::Watchdog watchdog(1s, "the wait");
    EXPECT_TRUE(Wait1500Ms());
}
} // namespace
