#include "platform/ui/WindowFit.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

namespace platform
{
namespace
{
// The size a window takes in Room, the space its screen leaves inside the window's frame.
using SizeRule = std::function<QSize(QSize Room)>;

SizeRule Bounded(QSize Wanted)
{
    return [Wanted](QSize Room) { return Wanted.boundedTo(Room).expandedTo(QSize(1, 1)); };
}

// The frame the window manager put around Window, where it is known (zero where not).
QMargins KnownFrame(const QWidget *Window)
{
    if (!Window->isVisible())
        return {};
    const QRect outer = Window->frameGeometry(), inner = Window->geometry();
    return QMargins(std::max(0, inner.left() - outer.left()), std::max(0, inner.top() - outer.top()),
                    std::max(0, outer.right() - inner.right()), std::max(0, outer.bottom() - inner.bottom()));
}

// The frame to leave room for: the one the window manager gave where it is known and larger than
// the assumed one, else the assumed one.
QMargins FrameAround(const QWidget *Window)
{
    const QMargins known = KnownFrame(Window);
    return QMargins(std::max(AssumedFrame.left(), known.left()), std::max(AssumedFrame.top(), known.top()),
                    std::max(AssumedFrame.right(), known.right()),
                    std::max(AssumedFrame.bottom(), known.bottom()));
}

QSize Room(const QRect &Area, const QMargins &Frame)
{
    return QSize(Area.width() - Frame.left() - Frame.right(), Area.height() - Frame.top() - Frame.bottom());
}

// The window a window is opened over: its parent's, else the one with the keyboard.
QWidget *OpenedOver(const QWidget *Window)
{
    if (QWidget *parent = Window->parentWidget())
        return parent->window();
    QWidget *active = QApplication::activeWindow();
    return active && active != Window && active->isVisible() ? active : nullptr;
}

// A dialog that the program has not placed itself: it opens over the window it is opened from.
bool PlacedOverItsOpener(const QWidget *Window)
{
    return qobject_cast<const QDialog *>(Window) && !Window->testAttribute(Qt::WA_Moved);
}

// The screen Window opens on, or is on: a dialog the screen of the window it is opened over; a
// window already placed (by the program, or shown before) the screen it lies on; another the
// screen of the mouse pointer, where window managers open new windows.
QScreen *ScreenOf(const QWidget *Window, bool Opening)
{
    QScreen *screen = nullptr;
    if (Opening && PlacedOverItsOpener(Window)) {
        if (const QWidget *over = OpenedOver(Window))
            screen = QGuiApplication::screenAt(over->frameGeometry().center());
    } else if (!Opening || Window->testAttribute(Qt::WA_Moved)) {
        screen = QGuiApplication::screenAt(Window->geometry().center());
    }
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = Window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

QRect AvailableArea(const QWidget *Window, bool Opening)
{
    const QScreen *screen = ScreenOf(Window, Opening);
    return screen ? screen->availableGeometry() : QRect();
}

// Puts Window where its frame (Frame around it) is centred on Centre as far as Area lets it, its
// top-left corner kept inside Area where it is larger.
void PlaceInside(QWidget *Window, const QRect &Area, const QMargins &Frame, QPoint Centre)
{
    QRect outer(QPoint(), Window->size().grownBy(Frame));
    outer.moveCenter(Centre);
    outer.moveLeft(std::max(Area.left(), std::min(outer.left(), Area.right() - outer.width() + 1)));
    outer.moveTop(std::max(Area.top(), std::min(outer.top(), Area.bottom() - outer.height() + 1)));
    const QRect inner(outer.topLeft() + QPoint(Frame.left(), Frame.top()), Window->size());
    if (inner != Window->geometry())
        Window->setGeometry(inner);
}

// Keeps a window whole on its screen: sized by its rule each time it opens (on the screen it
// opens on) and placed with its frame inside that screen's available area; once the window
// manager has framed it, its frame is checked and, where it still sticks out (a title bar taller
// than assumed, another screen than expected), the window is fitted again with that frame.
class ScreenFit : public QObject
{
public:
    ScreenFit(QWidget *Window, SizeRule Rule) : QObject(Window), window(Window), rule(std::move(Rule))
    {
        Window->installEventFilter(this);
    }

    void SetRule(SizeRule Rule) { rule = std::move(Rule); }

    // Sizes the window for the screen it opens on, or is on.
    QRect Resize(bool Opening)
    {
        const QRect area = AvailableArea(window, Opening);
        if (!area.isEmpty())
            window->resize(rule(Room(area, FrameAround(window))));
        return area;
    }

    // Sizes and places the window for where it opens or is now.
    void Fit(bool Opening)
    {
        const QRect area = Resize(Opening);
        if (area.isEmpty())
            return;
        const QMargins frame = FrameAround(window);
        if (Opening && PlacedOverItsOpener(window)) {
            const QWidget *over = OpenedOver(window);
            PlaceInside(window, area, frame, over ? over->frameGeometry().center() : area.center());
            overOpener = true;
        } else if (!Opening || window->testAttribute(Qt::WA_Moved)) {
            PlaceInside(window, area, Opening ? frame : KnownFrame(window), window->frameGeometry().center());
        } // else the window manager places it, where it fits
    }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Watched == window && Event->type() == QEvent::Show &&
            !static_cast<QShowEvent *>(Event)->spontaneous()) {
            Fit(true);
            framing = true;
            if (QWindow *handle = window->windowHandle(); handle && handle != watchedHandle) {
                handle->installEventFilter(this);
                watchedHandle = handle;
            }
        } else if (Watched == window && Event->type() == QEvent::Hide) {
            framing = false;
            // Placed over its opener again next time (the window system takes the place the
            // program gave while the window is shown, so not before it went).
            if (overOpener)
                window->setAttribute(Qt::WA_Moved, false);
            overOpener = false;
        } else if (framing && Watched == watchedHandle && Event->type() == QEvent::Expose &&
                   watchedHandle->isExposed()) {
            framing = false;
            CheckFrame();
        }
        return false;
    }

private:
    // The frame as the window manager drew it, on the screen where the window now is.
    void CheckFrame()
    {
        const QRect outer = window->frameGeometry();
        QScreen *screen = QGuiApplication::screenAt(outer.center());
        if (!screen)
            screen = window->screen();
        if (!screen || screen->availableGeometry().contains(outer))
            return;
        const QRect area = screen->availableGeometry();
        window->resize(rule(Room(area, FrameAround(window))));
        PlaceInside(window, area, KnownFrame(window), window->frameGeometry().center());
    }

