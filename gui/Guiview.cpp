// The 2D view of the main window: redraw, slice bar, zoom, fitting, contrast, interpolation,
// tree display modes and the calls into the 3D window.
#include "core/images/Imageproclib.h"
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "gui/Winprogressdialog.h"
#include "platform/Exceptions.h"
#include "platform/System.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace
{
// A float brought into the range where converting it to int is defined.
int ClampToInt(double v, double limit = 1e9)
{
    // NaN passes through std::clamp unchanged, because each comparison with it is false, so it
    // needs its own answer before the conversion.
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, -limit, limit));
}

// A slice not read yet (a stack beyond the budget reads its slices on first use) can take
// seconds: the busy cursor and the status bar say so until the answer goes.
platform::ScopeGuard ShowReadingSlice(TMainGUI &Window)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The guard does
    // it when the caller's copy goes, which means the caller must hold on to the returned value
    // during the read.
    platform::ScopeGuard busy([] { QApplication::restoreOverrideCursor(); });
    Window.SetStatusText(2, "Reading the slice...");
    // repaint() paints at once. A queued update would wait for the event loop, which does not run
    // while the read holds this thread.
    if (Window.StatusPanels[2])
        Window.StatusPanels[2]->repaint();
    return busy;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Redraw

void TMainGUI::RefreshDisplay()
{
    DrawStack();
    int selected = SelectedNodeCount();
    if (selected == 0)
        SetStatusText(1, "No nodes selected");
    else if (selected == 1)
        SetStatusText(1, "1 node selected");
    else
        SetStatusText(1, QString("%1 nodes selected").arg(selected));
}

// Draws the stack and tree at SliceZ, then the 3D window if it is showing. Failures end in the
// handler below and do not reach the caller, so RefreshDisplay still goes on to update the
// selection count.
void TMainGUI::DrawStack()
{
    try {
        if (!View)
            return;
        bool slices = StacksHoldSlices();
        SetTreeFocusDepth(SliceZ);
        // The clock starts before the slices are checked and drawn, so the refresh time shown
        // includes reading a slice that was not loaded yet.
        std::uint64_t start = platform::GetTickCount();
        // A slice not read yet (one the slice bar and keys did not read first) is read here.
        bool reading = false;
        // Only asks whether the nearest slice of each stack is loaded; the reading itself happens
        // inside DrawView. With the stack switched off no slice is needed, so the check is
        // skipped.
        if (slices && ShowStack->isChecked())
            for (const auto &stack : Stacks->Stacks) {
                const StackSlice *slice = stack->GetSlice(stack->FindNearestSlice(SliceZ));
                reading = reading || (slice && !slice->IsLoaded());
            }
        // Empty unless a slice has to be read. It lives inside the outer try, so unwinding
        // restores the normal cursor before the handler opens its message.
        platform::ScopeGuard busy;
        if (reading)
            busy = ShowReadingSlice(*this);
        try {
            DrawView(ShowStack->isChecked(), ShowTree->isChecked(), SliceZ);
        } catch (const std::exception &e) {
            throw platform::Exception(AnsiString("TMainGUI::DrawStack -> ") + e.what());
        }
        ShowStackMemory();
        std::uint64_t elapsed = platform::GetTickCount() - start;
        // This also replaces the "Reading the slice..." text that ShowReadingSlice may have left
        // in the same panel.
        SetStatusText(2, QString::fromStdString("Refresh time: " + IntToStr((long long)elapsed) + "ms"));
        Image->update();
        if (slices && View3DUsable && ThreeDGUI && ThreeDGUI->isVisible()) {
            try {
                ThreeDGUI->Render();
            } catch (const std::exception &e) {
                throw platform::Exception(AnsiString("TMainGUI::DrawStack -> ThreeDGUI::Draw : ") + e.what());
            }
        }
    } catch (const std::exception &e) {
        // Both drawings are switched off so the failure is reported once, not on every redraw.
        ShowStack->setChecked(false);
        ShowTree->setChecked(false);
        ShowMessageDialog(
            "Exception thrown during update of stack: both stack and overlays will be turned "
            "off.\n\nIt is recommended that you save your reconstruction now under a different name "
            "and restart\n\nStack trace is " +
                AnsiString(e.what()),
            TMsgDlgType::mtError, mbOK);
    }
}

