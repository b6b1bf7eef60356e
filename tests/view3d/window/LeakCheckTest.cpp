// The leak checker still reports a leak of ours in a program that draws with OpenGL: a block lost
// inside the window's paint (called back from Qt and the GL widget) is found, although the
// suppressions keep the driver's and the system libraries' own blocks out of the report. That
// nothing else is reported shows at the program's exit, where the checker runs over the whole
// run. (A check in mid-run would also list blocks held only in thread-local storage, which
// these programs do not scan.)
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"
#include "view3d/Win3d.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARBOLYX_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ARBOLYX_LEAK_CHECKED 1
#endif

#ifdef ARBOLYX_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>

namespace
{
// The lost block's address, kept only in a form the checker cannot read as a pointer, so that
// the test can give the block back after the check.
constexpr std::uintptr_t Mask = 0x5A5A5A5A5A5A5A5Au;
volatile std::uintptr_t HiddenBlock = 0;

__attribute__((noinline)) void LoseABlock()
{
    char *block = new char[4000];
    block[0] = 1;
    HiddenBlock = reinterpret_cast<std::uintptr_t>(block) ^ Mask;
}

// Overwrites the dead stack below the caller, where a copy of the lost address may remain.
__attribute__((noinline)) void ScrubStack()
{
    volatile char scratch[16384];
    for (char &c : const_cast<char(&)[16384]>(scratch))
        c = 0;
}

TEST(LeakCheck, OwnLeakInsideTheGLPaintIsReported)
{
    testsupport::RecordingMessages messages;
    bool usable = true, textures = true, loseOne = false;
    TreeHandler tree;
    ThreeDHost host;
    host.View3DUsable = &usable;
    host.Textures3D = &textures;
    // Asked for on every frame, from the drawing area's paint.
    host.Tree = [&]() -> TreeHandler * {
        if (loseOne) {
            loseOne = false;
            LoseABlock();
        }
        return &tree;
    };
    SetThreeDHost(std::move(host));
    auto window = std::make_unique<TThreeDGUI>();
    if (!usable) {
        window.reset();
        SetThreeDHost({});
        ARBOLYX_GL_UNAVAILABLE(messages.Texts.empty() ? std::string("the 3D window made no OpenGL context")
                                                      : messages.Texts.front());
    }
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();

    loseOne = true;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        window->GLArea->update();
        return !loseOne;
    })) << "no paint asked for the tree";
    ScrubStack();
    std::fprintf(stderr, "LeakCheck: the leak report below is expected (a block lost on purpose)\n");
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    delete[] reinterpret_cast<char *>(HiddenBlock ^ Mask);
    HiddenBlock = 0;

    window.reset();
    SetThreeDHost({});
}
} // namespace
#endif
