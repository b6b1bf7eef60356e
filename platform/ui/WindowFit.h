#pragma once
// Windows that open whole on the screen they open on, title bar included (a laptop screen 768
// pixels tall, say).
#include <QMargins>
#include <QSize>

class QLayout;
class QScrollArea;
class QWidget;

namespace platform
{
// What a window manager's frame adds around a window while its frame is not known yet (before the
// window is first shown): a title bar as tall as common desktops draw it and thin borders.
inline constexpr QMargins AssumedFrame{4, 38, 4, 4};

// Wanted, made smaller where the window with its frame would not fit the available area of its
// screen (what panels and docks leave).
QSize SizeOnScreen(const QWidget *Window, QSize Wanted);

// Resizes Window to SizeOnScreen(Wanted); a window already placed (shown, or moved) is moved where
// its frame lies in that area.
void FitToScreen(QWidget *Window, QSize Wanted);

// Lays Content, and below it the layout Below (the window's buttons, which then stay in sight),
// into Window with Content in a scroll area, and sizes Window to what they ask as far as the
// screen has room: a window taller than a small screen scrolls there instead of running off it.
QScrollArea *ScrollWhereShort(QWidget *Window, QWidget *Content, QLayout *Below = nullptr);
} // namespace platform