// Records the depth and moves the bar, but draws nothing: the caller follows with RefreshDisplay.
// With slices present, Z = 4.6 is kept as it is in SliceZ while the bar goes to 5.
void TMainGUI::SetSlice(bool Keep, float Z)
{
    // The old depth has to be saved before SliceZ is overwritten. Callers pass false when the move
    // should not count as a step, as when StackBarChange undoes a cancelled read.
    if (Keep)
        PreviousSliceZ = SliceZ;
    SliceZ = Z;
    // The slice bar and its label show the slice drawn, whatever changed it (the bar itself, the
    // keys, autofocus, a drag, a rotation). Without slices the bar maps the tree's depth range and
    // only follows the user.
    if (StacksHoldSlices() && std::isfinite(Z))
        SetSliceBarPosition(static_cast<int>(std::lround(std::clamp(static_cast<double>(Z), -2e9, 2e9))));
}

// Reads what the view needs at Z before anything moves there. The result is true when there is
// nothing to read (no view, no slices, stack hidden, Z not finite), so callers can treat false as
// "stay where you are".
bool TMainGUI::ReadSlicesFor(float Z)
{
    if (!View || !StacksHoldSlices() || !ShowStack->isChecked() || !std::isfinite(Z))
        return true;
    // Starts as false, so a command that ends before ReadSlicesAt returns counts as not read.
    bool read = false;
    RunCommand([&] {
        const StackLoadCallback report = ProgressReport();
        // Slices count from 0 inside and from 1 on screen: Z = 4.2 rounds to 4 and reads "Loading
        // slice 5".
        const AnsiString caption =
            "Loading slice " +
            IntToStr(static_cast<long long>(std::lround(std::clamp(double(Z), -2e9, 2e9))) + 1);
        // Shown only once a slice's decode has taken a while (its first report), so that a quick
        // read shows nothing; put back however the read ends.
        platform::ScopeGuard status, busy, menus, progress;
        // Two separate firsts: reading is set when the first slice is asked for and brings up the
        // cursor and status text; started is set at the first progress report and brings up the
        // progress display.
        bool reading = false, started = false;
        const StackLoadCallback shown([&](const AnsiString &Text, float Fraction, bool *Cancel) {
            if (!started) {
                started = true;
                menus = FileMenuDisabled();
                progress = ProgressScope(caption);
            }
            if (report.Assigned())
                report(Text, Fraction, Cancel);
        });
        read = View->ReadSlicesAt(Z, [&](SerialStack &Stack, int Index, bool &Stopped) {
            // The callback may run for more than one slice. Saving the status a second time would
            // store "Reading the slice..." as the text to go back to.
            if (!reading) {
                reading = true;
                // The status the view had: a cancelled read draws nothing to replace it.
                status = platform::ScopeGuard([this, before = StatusText(2)] { SetStatusText(2, before); });
                // Has to come after the status text is saved, since ShowReadingSlice overwrites
                // it.
                busy = ShowReadingSlice(*this);
            }
            return Stack.LoadSlice(Index, shown, Stopped);
        });
    });
    return read;
}

// ---------------------------------------------------------------------------------------------
// Slice bar

void TMainGUI::SetSliceBarPosition(int Position)
{
    // The earlier guard value is put back rather than cleared, so a call made while the guard is
    // already set does not lift it for the outer code.
    bool guard = SliceBarGuard;
    SliceBarGuard = true;
    // setValue signals the change before it returns; with the guard set, StackBarChange ignores it
    // and no second read or redraw starts.
    StackBar->setValue(Position);
    SliceBarGuard = guard;
    // Read back from the bar because setValue limits the position to the bar's range.
    int p = StackBar->value();
    StackLabel->setText(QString::number(StacksHoldSlices() ? p + 1 : p));
    int min = StackBar->minimum(), max = StackBar->maximum();
    // Places the label along the bar in proportion to the position. For a bar 226 wide with range
    // 0 to 100, position 25 adds 200 * 25 / 100 = 50 to the left edge plus 8. An empty range would
    // divide by zero, so the label then stays at the left end.
    int left = StackBar->x() + 8;
    if (max > min)
        left += int((long long)(StackBar->width() - 26) * (p - min) / (max - min));
    StackLabel->adjustSize();
    StackLabel->move(left, 2);
    Panel3->update();
}

