#pragma once
// Ends the test program with a message when the code under test has not returned, so a call that
// never returns fails the run instead of stalling it. It counts the CPU time the process spends
// (a loop that never ends), with a wall-clock backstop far beyond any normal run (a call that
// blocks): a busy machine alone never sets it off. Header-only.
#include "tests/support/HangLimit.h"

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

    // Ends the program unless destroyed before the process has spent Limit of CPU time (or
    // WallBackstop(Limit) has passed on the clock), printing "FAILED: <What> did not return:
    // stopped by its <Limit> s CPU watchdog after <n> s of CPU (<m> s wall)", or "... stopped by
    // its <b> s wall-clock backstop after ...".
    Watchdog(std::chrono::seconds Limit, const std::string &What)
        : Watchdog(Limit, [What] { return "FAILED: " + What + " did not return"; })
    {
    }

    // The same with the line Message gives when the limit is up, so that it may tell what was
    // going on by then; which limit stopped it follows.
    Watchdog(std::chrono::seconds Limit, std::function<std::string()> Message, Ending End = Ending::Exit)
        : Watchdog(Limit, WallBackstop(Limit), std::move(Message), End)
    {
    }

    // With a wall-clock backstop of its own (within MostWallBackstop).
    Watchdog(std::chrono::seconds Limit, std::chrono::seconds Backstop, std::function<std::string()> Message,
             Ending End = Ending::Exit)
        : message(std::move(Message)), limit(Limit, Backstop)
    {
        thread = std::thread([this, End] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The CPU time is looked at a few times a second; destruction wakes it at once.
                while (!wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return done; }))
                    if (limit.Up())
                        break;
                if (done)
                    return;
            }
            const std::string line = message() + ": stopped by " + limit.Describe("watchdog");
            std::fprintf(stderr, "%s\n", line.c_str());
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
    const HangLimit limit;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};
} // namespace testsupport
