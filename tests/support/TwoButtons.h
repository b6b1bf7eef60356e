#pragma once
// A window for tests of where the keyboard goes back to after a box.
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace testsupport
{
// Gives Window the buttons "first" and "second" and answers the second: the widget to focus, so
// that a focus handed to the window's first widget instead shows.
inline QPushButton *AddTwoButtons(QWidget &Window)
{
    auto *layout = new QVBoxLayout(&Window);
    layout->addWidget(new QPushButton("first"));
    auto *second = new QPushButton("second");
    layout->addWidget(second);
    return second;
}
} // namespace testsupport
