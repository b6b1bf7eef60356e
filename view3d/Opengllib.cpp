#include "view3d/Opengllib.h"
#include "platform/Messages.h"

#include <QGuiApplication>

#include <exception>
#include <string>

QSurfaceFormat View3DSurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    // The nearest a driver offers to 32 depth bits; most give 24 and fall back from a request
    // they cannot meet rather than fail.
    format.setDepthBufferSize(24);
    return format;
}

void InstallView3DSurfaceFormat()
{
    QSurfaceFormat::setDefaultFormat(View3DSurfaceFormat());
}

namespace
{
// Qt's platforms without a window system (offscreen, minimal, frame buffer, VNC) cannot compose an
// OpenGL area into a widget, even where they can make a context (offscreen does, given an X
// display): the window would fail at its first paint, so there it gets no render context.
bool PlatformComposesOpenGLWidgets()
{
    const QString name = QGuiApplication::platformName();
    return name != "offscreen" && name != "minimal" && name != "linuxfb" && name != "vnc";
}
} // namespace

bool SetupOpenGL(GLDeviceContext &DC, GLRenderContext &RC)
{
    DC.reset();
    RC.reset();
    auto fail = [&](const char *text) {
        ShowMessage(text);
        RC.reset();
        DC.reset();
        return false;
    };
    const char *step = "OpenGL Initialisation Error: could not get device context";
    try {
        auto surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(View3DSurfaceFormat());
        surface->create();
        DC = std::move(surface);
        if (!DC->isValid())
            return fail("OpenGL Initialisation Error: device context is NULL");

        step = "OpenGL Initialisation Error: Could not create render context";
        if (!PlatformComposesOpenGLWidgets())
            return fail("OpenGL Initialisation Error: render context is NULL");
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(View3DSurfaceFormat());
        bool made = context->create();
        RC = std::move(context);
        if (!made)
            return fail("OpenGL Initialisation Error: render context is NULL");
        // A context without the fixed-function pipeline cannot draw anything of this window.
        if (RC->format().profile() == QSurfaceFormat::CoreProfile || RC->isOpenGLES())
            return fail("OpenGL Initialisation Error: Could not set pixel format");

        step = "OpenGL Initialisation Error: wglMakeCurrent failed to make context current";
        if (!RC->makeCurrent(DC.get()))
            return fail(step);
        return true;
    } catch (const std::exception &e) {
        ShowMessage(std::string(step) + "\n\n" + e.what());
    } catch (...) {
        ShowMessage(step);
    }
    RC.reset();
    DC.reset();
    return false;
}

void CloseOpenGL(GLDeviceContext &DC, GLRenderContext &RC)
{
    if (RC)
        RC->doneCurrent();
    RC.reset();
    DC.reset();
}
