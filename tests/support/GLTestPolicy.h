#pragma once
// What every program of OpenGL tests (run under a virtual X server) shares: whether a missing
// context is a skip or a failure, and the set-up that keeps the GL driver's and the desktop bus's
// own allocations out of the leak report without hiding ours.
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace testsupport
{
// True where a context must exist (the test command sets ARBOLYX_REQUIRE_GL=1: there Xvfb and
// Mesa are installed, so a test that cannot draw is a fault, not a skip).
bool GLRequired();

// Call first in main(). Runs the GL driver's one-time set-up with the leak checker looking away
// and keeps that driver loaded until the process ends: the driver keeps a block from that set-up
// for the life of the process, and were it unloaded before the leak check, the block's stack
// could not be named. Does nothing without an X display.
void PrepareGLDriver();
} // namespace testsupport

// In a test of the program's real windows: they need a window system (the 3D window's drawing
// area cannot be composed on Qt's offscreen platform, so the program there says it has no 3D).
#define ARBOLYX_REQUIRE_WINDOW_SYSTEM()                                                                      \
    do {                                                                                                     \
        if (QGuiApplication::platformName() != "xcb")                                                        \
            ARBOLYX_GL_UNAVAILABLE("the program's windows need an X server; the platform is " +              \
                                   QGuiApplication::platformName().toStdString());                           \
    } while (0)

// In a GL test: skip with the reason where no context can be made, fail where one must be.
#define ARBOLYX_GL_UNAVAILABLE(Reason)                                                                       \
    do {                                                                                                     \
        if (testsupport::GLRequired())                                                                       \
            FAIL() << "no OpenGL context, though one is required here: " << (Reason);                        \
        else                                                                                                 \
            GTEST_SKIP() << "OpenGL test skipped: " << (Reason);                                             \
    } while (0)
