/*
 * Draws the slice of each stack nearest to a depth, then the tree and the overlays, and remembers
 * slices that would not load so that a redraw does not try them again. ReadSlicesAt can run before
 * a redraw: it leaves its slices in ReadAhead and its messages in PendingReports for the drawing
 * to take over. DrawStacksAt holds what it shows in Shown and lets go of older holds only
 * afterwards, so releasing memory comes last. A stack that yields no image gets an outline in
 * Overlays, so the overlays must be drawn after the stacks.
 */
#include "core/tree/Scrollingoverlaylib.h"

#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tree/Overlaylib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"

#include <algorithm>
#include <exception>

namespace
{
const char *const StacksPrefix = "ScrollingOverlay::Draw() : DrawBitmapAt() : ";
const char *const OverlaysPrefix = "ScrollingOverlay::Draw() -> Overlay::Draw() : ";

AnsiString MessageOf(const std::exception &Error)
{
    if (const auto *e = dynamic_cast<const platform::Exception *>(&Error))
        return e->Message;
    return Error.what();
}

AnsiString SliceName(const StackSlice *Slice)
{
    AnsiString name = "\"" + Slice->FileName + "\"";
    if (Slice->MultiPage)
        name += " page " + IntToStr(Slice->Page);
    return name;
}

// The stack's place in the list, counted from 1 as the stack list window shows it.
int StackNumber(const MultiStack *Stacks, const SerialStack *Stack)
{
    for (int i = 0; i < Stacks->Count(); i++)
        if (Stacks->Stacks[std::size_t(i)].get() == Stack)
            return i + 1;
    // 0 cannot be mistaken for a place in the list, as those start at 1.
    return 0;
}
} // namespace

ScrollingOverlay::ScrollingOverlay(TImage *Image)
    : ScrollingWin(Image), Stacks(nullptr), Tree(std::make_unique<TreeHandler>()),
      Overlays(std::make_unique<OverlayHandler>())
{
}

ScrollingOverlay::~ScrollingOverlay() = default;

void ScrollingOverlay::AssignBitmap(TFakeBitmap *)
{
    ShowMessage(
        "void __fastcall ScrollingOverlay::AssignBitmap(TFakeBitmap *Bitmap) - should no longer be called");
    // With no source, the inherited Draw() paints at most the background.
    Source = nullptr;
}

void ScrollingOverlay::ForgetFailedSlices()
{
    // With the list empty, the next failure of a stack also counts as its first again and is
    // reported.
    Failed.clear();
    Shown.clear();
    ReadAhead.clear();
    PendingReports.clear();
}

bool ScrollingOverlay::ReadSlicesAt(float Z, const SliceReader &Read)
{
    if (!Stacks)
        return true;
    // Entries of slices that have left the stacks go first, since NoteFailure stays silent for a
    // stack that still has one.
    PruneFailedSlices();
    const int count = Stacks->Count();
    for (int i = 0; i < count; i++) {
        SerialStack *stack = Stacks->fGetStack(i);
        const int index = stack ? stack->FindNearestSlice(Z) : -1;
        StackSlice *slice = stack ? stack->GetSlice(index) : nullptr;
        if (!slice || slice->IsLoaded() || HasFailed(slice))
            continue;
        ReadAhead.emplace_back(slice);
        bool stopped = false;
        const bool read = Read(*stack, index, stopped);
        if (stopped) {
            // Only the holds are dropped. Failures noted earlier in this loop stay in
            // PendingReports and are shown by the next draw.
            ReadAhead.clear();
            return false;
        }
        // A read that claims success but leaves no image counts as a failure too.
        if (!read || !slice->GetImage())
            NoteFailure(stack, slice, PendingReports);
    }
    return true;
}

void ScrollingOverlay::Draw(bool DrawStacks, bool DrawOverlays, float Z)
{
    // DrawStacksAt adds the outlines anew at each redraw, so those of the last one must go or they
    // would pile up.
    Overlays->DeleteGroup(PlaceholderGroup);
    // Taken out before anything is shown, so a repaint set off by a message finds no pending
    // reports to repeat. The clear() is needed because a moved-from vector has unspecified
    // contents.
    std::vector<AnsiString> reports = std::move(PendingReports);
    PendingReports.clear();
    try {
        ClearWindow();
        DrawGrid(16);
        if (DrawStacks && Stacks)
            DrawStacksAt(Z, reports);
    } catch (const std::exception &e) {
        throw EOverflow(StacksPrefix + MessageOf(e));
    }
    if (DrawOverlays) {
        try {
            Tree->Draw(this);
            Overlays->Draw(this);
        } catch (const std::exception &e) {
            throw EOverflow(OverlaysPrefix + MessageOf(e));
        }
    }
    // Reported once the picture is complete, and only the first time: the slice is not tried
    // again, so closing the message (which repaints) does not bring it back.
    for (const AnsiString &text : reports)
        ShowMessage(StacksPrefix + text);
}

