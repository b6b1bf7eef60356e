// The memory budget at its edges: the records of slices refused at exactly the byte beyond what
// fits, a project's slice of a file of a million pages, the halving's figure for sides of one
// pixel, a cancel during a halving's last slice, the budget an operation leaves once it has
// ended, failed or been cancelled under an address-space limit, and the budget of one stack loaded
// again and again while a pool's threads come and go.
#include "core/images/Multistacklib.h"
#include "core/images/Projectfile.h"
#include "core/images/Serialstacklib.h"
#include "platform/System.h"
#include "tests/core/images/ImageFiles.h"
#include "tests/core/images/ReadOracle.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TiffPages.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using testsupport::BudgetScope;
using testsupport::RecordingMessages;
using testsupport::TempDir;
using namespace readoracle;

const char *RecordsRefused = " slices, whose records alone would take more than the ";

// A stack is refused once its records would pass the budget: the records of exactly the slices
// that fit are taken, one record (or, for a TIFF's pages, one record and its walk) more is not,
// and neither is a byte less room than they take.
TEST(BudgetEdges, SliceRecordsFitToTheByte)
{
    TempDir dir;
    const std::string bmp = dir.File("a.bmp");
    imagefiles::WriteBmp(bmp, 4, 4, 8, std::vector<unsigned char>(16, 7));
    // Slices added one file at a time: a budget of K records takes K of them, the next is refused.
    const std::int64_t record = SliceRecordBytes(bmp);
    const int k = int((MinRecordRoom + record - 1) / record) + 1; // beyond the room always given
    for (const std::int64_t budget : {k * record, k * record - 1}) {
        SCOPED_TRACE("files, a budget of " + std::to_string(budget));
        const int fits = int(budget / record);
        BudgetScope scope(budget);
        SerialStack stack;
        AnsiString refusal;
        int added = 0;
        while (added <= fits && stack.AddSliceFile(bmp, &refusal) == 1)
            ++added;
        EXPECT_EQ(added, fits);
        EXPECT_EQ(stack.SliceCount(), fits);
        EXPECT_EQ(refusal.rfind(
                      bmp + ": the stack would hold more than " + std::to_string(fits) + RecordsRefused, 0),
                  0u)
            << refusal;
    }
    // The pages of one TIFF: each takes its record and what the walk holds for it.
    const std::string tiff = dir.File("tiny.tif");
    const std::int64_t page = SliceRecordBytes(tiff) + TiffWalkBytesPerPage;
    const int n = int(MinRecordRoom / page) + 2;
    const struct {
        const char *Name;
        int Pages;
        std::int64_t Budget;
        bool Opens;
        int Fit; // the slices the refusal says fit
    } cases[] = {
        {"exactly the pages that fit", n, n * page, true, n},
        {"one byte less", n, n * page - 1, false, n - 1},
        {"one page more", n + 1, n * page, false, n},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(testsupport::WriteTinyPages(tiff, std::uint32_t(c.Pages)));
        BudgetScope scope(c.Budget);
        RecordingMessages messages;
        SerialStack stack;
        AnsiString refusal;
        EXPECT_EQ(stack.AddSliceFile(tiff, &refusal), c.Opens ? 2 : 0);
        EXPECT_EQ(stack.SliceCount(), c.Opens ? c.Pages : 0);
        if (c.Opens)
            EXPECT_EQ(refusal, "");
        else
            EXPECT_EQ(refusal.rfind(tiff + ": the stack would hold more than " + std::to_string(c.Fit) +
                                        RecordsRefused,
                                    0),
                      0u)
                << refusal;
        EXPECT_TRUE(messages.Texts.empty());
    }
}

