// The application-wide hook: the keyboard commands of the main and the 3D window, and the
// auto-backup.
#include "gui/Gui.h"
#include "gui/Startupforms.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTextEdit>

#include <utility>

bool TMainGUI::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel3 && event->type() == QEvent::Resize) {
        // The slice bar spans the panel; its label sits above the bar's thumb.
        StackBar->setGeometry(4, 22, Panel3->width() - 8, 24);
        SetSliceBarPosition(StackBar->value());
        return false;
    }
    return AppMessage(watched, event);
}

bool TMainGUI::KeyHookApplies() const
{
    // No key command runs in the middle of work (the progress window keeps the keys from the
    // other windows; this holds however a key gets here).
    if (DialogOpen || QApplication::activePopupWidget() || WorkUnderWay::Active())
        return false;
    QWidget *active = QApplication::activeWindow();
    if (active != this && !(ThreeDGUI && active == ThreeDGUI))
        return false;
    // Keys typed into a text field are the field's (the editable zoom box, say).
    QWidget *focus = QApplication::focusWidget();
    auto *combo = qobject_cast<QComboBox *>(focus);
    return !((combo && combo->isEditable()) || qobject_cast<QLineEdit *>(focus) ||
             qobject_cast<QTextEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus) ||
             qobject_cast<QAbstractSpinBox *>(focus));
}

bool TMainGUI::AppMessage(QObject *Receiver, QEvent *Event)
{
    if (FormDestroyed)
        return false;
    CheckAutoBackup();
    switch (Event->type()) {
    case QEvent::Show:
        if (Receiver == this)
            update();
        return false;
    case QEvent::ShortcutOverride: {
        // Qt asks before it tries the menu shortcuts: the hook answers first, and a key it
        // handles overrides the shortcut and goes no further.
        auto *key = static_cast<QKeyEvent *>(Event);
        AnsweredKey = key->key();
        AnsweredTime = key->timestamp();
        AnsweredHandled = false;
        if (key->key() == Qt::Key_Control)
            CtrlHeld = true;
        if (!KeyHookApplies())
            return false;
        AnsweredHandled = KeyDown(key->key());
        if (AnsweredHandled)
            Event->accept();
        return AnsweredHandled;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(Event);
        if (AnsweredKey == key->key() && AnsweredTime == key->timestamp()) {
            AnsweredKey = 0;
            return AnsweredHandled;
        }
        if (key->key() == Qt::Key_Control)
            CtrlHeld = true;
        return KeyHookApplies() && KeyDown(key->key());
    }
    case QEvent::KeyRelease:
        KeyUp(static_cast<QKeyEvent *>(Event)->key());
        return false;
    default:
        return false;
    }
}

void TMainGUI::KeyUp(int Key)
{
    if (Key == Qt::Key_Control)
        CtrlHeld = false;
}

bool TMainGUI::ThreeDActive() const
{
    return View3DUsable && ThreeDGUI && QApplication::activeWindow() == ThreeDGUI;
}