    QWidget *window;
    SizeRule rule;
    bool framing = false;    // shown, not yet framed by the window manager
    bool overOpener = false; // shown where it was placed over its opener
    QWindow *watchedHandle = nullptr;
};

ScreenFit *FitOf(QWidget *Window)
{
    for (QObject *child : Window->children())
        if (auto *fit = dynamic_cast<ScreenFit *>(child))
            return fit;
    return nullptr;
}

void KeepWhole(QWidget *Window, SizeRule Rule)
{
    ScreenFit *fit = FitOf(Window);
    if (fit)
        fit->SetRule(std::move(Rule));
    else
        fit = new ScreenFit(Window, std::move(Rule));
    if (Window->isVisible())
        fit->Fit(false);
    else // the size it would open at now; fitted again when it opens
        fit->Resize(true);
}
} // namespace

QSize SizeOnScreen(const QWidget *Window, QSize Wanted)
{
    const bool opening = !Window->isVisible();
    const QRect area = AvailableArea(Window, opening);
    if (area.isEmpty())
        return Wanted;
    return Bounded(Wanted)(Room(area, FrameAround(Window)));
}

void FitToScreen(QWidget *Window, QSize Wanted)
{
    KeepWhole(Window, Bounded(Wanted));
}

QScrollArea *ScrollWhereShort(QWidget *Window, QWidget *Content, QLayout *Below)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(Window->objectName() + "Scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(Content);
    auto *layout = new QVBoxLayout(Window);
    layout->addWidget(scroll, 1);
    if (Below)
        layout->addLayout(Below);
    // What the window asks: its layout with the content whole in place of the scroll area.
    const QSize wanted = layout->sizeHint() - scroll->sizeHint() + Content->sizeHint();
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    KeepWhole(Window, [wanted, bar](QSize Room) {
        QSize size = wanted.boundedTo(Room);
        if (size.height() < wanted.height()) // a scroll bar comes: room for it beside the content
            size = (wanted + QSize(bar, 0)).boundedTo(Room);
        return size.expandedTo(QSize(1, 1));
    });
    return scroll;
}
} // namespace platform
