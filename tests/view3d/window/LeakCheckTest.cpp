// The leak checker reports a leak of ours in a program that draws with OpenGL, and nothing else:
// this program is run again as a child that loses one block inside the 3D window's paint (called
// back from Qt and the GL widget), and that child must end with a report of exactly that block,
// named by its size and the function that allocated it; a second child that gives the block back
// must end with no report at all. So the suppressions keep the driver's and the system libraries'
// own blocks out of the report without hiding ours. The checker runs at each child's exit, over
// its whole run, as it does for every test program.
#include "LeakCheckChild.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"
#include "view3d/Win3d.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARBOLYX_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ARBOLYX_LEAK_CHECKED 1
#endif

namespace
{
constexpr int BlockSize = 4000;
// Exit codes of a child that could not do its part.
constexpr int NoContext = 3, NoPaint = 4;

// The block's address is kept only in a form the checker cannot read as a pointer (so the block
// is lost, yet the allocation cannot be optimised away).
constexpr std::uintptr_t Mask = 0x5A5A5A5A5A5A5A5Au;
volatile std::uintptr_t HiddenBlock = 0;

__attribute__((noinline)) void LoseABlock(bool GiveBack)
{
    char *block = new char[BlockSize];
    block[0] = 1;
    HiddenBlock = reinterpret_cast<std::uintptr_t>(block) ^ Mask;
    if (GiveBack) {
        delete[] reinterpret_cast<char *>(HiddenBlock ^ Mask);
        HiddenBlock = 0;
    }
}
} // namespace

int RunLeakCheckChild(int argc, char **argv)
{
    const size_t flag = std::strlen(LeakCheckChildFlag);
    if (argc < 2 || std::strncmp(argv[1], LeakCheckChildFlag, flag) != 0)
        return -1;
    const bool giveBack = std::strcmp(argv[1] + flag, "free") == 0;
    testsupport::RecordingMessages messages;
    bool usable = true, textures = true, painted = false;
    TreeHandler tree;
    ThreeDHost host;
    host.View3DUsable = &usable;
    host.Textures3D = &textures;
    // Asked for on every frame, from the drawing area's paint.
    host.Tree = [&]() -> TreeHandler * {
        if (!painted) {
            painted = true;
            LoseABlock(giveBack);
        }
        return &tree;
    };
    SetThreeDHost(std::move(host));
    int code = 0;
    {
        auto window = std::make_unique<TThreeDGUI>();
        if (!usable) {
            std::fprintf(stderr, "leak check child: no OpenGL context: %s\n",
                         messages.Texts.empty() ? "" : messages.Texts.front().c_str());
            code = NoContext;
        } else {
            window->show();
            if (!QTest::qWaitFor(
                    [&] {
                        window->GLArea->update();
                        return painted;
                    },
                    testsupport::EventWaitMs)) {
                std::fprintf(stderr, "leak check child: no paint asked for the tree\n");
                code = NoPaint;
            }
        }
    }
    SetThreeDHost({});
    return code;
}

#ifdef ARBOLYX_LEAK_CHECKED
namespace
{
struct ChildRun {
    int Code = -1; // -1: it did not end by itself
    std::string Errors;
};

// This program again, as the leak check's child, with the leak checker on whatever the caller's
// options (the suppressions are the caller's).
ChildRun RunChild(const char *Mode)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=1");
    child.setProcessEnvironment(env);
    // A child that loops is stopped by its CPU time (SIGXCPU); one that blocks, by the clock.
    constexpr int CpuSeconds = 60;
    child.setChildProcessModifier([] {
        struct rlimit cpu {
        };
        cpu.rlim_cur = CpuSeconds;
        cpu.rlim_max = CpuSeconds + 5;
        ::setrlimit(RLIMIT_CPU, &cpu);
    });
    child.start(QCoreApplication::applicationFilePath(), {QString(LeakCheckChildFlag) + Mode});
    ChildRun run;
    constexpr int BackstopSeconds = int(testsupport::WallBackstop(std::chrono::seconds(CpuSeconds)).count());
    if (!child.waitForFinished(BackstopSeconds * 1000)) {
        child.kill();
        child.waitForFinished();
        run.Errors = "(stopped by its " + std::to_string(BackstopSeconds) + " s wall-clock backstop)\n";
    } else if (child.exitStatus() == QProcess::NormalExit) {
        run.Code = child.exitCode();
    } else {
        run.Errors = "(crashed, or stopped by its " + std::to_string(CpuSeconds) + " s CPU watchdog)\n";
    }
    run.Errors += child.readAllStandardError().toStdString();
    return run;
}

// The heads of the leaks reported ("Direct leak of 4000 byte(s) in 1 object(s) allocated from:"),
// each with the frames of its stack.
std::vector<std::pair<std::string, std::string>> Leaks(const std::string &Errors)
{
    std::vector<std::pair<std::string, std::string>> leaks;
    std::istringstream lines(Errors);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Direct leak of ", 0) == 0 || line.rfind("Indirect leak of ", 0) == 0)
            leaks.push_back({line, ""});
        else if (!leaks.empty() && line.rfind("    #", 0) == 0)
            leaks.back().second += line + "\n";
    }
    return leaks;
}

TEST(LeakCheck, OwnLeakInsideTheGLPaintIsReportedAndNothingElse)
{
    const ChildRun clean = RunChild("free");
    if (clean.Code == NoContext)
        ARBOLYX_GL_UNAVAILABLE(clean.Errors);
    EXPECT_EQ(clean.Code, 0) << clean.Errors;
    EXPECT_EQ(clean.Errors.find("ERROR: LeakSanitizer"), std::string::npos)
        << "a run that gives its block back reports leaks:\n"
        << clean.Errors;

    const ChildRun lost = RunChild("lose");
    EXPECT_NE(lost.Code, 0) << lost.Errors;
    EXPECT_NE(lost.Code, NoPaint) << lost.Errors;
    const auto leaks = Leaks(lost.Errors);
    ASSERT_EQ(leaks.size(), 1u) << "one leak, ours, is to be reported:\n" << lost.Errors;
    EXPECT_EQ(leaks[0].first,
              "Direct leak of " + std::to_string(BlockSize) + " byte(s) in 1 object(s) allocated from:");
    EXPECT_NE(leaks[0].second.find("LoseABlock"), std::string::npos) << leaks[0].second;
    EXPECT_NE(leaks[0].second.find("paintGL"), std::string::npos) << "not from the paint:\n"
                                                                  << leaks[0].second;
    EXPECT_NE(lost.Errors.find("SUMMARY: AddressSanitizer: " + std::to_string(BlockSize) +
                               " byte(s) leaked in 1 allocation(s)."),
              std::string::npos)
        << lost.Errors;
}
} // namespace
#endif
