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

// Wanted, made smaller where the window with its frame would not fit the available area (what
// panels and docks leave) of the screen it opens on, or is on.
QSize SizeOnScreen(const QWidget *Window, QSize Wanted);

// Keeps Window whole on its screen, title bar included: each time it opens it takes
// SizeOnScreen(Wanted) on the screen it opens on (a dialog: the screen of the window it is opened
// over; another window: the screen where it was placed, else the mouse pointer's) and its frame
// is placed inside that screen's available area; a window shown now is fitted at once. Once the
// window manager has framed a window that opened, a frame that still sticks out (a title bar
// taller than assumed, another screen than expected) has it fitted again.
void FitToScreen(QWidget *Window, QSize Wanted);

// Lays Content, and below it the layout Below (the window's buttons, which then stay in sight),
// into Window with Content in a scroll area, and keeps Window whole on its screen as FitToScreen
// does at the size they ask: a window taller than a small screen scrolls there instead of running
// off it, widened by the scroll bar so that the content keeps its width.
QScrollArea *ScrollWhereShort(QWidget *Window, QWidget *Content, QLayout *Below = nullptr);
} // namespace platform
