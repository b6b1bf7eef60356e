#pragma once
// An OpenGL context of the legacy (compatibility) kind, drawing into an off-screen pixel buffer
// of the X server, for the tests that draw with the fixed-function pipeline and read the pixels
// back. Made with GLX directly, so the tests need no window system integration beyond a display.
#include <memory>
#include <string>

class TestGLContext
{
public:
    // Makes a context current with a Width x Height pixel buffer; Available() tells whether that
    // worked and Problem() why not.
    TestGLContext(int Width, int Height);
    ~TestGLContext();
    TestGLContext(const TestGLContext &) = delete;
    TestGLContext &operator=(const TestGLContext &) = delete;

    bool Available() const { return Current; }
    const std::string &Problem() const { return Why; }

    // Clears to black with a fresh depth buffer and an orthographic projection in which one
    // unit is one pixel, x to the right, y upwards, z from -100 (far) to 100 (near).
    void Begin();
    // The pixel at (X, Y), counted from the bottom left, as 0xRRGGBB.
    unsigned PixelAt(int X, int Y) const;
    // Leaves the thread with no current context, as a window's repaint does when it ends, and
    // makes this one current again.
    void Release();
    void MakeCurrent();

    int Width;
    int Height;

private:
    struct Handles;
    std::unique_ptr<Handles> Glx; // the X and GLX objects, kept out of this header
    bool Current = false;
    std::string Why;
};
