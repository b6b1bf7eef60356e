#include "tests/support/TestSupport.h"
#include "platform/Startup.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{
RecordingMessages::RecordingMessages()
{
    platform::SetMessageService(this);
}
RecordingMessages::~RecordingMessages()
{
    platform::SetMessageService(nullptr);
}

void RecordingMessages::ShowMessage(const std::string &text)
{
    Texts.push_back(text);
}

int RecordingMessages::MessageDlg(const std::string &text, TMsgDlgType, unsigned buttons)
{
    Texts.push_back(text);
    if (!Answers.empty()) {
        int a = Answers.front();
        Answers.pop_front();
        return a;
    }
    if (buttons & mbYes)
        return mrYes;
    return (buttons & mbOK) ? mrOk : mrCancel;
}

TempDir::TempDir()
{
    std::string base = std::string(ARBOLYX_BINARY_DIR) + "/test-tmp";
    std::filesystem::create_directories(base);
    std::string templ = base + "/XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    char *made = ::mkdtemp(buf.data());
    path = made ? made : base;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string TestDataDir()
{
    return std::string(ARBOLYX_SOURCE_DIR) + "/tests/data";
}

void UseOffscreenScreen(const std::string &Name)
{
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString("offscreen:configfile=" + TestDataDir() +
                                                             "/screens/" + Name + ".json"));
}

bool SwitchToGermanLocale()
{
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            ::setenv("LC_ALL", name, 1);
            QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
            // Prove the switch took: the C library must now write a decimal comma.
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.1f", 1.5);
            return std::string(buf) == "1,5";
        }
    }
    return false;
}

bool LimitFileSize(long Bytes)
{
    // As the program's start-up does, so that a write beyond the limit fails as it does there.
    platform::TakeFileSizeLimitAsWriteError();
    struct rlimit limit {
    };
    limit.rlim_cur = limit.rlim_max = rlim_t(Bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool RunsInChild(const std::function<bool()> &Body)
{
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(Body() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

testing::AssertionResult RunsInChildWithin(std::chrono::seconds Limit, const std::function<bool()> &Body)
{
    return RunsInChildWithin(Limit, WallBackstop(Limit), Body);
}

namespace
{
// In the child: the kernel sends SIGXCPU once it has spent Limit of CPU time, and kills it
// outright a little later should that signal be caught or ignored. No core file of a stopped
// child is written.
void LimitCpuTime(std::chrono::seconds Limit)
{
    struct rlimit cpu {
    };
    ::getrlimit(RLIMIT_CPU, &cpu);
    const rlim_t soft = rlim_t(std::max<long long>(1, Limit.count())), hard = soft + 5;
    if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max >= hard)
        cpu.rlim_max = hard;
    cpu.rlim_cur = std::min(soft, cpu.rlim_max);
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::signal(SIGXCPU, SIG_DFL);
    struct rlimit core {
    };
    ::setrlimit(RLIMIT_CORE, &core);
}

// The CPU limit in force in a child (its soft limit, whole seconds), or -1 where it cannot be
// read.
long long CpuLimitOf(pid_t Child)
{
    struct rlimit cpu {
    };
    if (::prlimit(Child, RLIMIT_CPU, nullptr, &cpu) != 0 || cpu.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<long long>(cpu.rlim_cur);
}

std::chrono::duration<double> CpuTime(const struct rusage &Usage)
{
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return std::chrono::duration<double>(seconds(Usage.ru_utime) + seconds(Usage.ru_stime));
}
} // namespace

testing::AssertionResult RunsInChildWithin(std::chrono::seconds Limit, std::chrono::seconds Backstop,
                                           const std::function<bool()> &Body)
{
    Backstop = BoundedBackstop(Backstop);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return testing::AssertionFailure() << "no child process: " << std::strerror(errno);
    if (child == 0) {
        LimitCpuTime(Limit);
        ::_exit(Body() ? 0 : 1);
    }
    // Waits for the child, looking soon at first (most end within moments) and then every 50 ms;
    // once the backstop has passed, the child is killed. The CPU limit in force in the child is
    // noted each time: the child may set a lower one of its own, and a message names the limit
    // that stopped it.
    int status = 0;
    struct rusage usage {
    };
    bool backstopped = false;
    long long cpuLimit = Limit.count();
    for (auto pause = std::chrono::milliseconds(1);;
         pause = std::min(2 * pause, std::chrono::milliseconds(50))) {
        const pid_t waited = ::wait4(child, &status, WNOHANG, &usage);
        if (waited == child)
            break;
        if (waited < 0 && errno != EINTR)
            return testing::AssertionFailure() << "the child process was lost: " << std::strerror(errno);
        // The lowest seen: once the limit fires, the kernel raises it by a second for the next
        // signal, so a look between the signal and the child's end would name one too many.
        if (const long long inForce = CpuLimitOf(child); inForce >= 0)
            cpuLimit = std::min(cpuLimit, inForce);
        if (std::chrono::steady_clock::now() - start >= Backstop) {
            ::kill(child, SIGKILL);
            pid_t reaped;
            do
                reaped = ::wait4(child, &status, 0, &usage);
            while (reaped < 0 && errno == EINTR);
            if (reaped != child)
                return testing::AssertionFailure() << "the child process was lost: " << std::strerror(errno);
            backstopped = true;
            break;
        }
        std::this_thread::sleep_for(pause);
    }
    if (!backstopped && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return testing::AssertionSuccess();
    const std::chrono::duration<double> cpu = CpuTime(usage), wall = std::chrono::steady_clock::now() - start;
    const std::string ran = SecondsText(cpu) + " of CPU (" + SecondsText(wall) + " wall)";
    if (backstopped)
        return testing::AssertionFailure() << "the child was stopped by its " << Backstop.count()
                                           << " s wall-clock backstop after " << ran;
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                (WTERMSIG(status) == SIGKILL && cpu >= std::chrono::seconds(cpuLimit)))) {
        if (cpuLimit < Limit.count())
            return testing::AssertionFailure()
                   << "the child was stopped by a " << cpuLimit << " s CPU limit of its own (this call's "
                   << "watchdog allows " << Limit.count() << " s) after " << ran;
        return testing::AssertionFailure()
               << "the child was stopped by its " << Limit.count() << " s CPU watchdog after " << ran;
    }
    if (WIFSIGNALED(status))
        return testing::AssertionFailure() << "the child was ended by signal " << WTERMSIG(status) << " ("
                                           << ::strsignal(WTERMSIG(status)) << ") after " << ran;
    return testing::AssertionFailure()
           << "the child answered false (exit status " << WEXITSTATUS(status) << ") after " << ran;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}
} // namespace testsupport
