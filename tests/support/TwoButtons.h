#pragma once
// A window for tests of where the keyboard goes back to after a box.
#include "tests/support/HangLimit.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace testsupport
{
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
