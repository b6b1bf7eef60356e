#include "gui/Winprogressdialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>

TfrmProgressDialog *frmProgressDialog = nullptr;

TfrmProgressDialog::TfrmProgressDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("frmProgressDialog");
    setWindowTitle("Loading...");
    // Modal for the whole application: the dialog processes events while the operation runs, and
    // nothing else (unloading the stack being loaded, say) may run meanwhile.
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

void TfrmProgressDialog::StartProgress(const AnsiString &Caption)
{
    setWindowTitle(QString::fromStdString(Caption));
    CancelPressed = false;
    Progress->setValue(0);
    if (QWidget *main = parentWidget() ? parentWidget()->window() : QApplication::activeWindow()) {
        QRect r = main->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
}

void TfrmProgressDialog::UpdateProgress(const AnsiString &Text, float Fraction, bool *Cancel)
{
    if (QThread::currentThread() != thread() || !isVisible()) {
        if (Cancel)
            *Cancel = CancelPressed;
        return;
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
