#pragma once
// A window manager (openbox) for the tests of one program, on the X server of DISPLAY, and what
// the tests ask of the X server directly: the frame the window manager drew around a window, and
// the keyboard handed to a window of another program.
#include <QRect>

#include <string>
#include <sys/types.h>

namespace testsupport
{
class WindowManager
{
public:
    // Starts the window manager with the settings of tests/gui/wm/rc.xml (a title bar font of
    // TitlePoints points) and waits until it manages windows.
    explicit WindowManager(int TitlePoints = 0);
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool Running() const { return Failure().empty(); }
    const std::string &Failure() const { return failure; }

private:
    pid_t pid = -1;
    std::string failure;
};

// The frame the window manager put around the X window Window (its title bar and borders), in
// screen coordinates, as the X server has it; the window's own rectangle where it has no frame.
QRect FrameOnServer(unsigned long Window);

// The X window that has the keyboard on the X server (0 for none).
unsigned long KeyboardOnServer();

// A window of another program (a child process's), shown and made the active window through the
// window manager, as a user's click on it would; it goes with this object.
class ForeignWindow
{
public:
    ForeignWindow();
    ~ForeignWindow();
    ForeignWindow(const ForeignWindow &) = delete;
    ForeignWindow &operator=(const ForeignWindow &) = delete;

    // Asks the window manager to make it active; true once the X server's keyboard focus is in it.
    bool Activate();

private:
    pid_t pid = -1;
    unsigned long window = 0;
};

// The body of the other program: this test program started with --foreign-window. Shows a
// window, writes its id to the standard output and waits to be ended.
int RunForeignWindow();
} // namespace testsupport
