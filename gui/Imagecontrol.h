#pragma once
// The image control of the main window: shows its picture bitmap (32 bits per pixel, drawn
// into by the 2D view) and reports the mouse.
#include "platform/ImageControl.h"

#include <QWidget>
#include <functional>

// The widget is the image control that the 2D view draws into (its Picture, sized by the main
// window to the widget).
class TImageControl : public QWidget, public TImage
{
    Q_OBJECT
public:
    explicit TImageControl(QWidget *parent = nullptr);

    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnMouseDown, OnMouseUp;
    std::function<void(Qt::KeyboardModifiers, int, int)> OnMouseMove;
    std::function<void()> OnDblClick, OnResize;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
