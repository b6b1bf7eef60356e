#pragma once
// Progress of long operations (stack loading and rotation, project loading, 3D textures) with a
// Cancel button.
#include "platform/Strings.h"

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

// Work under way. An operation that reports its progress processes events while it works, and
// nothing those events run (a timer, the application hook, a key or mouse handler) may touch the
// tree or the stacks meanwhile: the save of an auto-backup, say, sorts the node list that a tree
// command walks by index. Every such operation holds one of these for its whole length (starting
// a progress operation holds one until it ends); what falls due meanwhile waits for WhenEnded.
class WorkUnderWay
{
public:
    WorkUnderWay() noexcept { ++Depth; }
    ~WorkUnderWay();
    WorkUnderWay(const WorkUnderWay &) = delete;
    WorkUnderWay &operator=(const WorkUnderWay &) = delete;

    static bool Active() noexcept { return Depth > 0; }
    // Action runs once from the event loop after the last work under way has ended (soon, when
    // none is under way now); nothing runs when Context has gone by then. GUI thread only.
    static void WhenEnded(QObject *Context, std::function<void()> Action);

private:
    static inline std::atomic<int> Depth{0};
};

class TfrmProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmProgressDialog(QWidget *parent = nullptr);

    // Starts an operation: work under way until EndProgress (see WorkUnderWay), a fresh cancel flag, an empty
    // bar and Caption as title and text; Cancel is offered only to an operation that can stop cleanly. The
    // dialog comes up with the operation's first report, so an operation refused before its work begins (it
    // says why) shows none, and nothing covers that message. It stands over Starter, the window the operation
    // was started from (without one: the window active now), whichever window is active by the first report.
    void StartProgress(const AnsiString &Caption, bool CanCancel = true, QWidget *Starter = nullptr);
    // Ends the operation: the dialog goes, and reports until the next start show nothing. The
    // window that started the operation comes back in front with the keyboard, rather than
    // whichever window the window manager picks.
    void EndProgress();
    // Progress report of a long operation: an empty Text keeps the shown text, a negative Fraction
    // keeps the bar; pending events are processed so Cancel and repaints work; *Cancel receives
    // the cancel flag. The stacks keep the routine after their operation and may call it later
    // from a slice loaded on first use, also on the tracing worker: the dialog is then hidden or
    // off its thread, and only the cancel flag is answered (no events are processed in the middle
    // of a redraw, and no widget is touched off the GUI thread).
    // The first report of a started operation shows the dialog.
    void UpdateProgress(const AnsiString &Text, float Fraction, bool *Cancel);
    // The report bound as a callable, to hand to the stacks as their progress callback.
    std::function<void(const AnsiString &, float, bool *)> ProgressRoutine();

    void Button1Click();

    QLabel *LMainCaption;
    QProgressBar *Progress;
    QPushButton *Button1;

protected:
    // Escape or the window's close button: Cancel where the operation offers it, nothing where it
    // does not. The dialog stays until its operation ends, keeping the rest of the program still.
    void reject() override;

private:
    std::atomic<bool> CancelPressed{false};
    bool Started = false;             // between StartProgress and EndProgress (GUI thread only)
    QPointer<QWidget> Origin;         // the window the operation was started from
    std::optional<WorkUnderWay> Work; // held between StartProgress and EndProgress
};

extern TfrmProgressDialog *frmProgressDialog;
