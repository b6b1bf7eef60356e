#pragma once
// Ends the test program with a message when the code under test has not returned in time, so a
// call that never returns fails the run within seconds instead of stalling it. Header-only.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport
{
class Watchdog
{
public:
    Watchdog(std::chrono::seconds Limit, std::string What) : what(std::move(What))
    {
        thread = std::thread([this, Limit] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_for(lock, Limit, [this] { return done; })) {
                std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what.c_str(),
                             static_cast<long long>(Limit.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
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
    std::string what;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};
} // namespace testsupport
