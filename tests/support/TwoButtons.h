#pragma once
// A window for tests of where the keyboard goes back to after a box, and the wait for the keyboard
// to get there.
#include "tests/support/HangLimit.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace testsupport
{
// Runs the event loop until Done answers true. The wait spins, so it spends CPU time as fast as
// the machine lets this process run: it ends, failing, once it has spent Cpu of CPU time (or at
// its wall-clock backstop), within seconds on an idle machine and later, not sooner, on a busy
// one. For what the window system does within moments when it works (the keyboard handed back),
// so that a fault shows in seconds instead of minutes.
inline testing::AssertionResult SpinUntil(const std::function<bool()> &Done,
                                          std::chrono::seconds Cpu = std::chrono::seconds(10))
{
    const HangLimit limit(Cpu);
    while (!Done()) {
        if (limit.Up())
            return testing::AssertionFailure() << "still not so, stopped by " << limit.Describe("wait");
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return testing::AssertionSuccess();
}

// Gives Window the buttons "first" and "second", shows it, makes it the active window and focuses
// its second button (so that a focus handed to the window's first widget instead shows). Answers
// that button, or nullptr when the window did not become active.
inline QPushButton *ShowWithSecondOfTwoButtonsFocused(QWidget &Window)
{
    auto *layout = new QVBoxLayout(&Window);
    layout->addWidget(new QPushButton("first"));
    auto *second = new QPushButton("second");
    layout->addWidget(second);
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window, EventWaitMs))
        return nullptr;
    Window.activateWindow();
    if (!QTest::qWaitForWindowActive(&Window, EventWaitMs))
        return nullptr;
    second->setFocus();
    return second;
}
} // namespace testsupport