// A project that uses one page of a TIFF of a million pages measures and reads that page: the
// chain of pages beyond it is never walked (a walk would read the whole file).
TEST(BudgetEdges, AProjectsSliceOfAMillionPagesWalksNoFurtherThanItsPage)
{
    TempDir dir;
    const std::string file = dir.File("million.tif");
    ASSERT_TRUE(testsupport::WriteTinyPages(file, 1000000));
    testsupport::WriteFile(dir.File("p.aproj"), "#PRJV1.0\r\n0 0 0\r\n0 0 0 " + file + "#0\r\n0 0 1 " + file +
                                                    "#2\r\n#-------------------\r\n");
    BudgetScope scope(std::int64_t(64) << 20);
    EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
        [&] {
            RecordingMessages messages;
            const std::int64_t before = BytesRead();
            MultiStack stacks;
            ReadProjectFile(dir.File("p.aproj"), stacks);
            if (!Check(stacks.Count() == 1 && stacks.Stacks[0]->SliceCount() == 2, "the project"))
                return false;
            SerialStack &stack = *stacks.Stacks[0];
            bool ok = Check(ProjectWithinMemoryBudget(stacks, 0) == ProjectFit::Together &&
                                stack.MeasuredBytes() == 2,
                            "the fit");
            ok = Check(stack.GetBitmap(1) && stack.GetBitmap(1)->Row(0)[0] == 7, "page 2 read") && ok;
            const std::int64_t read = BytesRead() - before;
            return Check(read < (1 << 20), std::to_string(read) + " bytes read") &&
                   Check(messages.Texts.empty(), "no message") && ok;
        },
        30));
}

// Halving keeps a side of one pixel: the figure a stack read on first use is halved by (or
// refused with) is what the halves take, for sides of one pixel as for others.
TEST(BudgetEdges, TheHalvedFigureKeepsASideOfOnePixel)
{
    TempDir dir;
    const struct {
        int Width, Height;
    } sides[] = {{1, 1}, {1, 4000}, {4000, 1}, {5, 3}};
    for (const auto &s : sides) {
        SCOPED_TRACE(std::to_string(s.Width) + " x " + std::to_string(s.Height));
        const std::string file = dir.File(std::to_string(s.Width) + "x" + std::to_string(s.Height) + ".tif");
        imagefiles::WriteTiff(file, imagefiles::GreyPages(2, s.Width, s.Height));
        const std::int64_t halved =
            2 * std::int64_t(TFakeBitmap::HalfSide(s.Width)) * TFakeBitmap::HalfSide(s.Height);
        BudgetScope scope(1); // read on first use
        SerialStack stack;
        {
            RecordingMessages opening;
            ASSERT_TRUE(stack.LoadStack(file, false));
            ASSERT_TRUE(stack.LoadAllBitmaps());
            ASSERT_TRUE(stack.LoadDeferred());
        }
        SetStackMemoryBudget(halved - 1);
        RecordingMessages messages;
        SerialStack refused;
        EXPECT_FALSE(refused.CopyHalfSize(&stack));
        const auto [bytes, budget] = SizeTexts(halved, halved - 1);
        EXPECT_EQ(messages.Texts, std::vector<std::string>{"The halved stack would take " + bytes +
                                                           ", more than the " + budget +
                                                           " this machine can safely hold at once, so the "
                                                           "stack was not halved."});
        SetStackMemoryBudget(halved);
        SerialStack half;
        ASSERT_TRUE(half.CopyHalfSize(&stack));
        ASSERT_EQ(half.SliceCount(), 2);
        std::int64_t taken = 0;
        for (int i = 0; i < 2; ++i)
            taken += std::int64_t(half.GetBitmap(i)->Width) * half.GetBitmap(i)->Height;
        EXPECT_EQ(taken, halved);
    }
}

// Restores the clock the program reads once a test that drives it ends.
struct TickScope {
    explicit TickScope(std::function<std::uint64_t()> Source) { platform::SetTickSource(std::move(Source)); }
    ~TickScope() { platform::SetTickSource({}); }
};

// A halving that reports asks at every slice whether it is cancelled, and once more after the last:
// a cancel pressed while the last slice was read leaves no copy, as one pressed earlier does.
TEST(BudgetEdges, ACancelDuringTheLastSliceOfAHalvingLeavesNoCopy)
{
    TempDir dir;
    const std::string file = dir.File("s.tif");
    imagefiles::WriteTiff(file, imagefiles::GreyPages(3, 8, 6));
    std::uint64_t now = 0;
    TickScope ticks([&] { return now += 1000; }); // each poll comes long after the last: it reports
    const struct {
        const char *Name;
        float CancelAt; // the fraction at whose report the cancel is seen; beyond 1: never
        bool Halved;
    } cases[] = {
        {"never", 2.0f, true},
        {"during the first slice", 1.0f / 3.0f, false},
        {"during the last slice", 1.0f, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(file, false));
        ASSERT_TRUE(stack.LoadAllBitmaps());
        SerialStack half;
        std::vector<float> reports;
        half.Callback = StackLoadCallback([&](const AnsiString &, float progress, bool *cancel) {
            reports.push_back(progress);
            if (cancel && progress >= c.CancelAt)
                *cancel = true;
        });
        RecordingMessages messages;
        EXPECT_EQ(half.CopyHalfSize(&stack), c.Halved);
        EXPECT_EQ(half.SliceCount(), c.Halved ? 3 : 0);
        EXPECT_EQ(stack.SliceCount(), 3);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), c.CancelAt > 1 ? 1.0f : c.CancelAt);
        EXPECT_TRUE(messages.Texts.empty());
    }
}