void TMainGUI::StackBarChange()
{
    if (SliceBarGuard)
        return;
    int position = StackBar->value();
    if (StacksHoldSlices()) {
        // Until the new slice is read, the picture and the label stay on the slice shown; a
        // cancelled read puts the bar back there too.
        if (!ReadSlicesFor(float(position))) {
            // SliceZ has not changed yet, so setting it again only returns the bar and label to
            // the slice shown. Passing false leaves PreviousSliceZ alone.
            SetSlice(false, SliceZ);
            return;
        }
        SetSlice(true, float(position));
    } else {
        float lowest = 0, highest = 0;
        // Without slices the position is a percentage of the tree's depth range: from 10 to 30,
        // position 25 gives 10 + 20 * 0.25 = 15. A tree with no depth range leaves SliceZ as it
        // is.
        if (TreeDepthRange(lowest, highest) && highest > lowest)
            SetSlice(true, lowest + (highest - lowest) * float(position) * 0.01f);
    }
    // SetSlice leaves the bar alone when there are no slices, so the label is brought up to date
    // here.
    SetSliceBarPosition(position);
    RefreshDisplay();
}

// ---------------------------------------------------------------------------------------------
// Zoom

int TMainGUI::ZoomFactor(int Level) const
{
    // Levels -10 to 10 become table indices 0 to 20, with level 0 at index 10. The clamp keeps an
    // outside level from reading past the table.
    return ZoomTable[size_t(std::clamp(Level, -10, 10) + 10)];
}

// Keeps the level even without a view and does not redraw, so a caller that wants the change seen
// calls RefreshDisplay afterwards.
void TMainGUI::SetZoomLevel(int Level)
{
    ZoomLevel = std::clamp(Level, -10, 10);
    if (View)
        View->SetZoom(ZoomFactor(ZoomLevel));
    ShowZoomLevel();
}

void TMainGUI::ShowZoomLevel()
{
    // Changing the index signals ZoomBoxChange, which would set the zoom and redraw again; the
    // guard makes it return at once.
    bool guard = ZoomBoxGuard;
    ZoomBoxGuard = true;
    ZoomBox->setCurrentIndex(ZoomLevel + 10);
    ZoomBoxGuard = guard;
}

void TMainGUI::FillZoomBox()
{
    bool guard = ZoomBoxGuard;
    ZoomBoxGuard = true;
    ZoomBox->clear();
    // Items are added from the lowest level up, so an item's index is its level plus 10.
    // ShowZoomLevel relies on this order.
    for (int level = -10; level <= 10; ++level)
        ZoomBox->addItem(QString::fromStdString(ScrollingWin::ZoomPercentText(ZoomFactor(level)) + "%"));
    ZoomBox->setCurrentIndex(10);
    ZoomBoxGuard = guard;
}

void TMainGUI::ZoomBoxChange()
{
    if (ZoomBoxGuard)
        return;
    // The level is found by building every level's text again and comparing it with the one shown,
    // so this must format the text exactly as FillZoomBox does.
    std::string text = ZoomBox->currentText().toStdString();
    for (int level = -10; level <= 10; ++level) {
        if (ScrollingWin::ZoomPercentText(ZoomFactor(level)) + "%" != text)
            continue;
        ZoomLevel = level;
        if (View)
            View->SetZoom(ZoomFactor(level));
        RefreshDisplay();
    }
}

// Position is filled in even when the answer is false, and is then a point outside the image
// control.
bool TMainGUI::MouseOverImage(QPoint &Position) const
{
    Position = Image->mapFromGlobal(QCursor::pos());
    return Image->rect().contains(Position);
}

void TMainGUI::ZoomIn()
{
    ZoomBy(1);
}
void TMainGUI::ZoomOut()
{
    ZoomBy(-1);
}

