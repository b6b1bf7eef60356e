#include "gui/Startup.h"
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Messages.h"
#include "platform/Startup.h"
#include "platform/Strings.h"
#include "platform/System.h"
#include "platform/ui/QtPlatform.h"

#include <exception>

ArbolyxApplication::ArbolyxApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool ArbolyxApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowMessage(e.what());
    } catch (...) {
        ShowMessage("Unknown error");
    }
    return false;
}

StartupForms::~StartupForms()
{
    DestroyStartupForms(*this);
}

namespace
{
template <typename Form> void Create(StartupForms &forms, Form *&global)
{
    auto form = std::make_unique<Form>();
    global = form.get();
    forms.Windows.push_back(std::move(form));
}

void ClearGlobals()
{
    MainGUI = nullptr;
    ThreeDGUI = nullptr;
    SetThreeDHost({});
    AboutBoxWindow = nullptr;
    frmCustomGraph = nullptr;
    frmGraph = nullptr;
    frmGraphQuery = nullptr;
    frmOptions = nullptr;
    frmSetupQuery = nullptr;
    frmStatTest = nullptr;
    frmProgressDialog = nullptr;
    LoadOptionsGUI = nullptr;
    StatsGUI = nullptr;
    TreeScaleDialog = nullptr;
    frmStackWindow = nullptr;
}
} // namespace

bool CreateStartupForms(StartupForms &Forms, const std::function<void(int)> &BeforeEach)
{
    platform::InitialisationStage = 0;
    int index = 0;
    auto step = [&] {
        if (BeforeEach)
            BeforeEach(index);
        ++index;
    };
    try {
        step(), Create(Forms, MainGUI);
        InstallThreeDHost(MainGUI);
        step(), Create(Forms, ThreeDGUI);
        step(), Create(Forms, AboutBoxWindow);
        step(), Create(Forms, frmCustomGraph);
        step(), Create(Forms, frmGraph);
        step(), Create(Forms, frmGraphQuery);
        step(), Create(Forms, frmOptions);
        step(), Create(Forms, frmSetupQuery);
        step(), Create(Forms, frmStatTest);
        step(), Create(Forms, frmProgressDialog);
        step(), Create(Forms, LoadOptionsGUI);
        step(), Create(Forms, StatsGUI);
        step(), Create(Forms, TreeScaleDialog);
        step(), Create(Forms, frmStackWindow);
        return true;
    } catch (const std::exception &e) {
        ShowMessage("Error during initialisation - initialisation stage is " +
                    IntToStr(platform::InitialisationStage.load()) +
                    ".  Please report this error to the developer.");
        ShowMessage(e.what());
    }
    DestroyStartupForms(Forms);
    return false;
}

void DestroyStartupForms(StartupForms &Forms)
{
    while (!Forms.Windows.empty())
        Forms.Windows.pop_back();
    ClearGlobals();
}

bool StartArbolyx(StartupForms &Forms)
{
    QApplication::setApplicationName("Arbolyx");
    platform::ForceCNumericLocale();
    if (!CreateStartupForms(Forms))
        return false;
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(MainGUI, &TMainGUI::MainFormClosed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    MainGUI->show();
    return true;
}

int RunArbolyx(int argc, char **argv)
{
    ArbolyxApplication app(argc, argv);
    platform::InstallQtPlatformServices();
    StartupForms forms;
    if (!StartArbolyx(forms))
        return 1;
    QApplication::exec();
    DestroyStartupForms(forms);
    return 0;
}
