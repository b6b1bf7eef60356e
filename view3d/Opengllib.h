#pragma once
// The 3D window's rendering context: made once when the window is built, to learn whether this
// machine can draw with the fixed-function OpenGL the window uses, and what its limits are.
// The drawing area itself is a QOpenGLWidget, which makes its own context of the same default
// format when it is first shown.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <memory>

// The surface format every OpenGL context of the program asks for: a compatibility profile
// (display lists, immediate mode, selection-mode picking), RGBA with depth, double-buffered.
// Must be installed before the application object is made.
QSurfaceFormat View3DSurfaceFormat();
void InstallView3DSurfaceFormat();

// The surface a context is made current on stands in for the window's device context.
using GLDeviceContext = std::unique_ptr<QOffscreenSurface>;
using GLRenderContext = std::unique_ptr<QOpenGLContext>;

// Makes a context of the default format and makes it current on a surface of its own. On
// failure the reason is shown in a message box and false is answered, with nothing held.
bool SetupOpenGL(GLDeviceContext &DC, GLRenderContext &RC);
// Makes no context current and releases both.
void CloseOpenGL(GLDeviceContext &DC, GLRenderContext &RC);
