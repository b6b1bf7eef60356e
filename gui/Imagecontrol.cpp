/*
 * Draws Picture unscaled at the top-left corner, fills what it leaves bare with a flat colour, and
 * passes mouse and resize events to the std::function members; an empty member drops its event.
 */
#include "gui/Imagecontrol.h"

#include <QMouseEvent>
#include <QPainter>

TImageControl::TImageControl(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    // Qt then skips erasing the background, so paintEvent has to cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 64);
}

void TImageControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A null picture measures 0 by 0, so the fills below cover the whole widget.
    if (!Picture.isNull())
        p.drawImage(0, 0, Picture);
    // Whatever the bitmap does not cover (between a resize and the next redraw).
    if (Picture.width() < width())
        p.fillRect(Picture.width(), 0, width() - Picture.width(), height(), QColor(0xAA, 0x77, 0x77));
    if (Picture.height() < height())
        p.fillRect(0, Picture.height(), width(), height() - Picture.height(), QColor(0xAA, 0x77, 0x77));
}

void TImageControl::mousePressEvent(QMouseEvent *e)
{
    if (OnMouseDown)
        OnMouseDown(e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}

void TImageControl::mouseMoveEvent(QMouseEvent *e)
{
    if (OnMouseMove)
        OnMouseMove(e->modifiers(), int(e->position().x()), int(e->position().y()));
}

void TImageControl::mouseReleaseEvent(QMouseEvent *e)
{
    if (OnMouseUp)
        OnMouseUp(e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}

void TImageControl::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (OnDblClick)
        OnDblClick();
    // Qt sends the double click in place of the second press; forwarding it gives the release that
    // follows its OnMouseDown.
    mousePressEvent(e);
}

void TImageControl::resizeEvent(QResizeEvent *)
{
    if (OnResize)
        OnResize();
}
