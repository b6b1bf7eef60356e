#include "GLContext.h"

#include <QGuiApplication>
#include <QSurfaceFormat>

#include <GL/gl.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {
// Keeps the OpenGL driver that the context loaded in memory until the process ends. The driver
// holds a few allocations of its own past the context's end; were it unloaded at exit, the leak
// checker could not name the module they come from and so could not tell them from ours.
void PinGLDriver()
{
    dl_iterate_phdr(
        [](dl_phdr_info *Info, size_t, void *) {
            if (Info->dlpi_name && std::strstr(Info->dlpi_name, "_dri.so"))
                dlopen(Info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
} // namespace

TestGLContext::TestGLContext(int W, int H) : Width(W), Height(H)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    Context = std::make_unique<QOpenGLContext>();
    Context->setFormat(format);
    if (!Context->create()) {
        Why = "no OpenGL context can be made on the platform \"" +
              QGuiApplication::platformName().toStdString() + "\"";
        return;
    }
    Surface = std::make_unique<QOffscreenSurface>();
    Surface->setFormat(Context->format());
    Surface->create();
    if (!Surface->isValid() || !Context->makeCurrent(Surface.get())) {
        Why = "the OpenGL context cannot be made current";
        return;
    }
    PinGLDriver();
    auto fbo = std::make_unique<QOpenGLFramebufferObject>(Width, Height, QOpenGLFramebufferObject::Depth);
    if (!fbo->isValid() || !fbo->bind()) {
        Why = "no framebuffer can be made in the OpenGL context";
        return;
    }
    Framebuffer = std::move(fbo);
}

TestGLContext::~TestGLContext()
{
    if (Context && Surface && Context->makeCurrent(Surface.get())) {
        Framebuffer.reset();
        Context->doneCurrent();
    }
}

void TestGLContext::Begin()
{
    Framebuffer->bind();
    glViewport(0, 0, Width, Height);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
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
    return unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
}