void TMainGUI::ZoomBy(int Step)
{
    QPoint mouse;
    // MouseOverImage is tested last and fills in mouse, so the position is valid whenever toCursor
    // is true. It also implies that View exists, which the steps below depend on.
    bool toCursor = View && MCentreZoom->isChecked() && MouseOverImage(mouse);
    QPointF before;
    // Must be taken before the zoom changes: it is the image point under the cursor that the
    // scroll below brings back there.
    if (toCursor)
        before = View->ScreenToImagePointF(mouse.x(), mouse.y());
    SetZoomLevel(ZoomLevel + Step);
    if (toCursor) {
        QPointF after = View->ScreenToImagePointF(mouse.x(), mouse.y());
        // Scrolls by how far the image point slipped, in screen pixels. If the cursor was over x =
        // 100 and is now over 90, at two screen pixels per image pixel, the view scrolls by 20.
        View->ScrollBy(ClampToInt(View->ScaleToScreen(float(before.x() - after.x()))),
                       ClampToInt(View->ScaleToScreen(float(before.y() - after.y()))));
    }
    RefreshDisplay();
}

void TMainGUI::FormMouseWheelUp()
{
    // With the option checked, wheel up zooms in; unchecked, it zooms out. FormMouseWheelDown
    // mirrors this.
    if (MReverseZoom->isChecked())
        ZoomIn();
    else
        ZoomOut();
}

void TMainGUI::FormMouseWheelDown()
{
    if (MReverseZoom->isChecked())
        ZoomOut();
    else
        ZoomIn();
}

void TMainGUI::wheelEvent(QWheelEvent *event)
{
    // One zoom step per notch; fine-grained wheels add up to a notch first.
    WheelRemainder += event->angleDelta().y();
    // Qt reports 120 per notch. Three events of 50 add up to 150, which gives one step and leaves
    // 30 for the next event; a turn the other way first uses up that rest.
    while (WheelRemainder >= 120) {
        WheelRemainder -= 120;
        FormMouseWheelUp();
    }
    while (WheelRemainder <= -120) {
        WheelRemainder += 120;
        FormMouseWheelDown();
    }
    event->accept();
}