void ScrollingOverlay::DrawStacksAt(float Z, std::vector<AnsiString> &Reports)
{
    PruneFailedSlices();
    // The slices to show are held before they are read, so reading one releases none of them.
    std::vector<SliceHold> shown;
    const int count = Stacks->Count();
    for (int i = 0; i < count; i++) {
        SerialStack *stack = Stacks->fGetStack(i);
        if (!stack)
            continue;
        const int index = stack->FindNearestSlice(Z);
        shown.emplace_back(stack->GetSlice(index));
        TFakeBitmap *image = index >= 0 ? SliceImage(stack, index, Reports) : nullptr;
        if (image) {
            const StackSlice *slice = stack->GetSlice(index);
            // A slice offset shifts the slice against its stack: origin 100 and offset -5 put its
            // left edge at 95.
            DrawBitmapAt(image, stack->OriginX + slice->XOffset, stack->OriginY + slice->YOffset);
        } else {
            AddPlaceholder(stack, Reports);
        }
    }
    // The slices shown before are let go, and released when more is held than the budget allows.
    Shown.swap(shown);
    // After the swap this holds the previous slices. One that is still on show keeps its new hold
    // in Shown. Both sets of old holds must be gone before the budget is applied, or they would
    // still keep their slices loaded.
    shown.clear();
    ReadAhead.clear();
    ReleaseSlicesBeyondBudget();
}

TFakeBitmap *ScrollingOverlay::SliceImage(SerialStack *Stack, int Index, std::vector<AnsiString> &Reports)
{
    StackSlice *slice = Stack->GetSlice(Index);
    if (!slice)
        return nullptr;
    // Asked before the list of failures, so a slice that has gained an image since it failed is
    // shown again.
    if (TFakeBitmap *image = slice->GetImage())
        return image;
    if (HasFailed(slice))
        return nullptr;
    bool loaded = false;
    try {
        loaded = slice->LoadImage();
    } catch (...) {
        // No report is added, as the exception carries the message. The entry keeps the next
        // redraw from trying this slice and throwing again.
        RememberFailure(Stack, slice);
        throw;
    }
    if (loaded && slice->GetImage())
        return slice->GetImage();
    NoteFailure(Stack, slice, Reports);
    return nullptr;
}

void ScrollingOverlay::NoteFailure(SerialStack *Stack, StackSlice *Slice, std::vector<AnsiString> &Reports)
{
    // One report per stack: a stack whose files have gone would otherwise bring one message for
    // every slice the user moves to.
    const bool first =
        std::none_of(Failed.begin(), Failed.end(), [&](const FailedSlice &f) { return f.Stack == Stack; });
    // Must follow the test above, which would otherwise find this very entry and never report.
    RememberFailure(Stack, Slice);
    if (first)
        Reports.push_back("could not load the image " + SliceName(Slice) + " of stack " +
                          IntToStr(StackNumber(Stacks, Stack)) +
                          "; slices of that stack that cannot be loaded are shown as an outline");
}

void ScrollingOverlay::RememberFailure(SerialStack *Stack, StackSlice *Slice)
{
    Failed.push_back(FailedSlice{Stack, Slice, Slice->FileName, Slice->Page});
}

bool ScrollingOverlay::HasFailed(const StackSlice *Slice) const
{
    // The address alone is not enough, as a new slice may be created where a deleted one was. The
    // stored pointer is only compared, never followed.
    return std::any_of(Failed.begin(), Failed.end(), [&](const FailedSlice &f) {
        return f.Slice == Slice && f.FileName == Slice->FileName && f.Page == Slice->Page;
    });
}

void ScrollingOverlay::PruneFailedSlices()
{
    if (Failed.empty())
        return;
    // Built from the slices that exist now rather than by following the stored pointers, whose
    // slices may be gone. Callers must have checked Stacks.
    std::vector<FailedSlice> kept;
    const int count = Stacks->Count();
    for (int i = 0; i < count; i++) {
        SerialStack *stack = Stacks->fGetStack(i);
        if (!stack)
            continue;
        for (const auto &slice : stack->Slices)
            if (HasFailed(slice.get()))
                kept.push_back(FailedSlice{stack, slice.get(), slice->FileName, slice->Page});
    }
    Failed = std::move(kept);
}

void ScrollingOverlay::AddPlaceholder(SerialStack *Stack, std::vector<AnsiString> &Reports)
{
    // The outline runs from the stack's origin to origin + the size of its first slice.
    int width = 0, height = 0;
    if (Stack->SliceCount() > 0) {
        if (const TFakeBitmap *first = SliceImage(Stack, 0, Reports)) {
            width = first->Width;
            height = first->Height;
        }
    }
    const int group = Overlays->CurrentGroup;
    Overlays->CurrentGroup = PlaceholderGroup;
    const float x = float(Stack->OriginX), y = float(Stack->OriginY);
    // Width 200 at origin 10 gives an outline from 10 to 211. Without a first image the size is 0
    // and the outline spans one unit.
    Overlays->AddRect(x, y, x + float(width) + 1, y + float(height) + 1, int(PlaceholderColour));
    Overlays->CurrentGroup = group;
}
