#pragma once
// Ends the test program with a message when the code under test has not returned in time, so a
// call that never returns fails the run within seconds instead of stalling it. Header-only.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport
{
class Watchdog
{
public:
    // How the program ends when the limit is up: exit status 1, or abort (a crash to the runner).
    enum class Ending { Exit, Abort };

    // Ends the program unless destroyed within Limit, printing "FAILED: <What> did not return
    // within <Limit> s".
    Watchdog(std::chrono::seconds Limit, const std::string &What)
        : Watchdog(Limit, [What, Limit] {
              return "FAILED: " + What + " did not return within " + std::to_string(Limit.count()) + " s";
          })
    {
    }

    // The same with the line Message gives when the limit is up, so that it may tell what was
    // going on by then.
    Watchdog(std::chrono::seconds Limit, std::function<std::string()> Message, Ending End = Ending::Exit)
        : message(std::move(Message))
    {
        thread = std::thread([this, Limit, End] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (wake.wait_for(lock, Limit, [this] { return done; }))
                    return;
            }
            std::fprintf(stderr, "%s\n", message().c_str());
            std::fflush(stderr);
            if (End == Ending::Abort)
                std::abort();
            std::_Exit(1);
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_one();
        thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::function<std::string()> message;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};
} // namespace testsupport