bool TMainGUI::KeyDown(int Key)
{
    bool noDrag = !AnyDragActive();
    switch (Key) {
    case Qt::Key_Control:
        CtrlHeld = true;
        if (Tracing) {
            CycleAutotraceDisplay();
            RefreshDisplay();
        }
        return false;
    case Qt::Key_Escape:
        ConnectMode = false;
        // The patches and the tracing state stay: the release converts the route reached so far.
        HaltTracingWorker();
        return false;
    case Qt::Key_Space:
        if (Tracing) {
            QPoint p = Image->mapFromGlobal(QCursor::pos());
            Autofocus(p.x(), p.y(), 5);
            RefreshDisplay();
        } else if (noDrag) {
            SetInteractionMode(Mode == 0 ? 1 : 0);
        }
        return true;
    case Qt::Key_End:
        if (!ThreeDActive())
            return false;
        ThreeDGUI->Button5Click();
        return true;
    case Qt::Key_Home:
        if (ThreeDActive()) {
            ThreeDGUI->Button4Click();
            return true;
        }
        if (QApplication::activeWindow() != this)
            return false;
        if (TreeNodeCount() > 0) {
            FitViewToTree();
            RefreshDisplay();
            return true;
        }
        if (FirstStackHasSlices()) {
            // A cancelled read of the first slice leaves the view as it was.
            if (!ReadSlicesFor(0))
                return true;
            ZoomLevel = 0;
            ShowZoomLevel();
            if (View) {
                View->SetZoom(ZoomFactor(0));
                View->ScrollX = 0;
                View->ScrollY = 0;
            }
            SliceZ = 0;
            SetSliceBarPosition(0); // the label names the slice shown
            RefreshDisplay();
            return true;
        }
        return false;
    case Qt::Key_Delete:
    case Qt::Key_A:
        // A drag holds on to the pressed node: deleting under it would leave it dangling.
        if (!noDrag)
            return true;
        DeletePressed();
        if (ThreeDActive())
            ThreeDGUI->Render();
        return true;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
    case Qt::Key_6:
        ShowTree->setChecked(true);
        switch (Key) {
        case Qt::Key_1:
            SetColourMode(ColourMode() - 1 < 0 ? 1 : ColourMode() - 1);
            break;
        case Qt::Key_2:
            SetColourMode(ColourMode() + 1 > 1 ? 0 : ColourMode() + 1);
            break;
        case Qt::Key_3:
            SetTreeStyle(TreeStyle() - 1 < 0 ? 3 : TreeStyle() - 1);
            break;
        case Qt::Key_4:
            SetTreeStyle(TreeStyle() + 1 > 3 ? 0 : TreeStyle() + 1);
            break;
        case Qt::Key_5:
            SetFocusMode(FocusMode() - 1 < 0 ? 1 : FocusMode() - 1);
            break;
        default:
            SetFocusMode(FocusMode() + 1 > 1 ? 0 : FocusMode() + 1);
            break;
        }
        SyncRenderingMenu();
        RefreshDisplay();
        return true;
    case Qt::Key_S:
        // Ctrl+S is Save Reconstruction: the key passes on to the menu.
        if (!CtrlHeld && noDrag && ReadSlicesFor(PreviousSliceZ)) {
            SetSlice(true, PreviousSliceZ);
            RefreshDisplay();
        }
        return false;
    case Qt::Key_X:
        if (CtrlHeld || !noDrag)
            return false;
        SetInteractionMode(0);
        Image->setCursor(Qt::CrossCursor);
        return true;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        if (ThreeDActive())
            ThreeDGUI->ZoomStep(1);
        else
            ZoomIn();
        return true;
    case Qt::Key_Minus:
        if (ThreeDActive())
            ThreeDGUI->ZoomStep(-1);
        else
            ZoomOut();
        return true;
    case Qt::Key_Comma:
    case Qt::Key_Period:
        if (!StacksHoldSlices())
            return false;
        if (!ReadSlicesFor(SliceZ + (Key == Qt::Key_Comma ? -1.0f : 1.0f)))
            return true;
        SetSlice(true, SliceZ + (Key == Qt::Key_Comma ? -1.0f : 1.0f));
        MoveDraggedStackToSlice();
        RefreshDisplay();
        return true;
    default:
        return false;
    }
}

void TMainGUI::CheckAutoBackup()
{
    if (AnyDragActive())
        return;
    long long now = ClockSeconds();
    if (now - LastBackupTime <= 600)
        return;
    // The save reorders the node list and writes every node's scratch field, which a command at
    // work relies on: the backup waits for the work's end, and then saves its result.
    if (WorkUnderWay::Active()) {
        if (!std::exchange(BackupWaiting, true))
            WorkUnderWay::WhenEnded(this, [this] {
                BackupWaiting = false;
                CheckAutoBackup();
            });
        return;
    }
    BackupWaiting = false;
    LastBackupTime = now;
    if (TreeNodeCount() > 0)
        WriteAutoBackup();
}
