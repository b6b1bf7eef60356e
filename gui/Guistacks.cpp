// Loading, placing, rotating, halving and unloading stacks; the slice bar range, the stack
// information, fitting and autofocus.
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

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

void TMainGUI::ShowProgress(const AnsiString &Caption, bool CanCancel, QWidget *Starter)
{
    if (frmProgressDialog)
        frmProgressDialog->StartProgress(Caption, CanCancel, Starter ? Starter : this);
}

void TMainGUI::HideProgress()
{
    // The window that started the operation comes back in front with the keyboard (the main
    // window, or the 3D window for its overlay).
    if (frmProgressDialog)
        frmProgressDialog->EndProgress();
}

platform::ScopeGuard TMainGUI::ProgressScope(const AnsiString &Caption, bool CanCancel)
{
    // The work is under way for the whole scope, with or without a progress window.
    auto work = std::make_shared<WorkUnderWay>();
    ShowProgress(Caption, CanCancel);
    return platform::ScopeGuard([this, work]() mutable {
        HideProgress();
        work.reset();
    });
}

platform::ScopeGuard TMainGUI::FileMenuDisabled()
{
    const bool menu = File1->isEnabled(), bar = StackBar->isEnabled();
    StackBar->setEnabled(false);
    File1->setEnabled(false);
    return platform::ScopeGuard([this, menu, bar] {
        File1->setEnabled(menu);
        StackBar->setEnabled(bar);
    });
}

StackLoadCallback TMainGUI::ProgressReport()
{
    if (!frmProgressDialog)
        return StackLoadCallback();
    return StackLoadCallback(frmProgressDialog->ProgressRoutine());
}

void TMainGUI::ReportFailure(const AnsiString &Heading, const std::exception &Failure, const AnsiString &File)
{
    const AnsiString what = platform::FailureText(Failure, File);
    ShowMessageDialog(Heading.empty() ? what : Heading + "\n" + what, TMsgDlgType::mtError, mbOK);
}

void TMainGUI::RunCommand(const std::function<void()> &Command)
{
    platform::RunReporting(
        Command, [this](const AnsiString &What) { ShowMessageDialog(What, TMsgDlgType::mtError, mbOK); },
        [] { std::fputs("Arbolyx: a command failed and its message could not be shown\n", stderr); });
}

StackLoadCallback NotingReport(const StackLoadCallback &Report, const SerialStack &Stack, AnsiString &Reading,
                               bool *Cancelled)
{
    return StackLoadCallback(
        [Report, &Stack, &Reading, Cancelled](const AnsiString &Text, float Fraction, bool *Cancel) {
            const int count = Stack.SliceCount();
            if (Text.empty() && count > 0 && Fraction >= 0 && Fraction < 1) {
                const int index = std::clamp(int(std::lround(double(Fraction) * count)), 0, count - 1);
                if (const StackSlice *slice = Stack.GetSlice(index))
                    Reading = slice->FileName;
            }
            if (Report.Assigned())
                Report(Text, Fraction, Cancel);
            if (Cancelled && Cancel && *Cancel)
                *Cancelled = true;
        });
}

