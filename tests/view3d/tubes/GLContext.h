#pragma once
// An OpenGL compatibility context with a framebuffer for the tests that draw with the legacy
// fixed-function pipeline and read the pixels back.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <memory>
#include <string>

class TestGLContext {
public:
    // Makes a context current with a Width x Height framebuffer bound; Available() tells whether
    // that worked and Problem() why not.
    TestGLContext(int Width, int Height);
    ~TestGLContext();

    bool Available() const { return Framebuffer != nullptr; }
    const std::string &Problem() const { return Why; }

    // Clears to black with a fresh depth buffer and an orthographic projection in which one
    // unit is one pixel, x to the right, y upwards, z from -100 (far) to 100 (near).
    void Begin();
    // The pixel at (X, Y), counted from the bottom left, as 0xRRGGBB.
    unsigned PixelAt(int X, int Y) const;

    int Width;
    int Height;

private:
    std::unique_ptr<QOpenGLContext> Context;
    std::unique_ptr<QOffscreenSurface> Surface;
    std::unique_ptr<QOpenGLFramebufferObject> Framebuffer;
    std::string Why;
};
