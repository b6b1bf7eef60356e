// Loading, placing, rotating, halving and unloading stacks; the slice bar range, the stack
// information, fitting and autofocus.
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace
{
int TruncToIntClamped(float v)
{
    if (std::isnan(v))
        return 0;
    return int(std::clamp(double(v), -2e9, 2e9));
}
} // namespace

bool TMainGUI::StacksHoldSlices() const
{
    return Stacks && !Stacks->IsEmpty();
}

bool TMainGUI::FirstStackHasSlices() const
{
    return Stacks && Stacks->Count() > 0 && Stacks->Stacks[0]->SliceCount() > 0;
}

bool TMainGUI::IsImageFile(const AnsiString &FileName)
{
    AnsiString ext = LowerCase(ExtractFileExt(FileName));
    return ext == ".bmp" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

void TMainGUI::ShowProgress(const AnsiString &Caption, bool CanCancel)
{
    if (frmProgressDialog)
        frmProgressDialog->StartProgress(Caption, CanCancel);
}

void TMainGUI::HideProgress()
{
    // The window that started the operation comes back in front with the keyboard (the main
    // window, or the 3D window for its overlay).
    if (frmProgressDialog)
        frmProgressDialog->EndProgress();
}

bool TMainGUI::LoadImageStack(const AnsiString &FileName, bool SingleFile, bool Add)
{
    if (!IsImageFile(FileName)) {
        ShowMessageDialog("Error: the specified file format is not supported.", TMsgDlgType::mtError, mbOK);
        return false;
    }
    // Neither the tracing worker nor the 3D overlay may go on reading stacks that change here.
    StopTracingWorker();
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();

    // The file is read into a stack of its own; the user's stacks are replaced (or joined) only
    // once it holds images, so a failed load leaves them, and the panel's figures, as they were.
    auto stack = std::make_unique<SerialStack>();
    AnsiString refusal; // a slice file that is there but cannot be opened, and why
    if (!stack->LoadStack(FileName, SingleFile, &refusal)) {
        ShowMessageDialog(
            AnsiString("TMainGUI::LoadStack1Click(TObject *Sender) - image stack not loaded successfully") +
                (refusal.empty() ? AnsiString() : "\n" + refusal),
            TMsgDlgType::mtError, mbOK);
        return false;
    }
    ShowProgress("Loading stack data");
    bool cancelled = false;
    if (frmProgressDialog) {
        const StackLoadCallback progress(frmProgressDialog->ProgressRoutine());
        stack->Callback =
            StackLoadCallback([&progress, &cancelled](const AnsiString &Text, float Progress, bool *Cancel) {
                progress(Text, Progress, Cancel);
                if (Cancel && *Cancel)
                    cancelled = true;
            });
        stack->LoadAllBitmaps();
        stack->Callback = progress;
    } else {
        stack->LoadAllBitmaps();
    }
    // Each slice that could not be read has said why while loading; a stack none of whose slices
    // could be read holds no images and is not kept (its slices would be retried, and refused
    // again, at every use). After a cancel the remaining slices load on first use.
    bool images = cancelled;
    for (int i = 0; i < stack->SliceCount() && !images; ++i)
        images = stack->GetSlice(i)->IsLoaded();
    // A stack too large to load at once (it has said so) is kept when its first slice can be read.
    if (!images && stack->LoadDeferred())
        images = stack->GetBitmap(0) != nullptr;
    if (!images) {
        HideProgress();
        ShowMessageDialog(
            "Image Loading Error: no images were loaded.\n\nI'd tell you why, but that would spoil the fun "
            "of finding out for yourself.",
            TMsgDlgType::mtError, mbOK);
        return false;
    }

    if (!(Add && StacksHoldSlices()))
        Stacks->Clear();
    View->ForgetFailedSlices();
    Stacks->Stacks.push_back(std::move(stack));
    SerialStack *added = Stacks->Stacks.back().get();
    // The first stack sits at the origin; each further one beside and below the one before it.
    const int count = Stacks->Count();
    if (count == 1) {
        added->OriginX = 0;
        added->OriginY = 0;
        added->OriginZ = 0;
    } else {
        SerialStack *previous = Stacks->Stacks[size_t(count - 2)].get();
        TFakeBitmap *first = previous->SliceCount() > 0 ? previous->GetBitmap(0) : nullptr;
        int width = first ? first->Width : 0, height = first ? first->Height : 0;
        added->OriginX = previous->OriginX + width / 2;
        added->OriginY = previous->OriginY + height;
        added->OriginZ = previous->OriginZ;
    }
    ResetStackDisplay();
    FitViewToStacks(true);
    HideProgress();
    return true;
}

AnsiString TMainGUI::ChooseImageFile()
{
    platform::FileDialogRequest request;
    request.Title = ImageDialogTitle;
    request.Filter = "Image Files (*.bmp *.jpg *.jpeg *.tif *.tiff);;All Files (*)";
    return platform::ChooseFile(request);
}

void TMainGUI::LoadStack1Click()
{
    if (AnyDragActive())
        return;
    ImageDialogTitle = "Please select first image in desired stack...";
    AnsiString file = ChooseImageFile();
    if (file.empty())
        return;
    StackBar->setEnabled(false);
    File1->setEnabled(false);
    const float sliceBefore = SliceZ;
    SliceZ = 0;
    repaint();
    // A failed load keeps the stacks, so the view stays at their slice as well.
    if (!LoadImageStack(file, false, false))
        SliceZ = sliceBefore;
    File1->setEnabled(true);
    StackBar->setEnabled(true);
    RefreshDisplay();
}

void TMainGUI::LoadStackNew1Click()
{
    AnsiString file = ChooseImageFile();
    if (file.empty())
        return;
    LoadImageStack(file, false, true);
    RefreshDisplay();
}

void TMainGUI::LoadSingleImage1Click()
{
    if (AnyDragActive())
        return;
    ImageDialogTitle = "Please select single image to load...";
    AnsiString file = ChooseImageFile();
    if (file.empty())
        return;
    LoadImageStack(file, true, false);
    RefreshDisplay();
}

void TMainGUI::SetUpNewStack()
{
    if (!Stacks || Stacks->Count() == 0) {
        ShowMessage("void __fastcall TMainGUI::SetUpNewStack() - No stacks defined.  Out of cheese error.");
        return;
    }
    HandStacksToRouter();
}

void TMainGUI::UpdateSliceBar()
{
    bool guard = SliceBarGuard;
    SliceBarGuard = true;
    int position = StackBar->value();
    const bool slices = StacksHoldSlices();
    int min = 0;
    if (slices) {
        min = TruncToIntClamped(Stacks->GetMinZ());
        const int max = TruncToIntClamped(Stacks->GetMaxZ());
        StackBar->setRange(min, std::max(min, max));
        position = min;
    } else {
        StackBar->setRange(0, 100);
    }
    SliceBarGuard = guard;
    // The bar goes to the first slice, and so does the view: the bar, its label and the slice
    // drawn never disagree (the slice left stays the one to go back to).
    if (slices && SliceZ != float(min))
        SetSlice(true, float(min));
    SetSliceBarPosition(position);
}

void TMainGUI::UpdateStackInfo()
{
    if (!StacksHoldSlices()) {
        LStackRes->setText("Resolution: -");
        LStackImages->setText("Images: -");
        LStackMemory->setText("Memory Used: -");
        return;
    }
    SerialStack *first = Stacks->Stacks[0].get();
    TFakeBitmap *image = first->SliceCount() > 0 ? first->GetBitmap(0) : nullptr;
    LStackRes->setText(QString::fromStdString("Resolution: " + IntToStr(image ? image->Width : 0) + " X " +
                                              IntToStr(image ? image->Height : 0)));
    LStackImages->setText(QString::fromStdString("Images: " + IntToStr(first->SliceCount())));
    ShowStackMemory();
}

void TMainGUI::ShowStackMemory()
{
    if (!StacksHoldSlices())
        return;
    // What is held, not what all slices would take: a stack beyond the budget holds only some.
    std::int64_t held = 0;
    for (const auto &stack : Stacks->Stacks)
        held += stack->HeldBytes();
    LStackMemory->setText(QString::fromStdString("Memory Used: " + IntToStr(held / 1048576) + "M"));
}

void TMainGUI::ResetStackDisplay()
{
    UpdateSliceBar();
    UpdateStackInfo();
    SliceBarGuard = false;
    SegmentBoxGuard = false;
    ShowStack->setChecked(true);
    ConnectMode = false;
    // A hint about the last trace spoke of the stacks that were there.
    SetTraceHint(AnsiString());
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
}

void TMainGUI::FitViewToTree()
{
    TreeHandler *t = Tree();
    if (!t || t->NodeCount() == 0)
        return;
    FitViewToBounds(t->Extremum(false, 0, true), t->Extremum(true, 0, true), t->Extremum(false, 1, true),
                    t->Extremum(true, 1, true), true);
}

void TMainGUI::FitViewToStacks(bool Zoom)
{
    SetSlice(true, Stacks->GetMinZ());
    FitViewToBounds(Stacks->GetBound(false, 0), Stacks->GetBound(true, 0), Stacks->GetBound(false, 1),
                    Stacks->GetBound(true, 1), Zoom);
}

void TMainGUI::Autofocus(int X, int Y, int Range)
{
    TreeHandler *t = Tree();
    TreeOverlay *node = t && t->CountSelected() == 1 ? t->FirstSelected() : nullptr;
    StackSlice *slice = FindFocusSlice(X, Y, node, Range);
    if (!slice)
        return;
    SetSlice(true, slice->GetGlobalZ());
    RefreshDisplay();
}

StackSlice *TMainGUI::FindFocusSlice(int X, int Y, TreeOverlay *Node, int Range)
{
    if (!View || !Stacks)
        return nullptr;
    QPoint p = View->ScreenToImagePoint(X, Y);
    SerialStack *stack = Stacks->GetStackAt(p.x(), p.y(), SliceZ);
    if (!stack)
        return nullptr;
    if (Range < 0)
        return stack->FindBestFocus(p.x(), p.y(), -1, -1, 32);
    QPointF pf = View->ScreenToImagePointF(X, Y);
    bool close = false;
    if (Node) {
        if (Stacks->Count() == 0) {
            close = true;
        } else {
            TFakeBitmap *first = FirstStackHasSlices() ? Stacks->Stacks[0]->GetBitmap(0) : nullptr;
            float size = first ? float(std::max(first->Width, first->Height)) : 0;
            float dx = Node->X() - float(pf.x()), dy = Node->Y() - float(pf.y());
            close = std::sqrt(dx * dx + dy * dy) < 0.05f * size;
        }
    }
    if (close)
        return stack->FindBestFocusAlong(p.x(), p.y(), Node->X() - float(pf.x()), Node->Y() - float(pf.y()),
                                         SliceZ, float(Range), 32);
    return stack->FindBestFocus(p.x(), p.y(), SliceZ, float(Range), 32);
}

void TMainGUI::RotateStacks(int Axis)
{
    // The worker and the 3D overlay read the stacks that the turn replaces.
    StopTracingWorker();
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
    if (frmProgressDialog)
        Stacks->Callback = StackLoadCallback(frmProgressDialog->ProgressRoutine());
    ShowProgress("Rotating stack data", false); // a turn runs to its end
    std::vector<SerialStack *> before;
    for (auto &s : Stacks->Stacks)
        before.push_back(s.get());
    if (Axis == 0)
        Stacks->RotateX();
    else if (Axis == 1)
        Stacks->RotateY();
    else
        Stacks->RotateZ();
    std::vector<SerialStack *> after;
    for (auto &s : Stacks->Stacks)
        after.push_back(s.get());
    // The stacks refuse a turn they cannot make (and say why); the tree then stays with them.
    bool stacksTurned = before.empty() || before != after;
    if (stacksTurned && Tree()) {
        if (Axis == 0)
            Tree()->RotateX90();
        else if (Axis == 1)
            Tree()->RotateY90();
        else
            Tree()->RotateZ90();
    }
    HideProgress();
    StacksReplaced();
}

void TMainGUI::StacksReplaced()
{
    View->ForgetFailedSlices();
    DraggedStack = nullptr;
    SetUpNewStack();
    if (FirstStackHasSlices())
        FitViewToStacks(false);
    else
        FitViewToTree();
    ResetStackDisplay();
    RefreshDisplay();
}

void TMainGUI::menuRotateXClick()
{
    RotateStacks(0);
}
void TMainGUI::menuRotateYClick()
{
    RotateStacks(1);
}
void TMainGUI::menuRotateZClick()
{
    RotateStacks(2);
}

void TMainGUI::Halvestacksize1Click()
{
    if (!FirstStackHasSlices())
        return;
    StopTracingWorker();
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
    auto half = std::make_unique<SerialStack>();
    // A halving that takes long (every slice of a stack read on first use is read) shows its
    // progress, with Cancel; one refused before it starts shows none.
    ShowProgress("Halving stack data");
    if (frmProgressDialog)
        half->Callback = StackLoadCallback(frmProgressDialog->ProgressRoutine());
    const bool halved = half->CopyHalfSize(Stacks->Stacks[0].get());
    HideProgress();
    if (!halved)
        return; // said why, or cancelled; the stack stays as it was
    Stacks->Clear();
    Stacks->Stacks.push_back(std::move(half));
    View->ForgetFailedSlices();
    SetUpNewStack();
    ResetStackDisplay();
    RefreshDisplay();
}

void TMainGUI::UnloadStack1Click()
{
    if (ShowMessageDialog(
            "This will free the loaded stack from memory - are you sure that you wish to continue?",
            TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    StopTracingWorker();
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
    Stacks->Clear();
    View->ForgetFailedSlices();
    UpdateSliceBar();
    SetSliceBarPosition(0);
    UpdateStackInfo();
    RefreshDisplay();
}
