#pragma once
// Progress of long operations (stack loading and rotation, project loading, 3D textures) with a
// Cancel button.
#include "platform/Strings.h"

#include <QDialog>
#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmProgressDialog(QWidget *parent = nullptr);

    // Shows the dialog with a fresh cancel flag and an empty bar.
    void StartProgress(const AnsiString &Caption);
    // Progress report of a long operation: an empty Text keeps the shown text, a negative Fraction
    // keeps the bar; pending events are processed so Cancel and repaints work; *Cancel receives
    // the cancel flag. The stacks keep the routine after their operation and may call it later
    // from a slice loaded on first use, also on the tracing worker: the dialog is then hidden or
    // off its thread, and only the cancel flag is answered (no events are processed in the middle
    // of a redraw, and no widget is touched off the GUI thread).
    void UpdateProgress(const AnsiString &Text, float Fraction, bool *Cancel);
    // The report bound as a callable, to hand to the stacks as their progress callback.
    std::function<void(const AnsiString &, float, bool *)> ProgressRoutine();

    void Button1Click();

    QLabel *LMainCaption;
    QProgressBar *Progress;
    QPushButton *Button1;

private:
    std::atomic<bool> CancelPressed{false};
};

extern TfrmProgressDialog *frmProgressDialog;
