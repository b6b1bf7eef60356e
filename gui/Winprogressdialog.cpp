#include "gui/Winprogressdialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <utility>
#include <vector>

TfrmProgressDialog *frmProgressDialog = nullptr;

namespace
{
struct WaitingAction {
    QPointer<QObject> Context;
    std::function<void()> Action;
};
std::vector<WaitingAction> &WaitingForWork()
{
    static std::vector<WaitingAction> waiting;
    return waiting;
}

// Queued, so that the action runs once the command that held the work has returned to the event
// loop, not in the middle of its clean-up.
void Post(WaitingAction &Waiting)
{
    if (Waiting.Context)
        QMetaObject::invokeMethod(Waiting.Context.data(), std::move(Waiting.Action), Qt::QueuedConnection);
}
} // namespace

WorkUnderWay::~WorkUnderWay()
{
    if (--Depth > 0)
        return;
    // A destructor may run while an exception unwinds: an action that cannot be posted is lost
    // (the auto-backup, still due, is asked for again by the next event).
    try {
        std::vector<WaitingAction> waiting = std::exchange(WaitingForWork(), {});
        for (WaitingAction &w : waiting)
            Post(w);
    } catch (...) {
    }
}

void WorkUnderWay::WhenEnded(QObject *Context, std::function<void()> Action)
{
    WaitingAction waiting{Context, std::move(Action)};
    if (Active())
        WaitingForWork().push_back(std::move(waiting));
    else
        Post(waiting);
}

TfrmProgressDialog::TfrmProgressDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("frmProgressDialog");
    setWindowTitle("Loading...");
    // Modal for the whole application: the dialog processes events while the operation runs, and
    // nothing else (unloading the stack being loaded, say) may run meanwhile. Being modal it stays
    // above the program's windows; it is not kept above all windows, since a message the operation
    // raises (a box of the program's own, made over it) must come above it.
    setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(this);
    LMainCaption = new QLabel("Loading", this);
    LMainCaption->setObjectName("LMainCaption");
    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Button1 = new QPushButton("Cancel", this);
    Button1->setObjectName("Button1");
    layout->addWidget(LMainCaption);
    layout->addWidget(Progress);
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    resize(360, 120);
}

void TfrmProgressDialog::StartProgress(const AnsiString &Caption, bool CanCancel, QWidget *Starter)
{
    setWindowTitle(QString::fromStdString(Caption));
    // A text left from the operation before would name a file this one does not read.
    LMainCaption->setText(QString::fromStdString(Caption));
    CancelPressed = false;
    Button1->setEnabled(CanCancel);
    Progress->setValue(0);
    if (!Work)
        Work.emplace();
    Started = true;
    QWidget *active = Starter ? Starter->window() : QApplication::activeWindow();
    if (active != this)
        Origin = active ? active : (parentWidget() ? parentWidget()->window() : nullptr);
}

void TfrmProgressDialog::EndProgress()
{
    Started = false;
    Work.reset();
    if (!isVisible())
        return;
    hide();
    // Tied to that window only while it shows: left tied, the hidden dialog kept that window from
    // becoming active again.
    if (windowHandle())
        windowHandle()->setTransientParent(nullptr);
    if (Origin && Origin->isVisible()) {
        Origin->raise();
        Origin->activateWindow();
    }
}

void TfrmProgressDialog::UpdateProgress(const AnsiString &Text, float Fraction, bool *Cancel)
{
    if (QThread::currentThread() != thread() || !(isVisible() || Started)) {
        if (Cancel)
            *Cancel = CancelPressed;
        return;
    }
    if (!isVisible()) {
        // Over the window that started the operation and transient for it, so that the window
        // manager keeps it above that window and gives that window the focus back after it.
        QWidget *over = Origin.data();
        if (over) {
            QRect r = over->frameGeometry();
            move(r.center() - QPoint(width() / 2, height() / 2));
            if (!windowHandle())
                create();
            if (windowHandle() && over->windowHandle())
                windowHandle()->setTransientParent(over->windowHandle());
        }
        show();
        raise();
    }
    if (!Text.empty())
        LMainCaption->setText(QString::fromStdString(Text));
    if (Fraction >= 0 && !std::isnan(Fraction))
        Progress->setValue(Fraction >= 1 ? 100 : int(Fraction * 100));
    QCoreApplication::processEvents();
    if (Cancel)
        *Cancel = CancelPressed;
}

std::function<void(const AnsiString &, float, bool *)> TfrmProgressDialog::ProgressRoutine()
{
    return [this](const AnsiString &text, float fraction, bool *cancel) {
        UpdateProgress(text, fraction, cancel);
    };
}

void TfrmProgressDialog::Button1Click()
{
    CancelPressed = true;
}

void TfrmProgressDialog::reject()
{
    if (Button1->isEnabled())
        Button1Click();
}
