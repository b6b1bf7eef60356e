/*
 * Runs openbox and a second copy of the test program as child processes, and asks the X server
 * about windows and focus over short connections of its own, apart from Qt's. Starting the
 * manager, reading the other window's id and waiting for the focus are each bounded by
 * EventWaitMs. Both classes hold their child's pid and end the child in the destructor. A failed
 * start is not thrown: it stays behind as failure text or as a zero window id, so a test has to
 * look at Running() or at what Activate() returns.
 */
#include "tests/gui/wm/WindowManager.h"
#include "tests/support/HangLimit.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace testsupport
{
namespace
{
using namespace std::chrono_literals;

// Asks the X server until Ready answers true, at most Tries times a twentieth of a second apart.
template <typename F> bool PollServer(F Ready, int Tries = testsupport::EventWaitMs / 50)
{
    // Ready is asked before the first sleep, so a condition that already holds costs no wait. With
    // 100 tries the wait is about 5 s.
    for (int i = 0; i < Tries; ++i) {
        if (Ready())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Whether a window manager announces itself on the root window (as one that follows the
// desktop hints does once it runs).
bool ManagerAnnounced(Display *X)
{
    Atom check = XInternAtom(X, "_NET_SUPPORTING_WM_CHECK", False), type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // A missing property still gives Success, with type None and a count of 0, so the type and
    // count have to be checked too.
    const bool found = XGetWindowProperty(X, DefaultRootWindow(X), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return found;
}

// Starts a program found through PATH and returns its pid, or -1. A non-negative Output becomes
// the child's standard output. Arguments is taken by value because argv points into the strings'
// own writable buffers, which must live until the spawn call returns.
pid_t Spawn(std::vector<std::string> Arguments, int Output = -1)
{
    std::vector<char *> argv;
    for (std::string &a : Arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (Output >= 0)
        posix_spawn_file_actions_adddup2(&actions, Output, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks the child to end, then waits until it has, so no zombie is left. The guard matters: kill
// with 0 or -1 would signal a whole group of processes. Setting Pid to -1 makes a second call
// harmless.
void End(pid_t &Pid)
{
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGTERM);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    Pid = -1;
}
} // namespace

WindowManager::WindowManager(int TitlePoints)
{
    Display *x = XOpenDisplay(nullptr);
    if (!x) {
        failure = "no X server at DISPLAY";
        return;
    }
    // Asked before the spawn, since the wait further down would take another manager's
    // announcement for openbox's.
    if (ManagerAnnounced(x)) {
        failure = "another window manager runs on this X server";
        XCloseDisplay(x);
        return;
    }
    std::string config = std::string(ARBOLYX_SOURCE_DIR) + "/tests/gui/wm/rc.xml";
    if (TitlePoints > 0) {
        // The same settings with the title bar's font that size.
        std::ifstream in(config);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string from = "<size>10</size>", to = "<size>" + std::to_string(TitlePoints) + "</size>";
        // The search goes on behind the inserted text, so a TitlePoints of 10, which puts back the
        // same string, still ends. A match at 40 replaced by a 15-character string resumes at 55.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        config = std::string(ARBOLYX_BINARY_DIR) + "/test-tmp/wm-rc-" + std::to_string(::getpid()) + ".xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // openbox reads it. The pid in its name keeps test programs running side by side apart.
        std::ofstream(config) << text;
    }
    pid = Spawn({"openbox", "--sm-disable", "--config-file", config});
    if (pid <= 0)
        failure = "openbox could not be started (is it installed?): " + std::string(std::strerror(errno));
    else if (!PollServer([&] { return ManagerAnnounced(x); }))
        failure = "openbox did not come up within " + std::to_string(testsupport::EventWaitMs / 1000) + " s";
    XCloseDisplay(x);
}

WindowManager::~WindowManager()
{
    End(pid);
}

QRect FrameOnServer(unsigned long Window)
{
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return {};
    ::Window w = Window, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Up to the child of the root window: the window manager's frame, or the window itself.
    while (XQueryTree(x, w, &root, &parent, &children, &count)) {
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        // For a window 7 inside a frame 5, the first pass moves to 5; the second finds the root as
        // parent and stops. The position read below is then relative to the root, which makes it a
        // screen position.
        w = parent;
    }
    int left = 0, top = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    QRect frame;
    // X leaves the border out of the width and height: 200 wide with a border of 1 gives 202.
    if (XGetGeometry(x, w, &root, &left, &top, &width, &height, &border, &depth))
        frame = QRect(left, top, int(width + 2 * border), int(height + 2 * border));
    XCloseDisplay(x);
    return frame;
}

unsigned long KeyboardOnServer()
{
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return 0;
    ::Window focus = 0;
    int revert = 0;
    // Besides a window id this can give PointerRoot, which is 1, when the focus follows the
    // pointer.
    XGetInputFocus(x, &focus, &revert);
    XCloseDisplay(x);
    return focus;
}

ForeignWindow::ForeignWindow()
{
    int out[2];
    if (::pipe(out) != 0)
        return;
    // /proc/self/exe is this very test program, whose main goes to RunForeignWindow on that
    // argument. The parent then closes its write end, so a child that dies early ends the read
    // instead of holding it up.
    pid = Spawn({"/proc/self/exe", "--foreign-window"}, out[1]);
    ::close(out[1]);
    // Zeroed, and read one byte short, so strtoul finds a terminated string.
    char text[32] = {};
    pollfd ready{out[0], POLLIN, 0};
    // Its window's id, or nothing within the wait for an event.
    ssize_t got = pid > 0 && ::poll(&ready, 1, testsupport::EventWaitMs) == 1
                      ? ::read(out[0], text, sizeof text - 1)
                      : 0;
    ::close(out[0]);
    if (got > 0)
        window = std::strtoul(text, nullptr, 10);
}

ForeignWindow::~ForeignWindow()
{
    End(pid);
}

bool ForeignWindow::Activate()
{
    if (!window)
        return false;
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return false;
    // As a pager asks it (a user's choice, which the window manager does not refuse).
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with these masks, the message reaches the window manager, which
    // listens there for such requests. It is only a request, hence the poll of the real focus
    // afterwards.
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x);
    const bool focused = PollServer([&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus == window;
    });
    XCloseDisplay(x);
    return focused;
}

int RunForeignWindow()
{
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return 1;
    ::Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 200, 150, 0, 0, 0xffffff);
    XStoreName(x, w, "Another program");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(x, w, &hints);
    XMapWindow(x, w);
    // The server must have handled the creation and mapping before the id goes out, as the parent
    // uses it on another connection.
    XSync(x, False);
    std::printf("%lu\n", w);
    // Standard output is a pipe here and so fully buffered; without the flush the id would stay in
    // the buffer, for the loop below does not return.
    std::fflush(stdout);
    for (XEvent e;;)
        XNextEvent(x, &e);
}
} // namespace testsupport