// Runs the test Name again in a process of its own, whose heap holds nothing earlier tests freed
// (a child forked from this one would inherit it). fork and exec, not QProcess: ThreadSanitizer's
// runtime does not survive Qt's clone. The address sanitizer is asked to give freed blocks back
// at once rather than keep them aside, as the C library's allocator is to be seen doing.
testing::AssertionResult RunsInFreshProcess(const std::string &Name)
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> names{"ARBOLYX_FRESH_PROCESS=1",
                                   "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"};
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            names.emplace_back(*e);
    std::vector<char *> env;
    for (std::string &n : names)
        env.push_back(n.data());
    env.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=" + Name;
    char *argv[] = {self.data(), filter.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv, env.data());
        ::_exit(127);
    }
    if (pid < 0)
        return testing::AssertionFailure() << "no process";
    int status = 0; // its children have CPU watchdogs of their own
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the run on its own ended with " << status;
}

// ThreadSanitizer's allocator keeps no running count of the large blocks it hands out, so in its
// build the budget cannot follow what the program holds beside its slices.
bool AllocatorCountsWhatItHolds()
{
#if defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return false;
#endif
#endif
    return true;
}

// Under an address-space limit the budget follows what the program takes: an operation that
// ends, fails or is cancelled gives back what it took, so the budget after it is within one slice
// of the budget before it (refused turns, a halving completed and let go, one cancelled, the
// stack read again).
TEST(BudgetEdges, AnOperationLeavesTheBudgetWhereItWas)
{
    if (!AllocatorCountsWhatItHolds())
        GTEST_SKIP() << "ThreadSanitizer's allocator counts no large block it hands out";
    if (!std::getenv("ARBOLYX_FRESH_PROCESS")) {
        EXPECT_TRUE(RunsInFreshProcess("BudgetEdges.AnOperationLeavesTheBudgetWhereItWas"));
        return;
    }
    TempDir dir;
    const std::string file = dir.File("s.tif");
    // Slices whose blocks the allocator maps on their own, and slices (and halves) it takes from
    // its heaps.
    const struct {
        int Pages, Side;
    } cases[] = {{48, 2048}, {400, 256}};
    for (const auto &c : cases) {
        const int pages = c.Pages;
        const std::int64_t slice = std::int64_t(c.Side) * c.Side;
        SCOPED_TRACE(std::to_string(pages) + " slices of " + std::to_string(slice) + " bytes");
        ASSERT_TRUE(testsupport::WriteGreyDeflatePages(file, pages, std::uint32_t(c.Side)));
        EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(120), [&] {
            RecordingMessages messages;
            MultiStack stacks;
            SerialStack *stack = stacks.AddStack();
            if (!Check(stack->LoadStack(file, false), "the stack"))
                return false;
            // Room for two thirds of the stack beside what the program uses now: a budget of a third.
            struct rlimit limit {
            };
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(StatmBytes(1) + pages * slice * 2 / 3);
            if (!Check(::setrlimit(RLIMIT_AS, &limit) == 0, "the limit") ||
                !Check(stack->LoadAllBitmaps() && stack->LoadDeferred(), "read on first use"))
                return false;
            bool ok = true;
            std::int64_t budget = StackMemoryBudget();
            auto within = [&](const std::string &after) {
                const std::int64_t now = StackMemoryBudget();
                ok = Check(std::abs(now - budget) <= slice, "the budget " + std::to_string(now) + " after " +
                                                                after + ", " + std::to_string(budget) +
                                                                " before") &&
                     ok;
                budget = now;
            };
            for (int i = 0; i < 3; ++i) {
                stacks.RotateX(); // refused: the turned copy would take all of the stack
                within("a refused turn");
            }
            {
                SerialStack half;
                ok = Check(half.CopyHalfSize(stack) && half.SliceCount() == pages, "halved") && ok;
            }
            within("a halving let go");
            {
                std::uint64_t now = 0;
                TickScope ticks([&] { return now += 1000; });
                SerialStack half;
                half.Callback = StackLoadCallback([](const AnsiString &, float progress, bool *cancel) {
                    if (cancel && progress >= 0.16f)
                        *cancel = true;
                });
                ok =
                    Check(!half.CopyHalfSize(stack) && half.SliceCount() == 0, "the halving cancelled") && ok;
            }
            within("a halving cancelled");
            stack->DeleteSlices();
            ok = Check(stack->LoadStack(file, false) && stack->LoadAllBitmaps() && stack->LoadDeferred() &&
                           stack->GetBitmap(pages - 1),
                       "read again") &&
                 ok;
            within("the stack read again");
            stacks.RotateX();
            within("a turn refused after");
            std::size_t refusals = 0;
            for (const auto &text : messages.Texts)
                refusals += text.rfind("The rotated stack would take ", 0) == 0;
            return Check(refusals == 4, std::to_string(messages.Texts.size()) + " messages") && ok;
        }));
    }
}

