/*
 * Declares a modal Qt dialog with a picture, a label and a button, plus its global pointer.
 */
#pragma once
// Version and credits.
#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBoxWindow : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBoxWindow(QWidget *parent = nullptr);

    QLabel *Image1;
    QLabel *Label1;
    QPushButton *OKButton;
};

extern TAboutBoxWindow *AboutBoxWindow;
