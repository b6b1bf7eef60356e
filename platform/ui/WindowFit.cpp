#include "platform/ui/WindowFit.h"

#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace platform
{
namespace
{
// The frame around Window: the one the window manager gave where it is known and larger than
// the assumed one, else the assumed one.
QMargins FrameAround(const QWidget *Window)
{
    QMargins frame = AssumedFrame;
    if (Window->isVisible()) {
        const QRect outer = Window->frameGeometry(), inner = Window->geometry();
        frame.setLeft(std::max(frame.left(), inner.left() - outer.left()));
        frame.setTop(std::max(frame.top(), inner.top() - outer.top()));
        frame.setRight(std::max(frame.right(), outer.right() - inner.right()));
        frame.setBottom(std::max(frame.bottom(), outer.bottom() - inner.bottom()));
    }
    return frame;
}

QRect AvailableArea(const QWidget *Window)
{
    const QScreen *screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
} // namespace

QSize SizeOnScreen(const QWidget *Window, QSize Wanted)
{
    const QRect area = AvailableArea(Window);
    if (area.isEmpty())
        return Wanted;
    const QMargins frame = FrameAround(Window);
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom());
    return Wanted.boundedTo(room).expandedTo(QSize(1, 1));
}

void FitToScreen(QWidget *Window, QSize Wanted)
{
    Window->resize(SizeOnScreen(Window, Wanted));
    if (!Window->isVisible() && !Window->testAttribute(Qt::WA_Moved))
        return; // the window manager (or a dialog's own placing) puts it where it fits
    const QRect area = AvailableArea(Window);
    const QMargins frame = FrameAround(Window);
    const QRect outer = Window->geometry().marginsAdded(frame);
    QPoint shift;
    if (outer.right() > area.right())
        shift.rx() = area.right() - outer.right();
    if (outer.left() + shift.x() < area.left())
        shift.rx() = area.left() - outer.left();
    if (outer.bottom() > area.bottom())
        shift.ry() = area.bottom() - outer.bottom();
    if (outer.top() + shift.y() < area.top())
        shift.ry() = area.top() - outer.top();
    if (!shift.isNull())
        Window->move(Window->pos() + shift);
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
    QSize wanted = layout->sizeHint() - scroll->sizeHint() + Content->sizeHint();
    QSize size = SizeOnScreen(Window, wanted);
    if (size.height() < wanted.height()) // a scroll bar comes: room for it beside the content
        size = SizeOnScreen(Window, wanted + QSize(scroll->verticalScrollBar()->sizeHint().width(), 0));
    Window->resize(size);
    return scroll;
}
} // namespace platform
