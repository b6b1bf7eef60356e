#pragma once
// The program's start-up: the application object, the fourteen windows in their order, the
// message loop and the end.
#include <QApplication>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

// Shows an exception that escapes an event handler instead of letting it end the program.
class ArbolyxApplication : public QApplication
{
public:
    ArbolyxApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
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
bool StartArbolyx(StartupForms &Forms);

// The program entry: answers the process exit code.
int RunArbolyx(int argc, char **argv);