int TMainGUI::ZoomLevelFor(int Wanted) const
{
    if (Wanted >= 0) {
        // Takes the level just before the first factor larger than Wanted, which relies on the
        // factors rising with the level.
        for (int level = 0; level <= 10; ++level)
            if (ZoomFactor(level) > Wanted)
                return level - 1;
        return 0;
    }
    // Negative factors shrink the picture. The first factor strictly below Wanted is taken, so the
    // picture comes out a little smaller than asked and the bounds keep some room.
    for (int level = 0; level >= -10; --level)
        if (ZoomFactor(level) < Wanted)
            return level;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Fitting

void TMainGUI::FitViewToBounds(float MinX, float MaxX, float MinY, float MaxY, bool Zoom)
{
    if (!View)
        return;
    if (Zoom) {
        // A control without area (a minimised window) gives no ratio: the zoom stays.
        int width = Image->width(), height = Image->height();
        if (width > 0 && height > 0) {
            // Image units per screen pixel on each axis. The subtraction is done in double so that
            // very large float bounds do not overflow.
            double rx = (double(MaxX) - MinX) / width;
            double ry = (double(MaxY) - MinY) / height;
            double m = std::max(rx, ry);
            // The larger ratio decides. Bounds of 400 by 100 in a 100 by 100 control give m = 4
            // and wanted -4. Bounds of 100 by 50 in a 400 by 400 control give m = 0.25 and wanted
            // 4 - 1 = 3, one below the exact fit. Bounds without height give 1, which also avoids
            // dividing by zero for a single point.
            double wanted;
            if (rx > 1)
                wanted = -m;
            else if (ry > 0)
                wanted = std::floor(1 / m) - 1;
            else
                wanted = 1;
            // Extents far beyond the table map to its end entries either way.
            ZoomLevel = ZoomLevelFor(ClampToInt(wanted, 1e6));
            ShowZoomLevel();
            View->SetZoom(ZoomFactor(ZoomLevel));
        }
    }
    // Centring comes after the zoom, since the screen position of the middle depends on it, and
    // also happens when Zoom is false. Nothing is redrawn here.
    double midX = (double(MinX) + MaxX) / 2, midY = (double(MinY) + MaxY) / 2;
    View->CentreOnScreenPoint(ClampToInt(View->ImageToScreenX(float(std::clamp(midX, -1e9, 1e9)))),
                              ClampToInt(View->ImageToScreenY(float(std::clamp(midY, -1e9, 1e9)))));
}

// ---------------------------------------------------------------------------------------------
// Contrast, interpolation, what is shown

void TMainGUI::SetContrast(int Lower, int Upper)
{
    if (!View)
        return;
    BuildContrastLookUp(View->LookUp, static_cast<unsigned char>(std::clamp(Lower, 0, 255)),
                        static_cast<unsigned char>(std::clamp(Upper, 0, 255)));
    // Inverts a table that was built afresh just above, so repeated calls do not flip it back and
    // forth.
    if (CInvert->isChecked())
        InvertLookUp(View->LookUp);
}

void TMainGUI::SContrastUpperChange()
{
    if (ContrastGuard)
        return;
    int upper = SContrastUpper->value();
    // The lower slider is a share of the upper value in 256ths, not a grey level: upper 200 with
    // the slider at 64 gives 50. Moving the upper slider therefore moves the lower limit too.
    int lower = upper * SContrastLower->value() / 256;
    SetContrast(lower, upper);
    RefreshDisplay();
}

namespace
{
void SetInterpolation(TMainGUI *w, QAction *item, unsigned char value)
{
    // Without a view only the menu mark changes; the value is not kept anywhere for later.
    if (w->View)
        w->View->Interpolation = value;
    item->setChecked(true);
    w->RefreshDisplay();
}
} // namespace

void TMainGUI::CNoInterpClick()
{
    SetInterpolation(this, CNoInterp, 0);
}
void TMainGUI::CBilinearClick()
{
    SetInterpolation(this, CBilinear, 1);
}
void TMainGUI::CBicubicClick()
{
    SetInterpolation(this, CBicubic, 2);
}

void TMainGUI::ShowStackClick()
{
    // The state is flipped here, so a control that also toggled itself before this call would end
    // up where it began.
    ShowStack->setChecked(!ShowStack->isChecked());
    RefreshDisplay();
}

void TMainGUI::ShowTreeClick()
{
    ShowTree->setChecked(!ShowTree->isChecked());
    RefreshDisplay();
}

void TMainGUI::MReverseZoomClick()
{
    // No redraw is needed: the option is only looked up at the next wheel step.
    MReverseZoom->setChecked(!MReverseZoom->isChecked());
}
void TMainGUI::MCentreZoomClick()
{
    MCentreZoom->setChecked(!MCentreZoom->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Tree display modes

int TMainGUI::TreeStyle() const
{
    // checkedId() is -1 when no button is checked; that counts as mode 0. ColourMode and FocusMode
    // do the same.
    return std::max(0, StyleButtons->checkedId());
}
int TMainGUI::ColourMode() const
{
    return std::max(0, ColourButtons->checkedId());
}
int TMainGUI::FocusMode() const
{
    return std::max(0, FocusButtons->checkedId());
}

void TMainGUI::SetTreeStyle(int Style)
{
    // Each of the three setters passes -1 for the two settings it does not mean to change. None of
    // them redraws, so the click handlers do that next.
    SetTreeDisplay(Style, -1, -1);
    // button() returns null for a mode that has no button; the mode is still set, only no button
    // is marked.
    if (QAbstractButton *b = StyleButtons->button(Style); b && !b->isChecked())
        b->setChecked(true);
}

void TMainGUI::SetColourMode(int ColourModeValue)
{
    SetTreeDisplay(-1, ColourModeValue, -1);
    if (QAbstractButton *b = ColourButtons->button(ColourModeValue); b && !b->isChecked())
        b->setChecked(true);
}

void TMainGUI::SetFocusMode(int FocusModeValue)
{
    SetTreeDisplay(-1, -1, FocusModeValue);
    if (QAbstractButton *b = FocusButtons->button(FocusModeValue); b && !b->isChecked())
        b->setChecked(true);
}

void TMainGUI::SyncRenderingMenu()
{
    bool guard = RenderingMenuGuard;
    // While this is set RenderingItem returns at once, so marking the items to match the tree
    // cannot set the modes again.
    RenderingMenuGuard = true;
    int flags = TreeHandlerFlags();
    (flags == 1 ? InPlane1 : EntireTree1)->setChecked(true);
    (flags == 2 ? Rectangles1 : Skeletonised1)->setChecked(true);
    RenderingMenuGuard = guard;
}

void TMainGUI::toolbarSkeletoniseClick()
{
    // The comma runs the two calls in order: the mode has to be set before the redraw that shows
    // it.
    SetTreeStyle(0), RefreshDisplay();
}
void TMainGUI::toolbarShowRadiusClick()
{
    SetTreeStyle(1), RefreshDisplay();
}
void TMainGUI::toolbarSolidColourClick()
{
    SetTreeStyle(2), RefreshDisplay();
}
void TMainGUI::toolbarShowDirectionClick()
{
    SetTreeStyle(3), RefreshDisplay();
}
void TMainGUI::toolbarTypeColourClick()
{
    SetColourMode(0), RefreshDisplay();
}
void TMainGUI::toolbarColourDepthClick()
{
    SetColourMode(1), RefreshDisplay();
}
void TMainGUI::toolbarShowAllClick()
{
    SetFocusMode(0), RefreshDisplay();
}
void TMainGUI::toolbarShowFocusClick()
{
    SetFocusMode(1), RefreshDisplay();
}

namespace
{
// Shared by the rendering menu items: marks the item, calls the given setter with its value and
// redraws.
void RenderingItem(TMainGUI *w, QAction *item, void (TMainGUI::*set)(int), int value)
{
    if (w->RenderingMenuGuard)
        return;
    item->setChecked(true);
    (w->*set)(value);
    w->RefreshDisplay();
}
} // namespace

void TMainGUI::EntireTree1Click()
{
    RenderingItem(this, EntireTree1, &TMainGUI::SetColourMode, 0);
}
void TMainGUI::InPlane1Click()
{
    RenderingItem(this, InPlane1, &TMainGUI::SetColourMode, 1);
}
void TMainGUI::Skeletonised1Click()
{
    RenderingItem(this, Skeletonised1, &TMainGUI::SetTreeStyle, 0);
}
void TMainGUI::Rectangles1Click()
{
    RenderingItem(this, Rectangles1, &TMainGUI::SetTreeStyle, 1);
}
void TMainGUI::menuShowDirectionalityClick()
{
    RenderingItem(this, menuShowDirectionality, &TMainGUI::SetTreeStyle, 2);
}
void TMainGUI::EntireTree2Click()
{
    RenderingItem(this, EntireTree2, &TMainGUI::SetFocusMode, 0);
}
void TMainGUI::InFocus1Click()
{
    RenderingItem(this, InFocus1, &TMainGUI::SetFocusMode, 1);
}

// ---------------------------------------------------------------------------------------------
// The 3D window

void InstallThreeDHost(TMainGUI *Main)
{
    // Filled with callbacks when Main is given. With a null Main an empty host is installed, which
    // drops the earlier callbacks and their hold on the window.
    ThreeDHost host;
    if (Main) {
        host.ShowMessageDialog = [Main](const AnsiString &Text, TMsgDlgType Type, unsigned Buttons) {
            return Main->ShowMessageDialog(Text, Type, Buttons);
        };
        // These are pointers to the window's own fields, so later changes show through them. Main
        // must outlive the host, or the host must be replaced before Main goes.
        host.View3DUsable = &Main->View3DUsable;
        host.Textures3D = &Main->Textures3D;
        host.Tree = [Main] { return Main->Tree(); };
        host.Stacks = [Main] { return Main->Stacks.get(); };
        // Looks up View on each call instead of keeping its table pointer, so it gives null while
        // there is no view and follows a view that is replaced.
        host.DisplayLookUp = [Main]() -> const unsigned char * {
            return Main->View ? Main->View->LookUp : nullptr;
        };
        host.MorphFileName = [Main] { return ExtractFileName(Main->MorphologyFileName); };
        host.StoreUndo = [Main] { Main->StoreUndo(); };
        host.SelectionKind = [Main](Qt::KeyboardModifiers Shift) { return Main->SelectionKind(Shift); };
        host.SelectNode = [Main](TreeOverlay *Node, int Kind, bool Add) {
            Main->SelectNode(Node, Kind, Add);
        };
        host.ReverseZoom = [Main] { return Main->MReverseZoom && Main->MReverseZoom->isChecked(); };
        host.StartProgress = [Main](const AnsiString &Caption, QWidget *Starter) {
            Main->ShowProgress(Caption, true, Starter);
        };
        // Goes to the global progress dialog rather than through Main, and does nothing while no
        // dialog exists.
        host.UpdateProgress = [](const AnsiString &Text, float Fraction, bool *Cancel) {
            if (frmProgressDialog)
                frmProgressDialog->UpdateProgress(Text, Fraction, Cancel);
        };
        host.EndProgress = [Main] { Main->HideProgress(); };
    }
    SetThreeDHost(std::move(host));
}

void TMainGUI::Refresh3DView(bool AutoFit)
{
    if (!View3DUsable || !ThreeDGUI || !ThreeDGUI->isVisible())
        return;
    ThreeDGUI->ResetLighting();
    // The fit comes before Render so that the new frame already shows it. The user's no-fit option
    // overrides the caller's request.
    if (AutoFit && !ThreeDGUI->CNoAutoFit->isChecked())
        ThreeDGUI->AutoFit();
    ThreeDGUI->Render();
}

void TMainGUI::Update3DGeometry()
{
    if (!View3DUsable || !ThreeDGUI || !ThreeDGUI->isVisible())
        return;
    // Applies the geometry without rendering. The tubes are rebuilt only when the 3D window is not
    // in skeleton mode.
    ThreeDGUI->ApplyGeometry();
    if (!ThreeDGUI->Skeletonise->isChecked())
        BuildTreeTubes();
}

void TMainGUI::BOpen3DGUIClick()
{
    if (!View3DUsable || !ThreeDGUI) {
        ShowMessageDialog(
            "Unfortunately, the 3D GUI is disabled due to an error during OpenGL initialisation.  "
            "\n\nYou'll just have to imagine how pretty it looks for now until you unscrew OpenGL...",
            TMsgDlgType::mtWarning, mbOK);
        return;
    }
    // The sort comes first because the geometry and tubes are built after it from the same tree.
    SortTreeParentFirst();
    ThreeDGUI->ApplyGeometry();
    BuildTreeTubes();
    ThreeDGUI->ResetLighting();
    // Has to be tested before show(). A window that is already open keeps the user's viewpoint;
    // only a hidden one is fitted.
    if (!ThreeDGUI->isVisible() && !ThreeDGUI->CNoAutoFit->isChecked())
        ThreeDGUI->AutoFit();
    ThreeDGUI->show();
    ThreeDGUI->raise();
    ThreeDGUI->activateWindow();
    // show() and raise() leave a minimised window minimised, so it is restored explicitly.
    if (ThreeDGUI->isMinimized())
        ThreeDGUI->showNormal();
}

void TMainGUI::FormResize()
{
    PlaceTraceHint();
    int width = std::max(1, Image->width()), height = std::max(1, Image->height());
    if (!View) {
        Image->SetSize(width, height);
        return;
    }
    // Keeps the middle of the view in place. It scrolls by half the old size, resizes, then goes
    // back by half the new one: from 800 to 1000 wide that is +400 and -500, a net -100. The old
    // size must be read before SetSize changes the picture.
    View->ScrollBy(Image->Picture.width() / 2, Image->Picture.height() / 2);
    Image->SetSize(width, height);
    View->ScrollBy(-(width / 2), -(height / 2));
    RefreshDisplay();
}
