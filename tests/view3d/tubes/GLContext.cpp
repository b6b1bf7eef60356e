/*
 * Sets up a GLX context on an off-screen buffer in the constructor, which stops at the first
 * failing step with the reason in Why and Current still false. Handles made before a failure stay
 * in Glx, and the destructor frees them. Begin resets the viewport, buffers, depth test and
 * matrices for a new drawing, and PixelAt reads the result from whichever context is current, so a
 * Release must be followed by MakeCurrent before either is used.
 */
#include "GLContext.h"

#include <GL/gl.h>
#include <GL/glx.h>

struct TestGLContext::Handles {
    Display *Connection = nullptr;
    GLXPbuffer Buffer = 0;
    GLXContext Context = nullptr;
};

TestGLContext::TestGLContext(int W, int H) : Width(W), Height(H), Glx(std::make_unique<Handles>())
{
    Glx->Connection = XOpenDisplay(nullptr);
    if (!Glx->Connection) {
        Why = "there is no X display to make an OpenGL context on";
        return;
    }
    // Names and values alternate up to the closing None. The sizes are minimums, so a config with
    // more bits can match too.
    const int attributes[] = {GLX_DRAWABLE_TYPE,
                              GLX_PBUFFER_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              GLX_DEPTH_SIZE,
                              24,
                              None};
    int count = 0;
    GLXFBConfig *configs =
        glXChooseFBConfig(Glx->Connection, DefaultScreen(Glx->Connection), attributes, &count);
    if (!configs || count == 0) {
        if (configs)
            XFree(configs);
        Why = "the X display offers no OpenGL pixel buffer with colour and depth";
        return;
    }
    const int size[] = {GLX_PBUFFER_WIDTH, Width, GLX_PBUFFER_HEIGHT, Height, None};
    Glx->Buffer = glXCreatePbuffer(Glx->Connection, configs[0], size);
    // A context made the old way is a compatibility context: the fixed-function pipeline,
    // immediate mode and selection mode are all there.
    Glx->Context = glXCreateNewContext(Glx->Connection, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    if (!Glx->Buffer || !Glx->Context) {
        Why = "no OpenGL context or pixel buffer can be made on the X display";
        return;
    }
    if (!glXMakeContextCurrent(Glx->Connection, Glx->Buffer, Glx->Buffer, Glx->Context)) {
        Why = "the OpenGL context cannot be made current";
        return;
    }
    Current = true;
}

TestGLContext::~TestGLContext()
{
    // Without a connection nothing else was made. Otherwise the context is unbound first, because
    // GLX defers destroying a current one, and the display closes last because the other calls
    // need it.
    if (Glx->Connection) {
        glXMakeContextCurrent(Glx->Connection, None, None, nullptr);
        if (Glx->Context)
            glXDestroyContext(Glx->Connection, Glx->Context);
        if (Glx->Buffer)
            glXDestroyPbuffer(Glx->Connection, Glx->Buffer);
        XCloseDisplay(Glx->Connection);
    }
}

void TestGLContext::Begin()
{
    glViewport(0, 0, Width, Height);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // Equal depths pass, so a later fragment at the same depth replaces the earlier one.
    glDepthFunc(GL_LEQUAL);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, Width, 0, Height, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

unsigned TestGLContext::PixelAt(int X, int Y) const
{
    unsigned char p[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(X, Y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    // Alpha is dropped: the bytes CC, 00, CC, FF give 0xCC00CC.
    return unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
}

void TestGLContext::Release()
{
    glXMakeContextCurrent(Glx->Connection, None, None, nullptr);
}

void TestGLContext::MakeCurrent()
{
    glXMakeContextCurrent(Glx->Connection, Glx->Buffer, Glx->Buffer, Glx->Context);
}
