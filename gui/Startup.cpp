#include "gui/Startup.h"
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/Startup.h"
#include "platform/Strings.h"
#include "platform/System.h"
#include "platform/ui/QtPlatform.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include <sched.h>

ArbolyxApplication::ArbolyxApplication(int &argc, char **argv)
    : QApplication(argc, argv), Argc(argc), Argv(argv)
{
}

std::string ArbolyxApplication::Argument(int Index) const
{
    // Qt takes its own options out of the same array and lowers the count.
    return Index >= 0 && Index < Argc && Argv[Index] ? std::string(Argv[Index]) : std::string();
}

namespace
{
// One line on standard error, made without allocating: for when there is no memory left for a
// message box, or no window to show it over.
void SayOnStandardError(const char *Cause, int Stage)
{
    char line[512];
    const int n = Stage >= 0
                      ? std::snprintf(line, sizeof line,
                                      "Arbolyx could not start: %s (initialisation stage %d)\n", Cause, Stage)
                      : std::snprintf(line, sizeof line, "Arbolyx: %s\n", Cause);
    if (n > 0)
        std::fwrite(line, 1, std::min(size_t(n), sizeof line - 1), stderr);
    std::fflush(stderr);
}

const char *const NoMemoryToStart = "this machine could not give the memory to make its windows";
// Set when the windows could not be made for want of memory (the line has been said).
bool WindowsWithoutMemory = false;
} // namespace

