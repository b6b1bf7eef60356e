#pragma once
// The main window's 2D view: for a given depth, the slice of every stack at its place (an
// outline where a stack has no slice there), then the reconstruction tree and the auxiliary
// overlays (tracing cursor, rubber band, route lines, patch pictures and outlines, placeholders).
#include "core/images/Serialstacklib.h"
#include "core/tree/Scrollingwinlib.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MultiStack;
class OverlayHandler;
class SerialStack;
class StackSlice;
class TreeHandler;

class ScrollingOverlay : public ScrollingWin
{
public:
    // The overlay group of the stack placeholders and their outline colour (0xRRGGBB).
    static constexpr int PlaceholderGroup = 32;
    static constexpr std::uint32_t PlaceholderColour = 0x00FFFF;

    explicit ScrollingOverlay(TImage *Image);
    ~ScrollingOverlay() override;

    using ScrollingWin::Draw;
    // The main window's redraw: background and grid, the stacks' slices at depth Z (when
    // DrawStacks), then the tree and the overlays (when DrawOverlays). An exception while drawing
    // the stacks is raised again as EOverflow with "ScrollingOverlay::Draw() : DrawBitmapAt() : "
    // before its message, one while drawing the overlays with
    // "ScrollingOverlay::Draw() -> Overlay::Draw() : ".
    void Draw(bool DrawStacks, bool DrawOverlays, float Z);
    // The view draws its stacks itself; a source image is never assigned.
    void AssignBitmap(TFakeBitmap *Bitmap) override;

    // Forgets the slices whose images could not be loaded, so that the next redraw tries them
    // again (after the stacks have been loaded anew), and lets go of the slices on show.
    void ForgetFailedSlices();

    // Reads Stack's slice Index; answers whether it was read, and sets Stopped when the user
    // stopped the read.
    using SliceReader = std::function<bool(SerialStack &Stack, int Index, bool &Stopped)>;
    // Reads, before the view goes to depth Z, the slices it would show there that are not read
    // yet (but those it could not read before), each through Read, so that what is on show stays
    // meanwhile. They are held until the next draw, so that reading one releases none of the
    // others. One that cannot be read is remembered and reported by the next draw, as a draw's
    // own reading does. False, reading no further, when Read was stopped (that slice is not
    // remembered).
    bool ReadSlicesAt(float Z, const SliceReader &Read);

    MultiStack *Stacks;                       // not owned; set by the main window
    std::unique_ptr<TreeHandler> Tree;        // the reconstruction (swapped with the undo tree)
    std::unique_ptr<OverlayHandler> Overlays; // auxiliary overlays

private:
    // A slice whose image could not be loaded. A slice is taken to be the same one while its
    // address, file and page are; the list is pruned of slices no longer in the stacks.
    struct FailedSlice {
        const SerialStack *Stack;
        const StackSlice *Slice;
        AnsiString FileName;
        int Page;
    };

    void DrawStacksAt(float Z, std::vector<AnsiString> &Reports);
    // The slice's image, loaded when it is not loaded yet; null when it cannot be loaded. A
    // failed load is remembered and not tried again; the first failure of a stack adds a report
    // (an exception is remembered and passed on).
    TFakeBitmap *SliceImage(SerialStack *Stack, int Index, std::vector<AnsiString> &Reports);
    // Remembers that Slice of Stack could not be read: the first failure of a stack adds a
    // report.
    void NoteFailure(SerialStack *Stack, StackSlice *Slice, std::vector<AnsiString> &Reports);
    void RememberFailure(SerialStack *Stack, StackSlice *Slice);
    bool HasFailed(const StackSlice *Slice) const;
    void PruneFailedSlices();
    void AddPlaceholder(SerialStack *Stack, std::vector<AnsiString> &Reports);

    std::vector<FailedSlice> Failed;
    std::vector<SliceHold> Shown;           // the slices on show: never released while they are
    std::vector<SliceHold> ReadAhead;       // read by ReadSlicesAt for the next draw
    std::vector<AnsiString> PendingReports; // of ReadSlicesAt's failures, for the next draw
};