// Under an address-space limit the budget is one figure for one stack: loaded again and again, it
// stays where it was while a pool's threads (each with its stack and its allocator's heap arena,
// 72 MB of address space) are made and let go. It still follows what the program holds: a block
// held beside the slices lowers it by half the block until let go.
TEST(BudgetEdges, OneStackLoadedAgainKeepsItsBudgetWhileAPoolsThreadsComeAndGo)
{
    if (!AllocatorCountsWhatItHolds())
        GTEST_SKIP() << "ThreadSanitizer's allocator counts no large block it hands out";
    if (!std::getenv("ARBOLYX_FRESH_PROCESS")) {
        // Fresh: threads made earlier in this process leave arenas and stacks for new ones to reuse.
        EXPECT_TRUE(
            RunsInFreshProcess("BudgetEdges.OneStackLoadedAgainKeepsItsBudgetWhileAPoolsThreadsComeAndGo"));
        return;
    }
    TempDir dir;
    const std::string file = dir.File("s.tif");
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(file, 8, 1024));
    // Far below what one thread reserves; what the pool's own records and the threads' caches of
    // freed blocks hold while they run.
    constexpr std::int64_t Tolerance = 1 << 20;
    constexpr int Threads = 8;
    EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(60), [&] {
        RecordingMessages messages;
        // Room for the threads and the stack beside what the program uses now.
        struct rlimit limit {
        };
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(StatmBytes(1) + (std::int64_t(2) << 30));
        if (!Check(::setrlimit(RLIMIT_AS, &limit) == 0, "the limit"))
            return false;
        SerialStack stack;
        auto load = [&] {
            stack.DeleteSlices();
            return stack.LoadStack(file, false) && stack.LoadAllBitmaps() && !stack.LoadDeferred() &&
                   stack.HeldBytes() == 8 * 1024 * 1024;
        };
        if (!Check(load(), "the stack"))
            return false;
        const std::int64_t first = StackMemoryBudget();
        bool ok = true;
        auto near = [&](std::int64_t expected, const std::string &after) {
            const std::int64_t now = StackMemoryBudget();
            ok = Check(std::abs(now - expected) <= Tolerance, "the budget " + std::to_string(now) + " " +
                                                                  after + ", " + std::to_string(expected) +
                                                                  " expected") &&
                 ok;
        };
        for (int round = 0; round < 2; ++round) {
            {
                std::latch started(Threads), release(1); // outlive the pool, which waits for its threads
                QThreadPool pool;
                pool.setMaxThreadCount(Threads);
                for (int i = 0; i < Threads; ++i)
                    pool.start([&] {
                        std::vector<char> work(1 << 16, 1); // the thread's first block makes its arena
                        started.count_down();
                        release.wait();
                    });
                started.wait();
                ok = Check(load(), "loaded while the threads run") && ok;
                near(first, "with " + std::to_string(Threads) + " pool threads running");
                release.count_down();
            } // the pool's threads end
            ok = Check(load(), "loaded after the threads") && ok;
            near(first, "once the pool's threads ended");
        }
        {
            std::vector<char> block(std::size_t(64) << 20, 1);
            near(first - (32 << 20), "with 64 MB held beside the slices");
        }
        near(first, "once the block was let go");
        return Check(messages.Texts.empty(), "no message") && ok;
    }));
}
} // namespace