bool ArbolyxApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    platform::RunReporting([&] { handled = QApplication::notify(receiver, event); },
                           [](const std::string &What) { ShowMessage(What); },
                           [] {
                               // The message box needed memory too: nothing more may leave the loop.
                               SayOnStandardError("a failure could not be shown: this machine could not "
                                                  "give the memory for its message",
                                                  -1);
                           });
    return handled;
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
    } catch (const std::bad_alloc &) {
        // A message box needs memory as well: no box, one line.
        SayOnStandardError(NoMemoryToStart, platform::InitialisationStage.load());
        WindowsWithoutMemory = true;
    } catch (const std::exception &e) {
        try {
            ShowMessage("Error during initialisation - initialisation stage is " +
                        IntToStr(platform::InitialisationStage.load()) +
                        ".  Please report this error to the developer.");
            ShowMessage(e.what());
        } catch (...) {
            SayOnStandardError(e.what(), platform::InitialisationStage.load());
        }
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

bool StartArbolyx(StartupForms &Forms, const std::function<void(int)> &BeforeEach)
{
    QApplication::setApplicationName("Arbolyx");
    platform::ForceCNumericLocale();
    if (!CreateStartupForms(Forms, BeforeEach))
        return false;
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(MainGUI, &TMainGUI::MainFormClosed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    MainGUI->show();
    return true;
}

namespace
{
// What start-up adds to the process, beyond what it uses when it begins, until the main window is
// shown and answers: measured (peak address space, data) on a release build drawing through the
// software OpenGL driver, with a little more. A base, and for each thread start-up makes beyond
// those of the base its stack (8 MB, of address space and data) and its heap arena (64 MB of
// address space, little data; the C library makes at most 8 arenas per processor, more than these
// threads): measured 552 MB and 54 MB on one processor, 912 MB and 96 MB on two, 2200 MB and
// 237 MB on eight. A little below the peak it still starts with fewer arenas; further below, the
// driver fails or painting waits for a thread never made.
constexpr std::int64_t MB = std::int64_t(1) << 20;
constexpr std::int64_t AddressBase = 512 * MB, AddressPerThread = 72 * MB;
constexpr std::int64_t DataBase = 56 * MB, DataPerThread = 9 * MB;
// The driver makes two threads (a rasteriser and a compute worker) per rendering thread: one per
// processor, none on one, or as many as LP_NUM_THREADS asks, and never more than 32.
constexpr int MaxRenderingThreads = 32;
// Qt's thread pool paints the parts of a fill, 64 lines each, at the same time: a thread per
// processor, and no more than parts of the main window, which opens at most 768 lines tall.
constexpr int MaxPaintingThreads = 12;

std::int64_t MegabytesUp(std::int64_t Bytes)
{
    return (Bytes + MB - 1) / MB;
}

// The threads start-up makes beyond those of the base.
std::int64_t StartupThreads(const StartupRoom &Room)
{
    const int processors = std::max(Room.Processors, 1);
    int rendering = Room.RenderingThreadsAsked >= 0 ? Room.RenderingThreadsAsked
                    : processors > 1                ? processors
                                                    : 0;
    rendering = std::min(rendering, MaxRenderingThreads);
    return 2 * rendering + std::min(processors, MaxPaintingThreads);
}
} // namespace

StartupRoom CurrentStartupRoom()
{
    StartupRoom room;
    room.Memory = CurrentProcessMemory();
    // The processors this process may run on, as the driver and Qt count them.
    cpu_set_t set;
    CPU_ZERO(&set);
    room.Processors = ::sched_getaffinity(0, sizeof set, &set) == 0
                          ? CPU_COUNT(&set)
                          : int(std::thread::hardware_concurrency());
    room.Processors = std::max(room.Processors, 1);
    if (const char *asked = std::getenv("LP_NUM_THREADS")) {
        const char *end = asked + std::strlen(asked);
        int count = 0;
        const auto r = std::from_chars(asked, end, count);
        if (r.ec == std::errc() && r.ptr == end && count >= 0)
            room.RenderingThreadsAsked = count;
    }
    return room;
}

StartupNeed NeedToStart(const StartupRoom &Room)
{
    const ProcessMemory &m = Room.Memory;
    const std::int64_t threads = StartupThreads(Room);
    return {(m.UsedKnown ? m.AddressUsed : 0) + AddressBase + AddressPerThread * threads,
            (m.UsedKnown ? m.DataUsed : 0) + DataBase + DataPerThread * threads};
}

std::string StartupRefusal(const StartupRoom &Room)
{
    const ProcessMemory &m = Room.Memory;
    const std::int64_t processors = std::max(Room.Processors, 1);
    const StartupNeed need = NeedToStart(Room);
    struct Check {
        const char *Name;
        std::int64_t Limit, Need;
    };
    const Check checks[] = {
        {"address-space limit (RLIMIT_AS)", m.AddressLimit, need.Address},
        {"data-size limit (RLIMIT_DATA)", m.DataLimit, need.Data},
    };
    for (const Check &c : checks) {
        if (c.Limit < 0 || c.Limit >= c.Need)
            continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      "Arbolyx could not start: its %s of %lld MB is less than the %lld MB it needs to "
                      "start on %lld processor%s\n",
                      c.Name, static_cast<long long>(c.Limit / MB),
                      static_cast<long long>(MegabytesUp(c.Need)), static_cast<long long>(processors),
                      processors == 1 ? "" : "s");
        return line;
    }
    return {};
}

int RunArbolyx(int argc, char **argv)
{
    return RunArbolyx(argc, argv, CurrentStartupRoom(), {});
}

int RunArbolyx(int argc, char **argv, const StartupRoom &Room,
               const std::function<void(int)> &BeforeEachWindow)
{
    // A save beyond the file-size limit then fails as on a full disk instead of ending the program.
    platform::TakeFileSizeLimitAsWriteError();

    // Before the application object: short of the memory start-up needs, the OpenGL driver
    // crashes making its context or Qt's painting waits forever for a thread it could not make.
    const std::string refusal = StartupRefusal(Room);
    if (!refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        std::fflush(stderr);
        return 1;
    }

    // Where the window cannot be made (no memory for the application or its windows), the
    // program ends with one line saying why and a failure status, never an abort. After a failed
    // allocation inside a widget's construction Qt's own clean-up is not safe (it frees that
    // widget's remains), and nothing of the user's exists yet: the process ends at once.
    const auto endWithoutWindows = [](const char *Cause) {
        if (Cause)
            SayOnStandardError(Cause, platform::InitialisationStage.load());
        std::_Exit(1);
    };
    WindowsWithoutMemory = false;
    try {
        ArbolyxApplication app(argc, argv);
        StartupForms forms;
        try {
            platform::InstallQtPlatformServices();
            if (!StartArbolyx(forms, BeforeEachWindow)) {
                if (WindowsWithoutMemory)
                    endWithoutWindows(nullptr);
                return 1;
            }
            // The memory budget's figure for the program's own use: what start-up needed, as its
            // check above counted it with every thread it makes (a pool's threads may not be
            // running just now), or what it uses, if more.
            const StartupNeed need = NeedToStart(Room);
            FixProgramOwnUse(need.Address, need.Data);
        } catch (const std::bad_alloc &) {
            endWithoutWindows(NoMemoryToStart);
        } catch (const std::exception &e) {
            endWithoutWindows(e.what());
        }
        // Once started, failures are reported by the event handler: none reaches here.
        QApplication::exec();
        DestroyStartupForms(forms);
        return 0;
    } catch (const std::bad_alloc &) {
        SayOnStandardError(NoMemoryToStart, platform::InitialisationStage.load());
    } catch (const std::exception &e) {
        SayOnStandardError(e.what(), platform::InitialisationStage.load());
    }
    return 1;
}