bool TMainGUI::LoadImageStack(const AnsiString &FileName, bool SingleFile, bool Add)
{
    if (!IsImageFile(FileName)) {
        ShowMessageDialog("Error: the specified file format is not supported.", TMsgDlgType::mtError, mbOK);
        return false;
    }
    const AnsiString failure =
        "TMainGUI::LoadStack1Click(TObject *Sender) - image stack not loaded successfully";
    // The tracing worker may not go on reading stacks that change here.
    StopTracingWorker();

    AnsiString reading = FileName; // the file being read, for the message of a failure
    try {
        // The file is read into a stack of its own; the user's stacks are replaced (or joined)
        // only once it holds images, so a failed load leaves them, and the panel's figures, as
        // they were.
        auto stack = std::make_unique<SerialStack>();
        AnsiString refusal; // a slice file that is there but cannot be opened, and why
        if (!stack->LoadStack(FileName, SingleFile, &refusal)) {
            ShowMessageDialog(failure + (refusal.empty() ? AnsiString() : "\n" + refusal),
                              TMsgDlgType::mtError, mbOK);
            return false;
        }
        auto progress = ProgressScope("Loading stack data");
        bool cancelled = false;
        const StackLoadCallback report = ProgressReport();
        SerialStack *loading = stack.get();
        // The stack keeps the plain report for the slices it reads later: the noting one refers
        // to this call.
        const platform::ScopeGuard plainReport([loading, report] { loading->Callback = report; });
        loading->Callback = NotingReport(report, *loading, reading, &cancelled);
        loading->LoadAllBitmaps();
        // Each slice that could not be read has said why while loading; a stack none of whose
        // slices could be read holds no images and is not kept (its slices would be retried, and
        // refused again, at every use). After a cancel the remaining slices load on first use.
        bool images = cancelled;
        for (int i = 0; i < loading->SliceCount() && !images; ++i)
            images = loading->GetSlice(i)->IsLoaded();
        // A stack too large to load at once (it has said so) is kept when its first slice can be
        // read.
        if (!images && loading->LoadDeferred())
            images = loading->GetBitmap(0) != nullptr;
        if (!images) {
            progress.Run();
            ShowMessageDialog(
                "Image Loading Error: no images were loaded.\n\nI'd tell you why, but that would spoil the "
                "fun of finding out for yourself.",
                TMsgDlgType::mtError, mbOK);
            return false;
        }
        loading->Callback = report;
        reading.clear(); // what fails from here on is no slice's reading

        // The 3D overlay may not go on drawing stacks that change here; a load refused or failed
        // above leaves it on. The room for the new stack is made before any stack is let go of.
        if (View3DUsable && ThreeDGUI)
            ThreeDGUI->DisableStackOverlay();
        Stacks->Stacks.reserve(Stacks->Stacks.size() + 1);
        if (!(Add && StacksHoldSlices()))
            Stacks->Clear();
        View->ForgetFailedSlices();
        Stacks->Stacks.push_back(std::move(stack));
        // The first stack sits at the origin; each further one beside and below the one before it.
        const int count = Stacks->Count();
        if (count == 1) {
            loading->OriginX = 0;
            loading->OriginY = 0;
            loading->OriginZ = 0;
        } else {
            SerialStack *previous = Stacks->Stacks[size_t(count - 2)].get();
            TFakeBitmap *first = previous->SliceCount() > 0 ? previous->GetBitmap(0) : nullptr;
            int width = first ? first->Width : 0, height = first ? first->Height : 0;
            loading->OriginX = previous->OriginX + width / 2;
            loading->OriginY = previous->OriginY + height;
            loading->OriginZ = previous->OriginZ;
        }
        ResetStackDisplay();
        FitViewToStacks(true);
        return true;
    } catch (const std::exception &e) {
        // The progress has gone with its scope: the message stands alone.
        ReportFailure(failure, e, reading);
        return false;
    }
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
    auto menus = FileMenuDisabled();
    const float sliceBefore = SliceZ;
    SliceZ = 0;
    repaint();
    // A failed load keeps the stacks, so the view stays at their slice as well.
    if (!LoadImageStack(file, false, false))
        SliceZ = sliceBefore;
    menus.Run();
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

bool TMainGUI::TurnStacks(const std::function<void()> &Turn)
{
    // The worker reads the stacks that the turn replaces.
    StopTracingWorker();
    Stacks->Callback = ProgressReport();
    std::vector<SerialStack *> before;
    for (auto &s : Stacks->Stacks)
        before.push_back(s.get());
    {
        auto progress = ProgressScope("Rotating stack data", false); // a turn runs to its end
        Turn();
    }
    std::vector<SerialStack *> after;
    for (auto &s : Stacks->Stacks)
        after.push_back(s.get());
    // The stacks refuse a turn they cannot make (and say why) and stay as they were; so do the
    // view, the slice and the 3D overlay, which shows them still.
    if (!before.empty() && before == after)
        return false;
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
    return true;
}

void TMainGUI::RotateStacks(int Axis)
{
    // The tree turns after the stacks: nothing driven by an event saves it in between.
    const WorkUnderWay work;
    const bool turned = TurnStacks([this, Axis] {
        if (Axis == 0)
            Stacks->RotateX();
        else if (Axis == 1)
            Stacks->RotateY();
        else
            Stacks->RotateZ();
    });
    if (!turned)
        return; // the tree stays with the stacks
    if (Tree()) {
        if (Axis == 0)
            Tree()->RotateX90();
        else if (Axis == 1)
            Tree()->RotateY90();
        else
            Tree()->RotateZ90();
    }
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
    auto half = std::make_unique<SerialStack>();
    bool halved = false;
    {
        // A halving that takes long (every slice of a stack read on first use is read) shows its
        // progress, with Cancel; one refused before it starts shows none.
        auto progress = ProgressScope("Halving stack data");
        half->Callback = ProgressReport();
        halved = half->CopyHalfSize(Stacks->Stacks[0].get());
    }
    // Refused (it said why) or cancelled: the stack, the view and the 3D overlay stay as they were.
    if (!halved)
        return;
    // The overlay shows the stack about to go.
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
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
