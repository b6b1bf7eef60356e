#pragma once
// The program's start-up: the application object, the fourteen windows in their order, the
// message loop and the end.
#include "core/images/Memorybudget.h"

#include <QApplication>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

// Shows an exception that escapes an event handler instead of letting it end the program.
class ArbolyxApplication : public QApplication
{
public:
    ArbolyxApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
    // The command line's argument of Index (1 the first after the program) as the bytes it holds;
    // empty where there is none. Qt's arguments() replace bytes that are not UTF-8 (a file named
    // in Latin-1), which would name another file.
    std::string Argument(int Index) const;

private:
    int &Argc;
    char **Argv;
};

// The windows created at start-up, owned here and destroyed in the reverse order.
struct StartupForms {
    std::vector<std::unique_ptr<QWidget>> Windows;
    ~StartupForms();
};

// Creates the fourteen windows, each into its global pointer. BeforeEach (for tests) runs before
// the window of the given index (0 the main window .. 13 the stack window) is created. When a
// construction fails: the stage message and the failure are shown, the windows made so far are
// destroyed and false is answered, so the program never runs with missing windows.
bool CreateStartupForms(StartupForms &Forms, const std::function<void(int)> &BeforeEach = {});
void DestroyStartupForms(StartupForms &Forms);

// Everything of the program entry before the message loop, on an application whose platform
// services are installed: title, number format, the windows; the main window is shown. False (after the
// stage message) when the windows could not be built.
bool StartArbolyx(StartupForms &Forms, const std::function<void(int)> &BeforeEach = {});

// What start-up has to work with: the process's limits and what it uses of them, the processors
// it may run on and the rendering threads the software OpenGL driver is told to make (its
// LP_NUM_THREADS; -1 when not told). The driver and Qt's thread pool make threads, each with its
// stack and heap, per processor, each up to a limit of its own.
struct StartupRoom {
    ProcessMemory Memory;
    int Processors = 1;
    int RenderingThreadsAsked = -1;
};
StartupRoom CurrentStartupRoom();
// The address space and data start-up needs in all, what the process uses when it begins
// included: what Room's limits must leave.
struct StartupNeed {
    std::int64_t Address = 0, Data = 0;
};
StartupNeed NeedToStart(const StartupRoom &Room);
// Empty when Room leaves start-up the address space and data it needs; otherwise the one line
// that refuses it, naming the limit and the need.
std::string StartupRefusal(const StartupRoom &Room);

// The program entry: answers the process exit code. Where the process's limits leave less than
// start-up needs, it says so in one line and answers 1 before any window or OpenGL context is
// made (short of that much memory the OpenGL driver and Qt's painting crash or freeze).
int RunArbolyx(int argc, char **argv);
// The same with the room given and BeforeEachWindow (see CreateStartupForms), for tests.
int RunArbolyx(int argc, char **argv, const StartupRoom &Room,
               const std::function<void(int)> &BeforeEachWindow);
