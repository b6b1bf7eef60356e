#pragma once
// The one way an operation puts back what it changed for its duration (its progress window,
// greyed menus, a busy cursor, a flag): an action run when the scope ends, however it ends, an
// exception included.
#include <functional>
#include <utility>

namespace platform
{
class ScopeGuard
{
public:
    ScopeGuard() = default;
    explicit ScopeGuard(std::function<void()> OnExit) : Action(std::move(OnExit)) {}
    ScopeGuard(ScopeGuard &&Other) noexcept : Action(std::exchange(Other.Action, nullptr)) {}
    ScopeGuard &operator=(ScopeGuard &&Other) noexcept
    {
        if (this != &Other) {
            Run();
            Action = std::exchange(Other.Action, nullptr);
        }
        return *this;
    }
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
    ~ScopeGuard() { Run(); }

    // Runs the action now (once); the end of the scope then does nothing.
    void Run() noexcept
    {
        auto action = std::exchange(Action, nullptr);
        if (!action)
            return;
        // A destructor may run while an exception unwinds: a second one would end the program,
        // and the first says what failed.
        try {
            action();
        } catch (...) {
        }
    }

private:
    std::function<void()> Action;
};
} // namespace platform
