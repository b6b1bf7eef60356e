/*
 * Holds the overlays of a view and draws them in 2D and 3D. OverlayHandler::Draw has each overlay
 * convert its Params to Screen, sorts a list of bare pointers if a comparator is set, and then
 * runs the drawing passes. Overlays owns the objects while DrawOrder merely points at them, so
 * whatever removes an overlay must clear it from both. Changed Params reach the screen blocks only
 * at the next Transform.
 */
#include "core/tree/Overlaylib.h"

#include "core/images/Drawlib.h"
#include "core/tree/Scrollingwinlib.h"

#include <GL/gl.h>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

OverlayParams MakeOverlayParams2(float A, float B)
{
    return MakeOverlayParams5(A, B, 0, 0, 0);
}

OverlayParams MakeOverlayParams3(float A, float B, float C)
{
    return MakeOverlayParams5(A, B, C, 0, 0);
}

OverlayParams MakeOverlayParams4(float A, float B, float C, float D)
{
    return MakeOverlayParams5(A, B, C, D, 0);
}

// The shorter makers end here too. Clearing first gives the unnamed values a defined 0:
// MakeOverlayParams2(3, 4) yields 3, 4 and eight zeros.
OverlayParams MakeOverlayParams5(float A, float B, float C, float D, float E)
{
    OverlayParams p;
    ClearOverlayParams(p);
    p[0] = A;
    p[1] = B;
    p[2] = C;
    p[3] = D;
    p[4] = E;
    return p;
}

void ClearOverlayParams(OverlayParams &Params)
{
    for (float &v : Params.Value)
        v = 0.0f;
}

// ---- OverlayBase ----

OverlayBase::OverlayBase() : Owner(nullptr), State(0), Visible(true), Colour(0xFF0000), Group(0)
{
    ClearOverlayParams(Params);
    ClearOverlayParams(Screen);
}

// Does not touch the handler's lists; a listed overlay is destroyed through the handler, which
// also drops its DrawOrder pointer.
OverlayBase::~OverlayBase()
{
    Owner = nullptr;
}

void OverlayBase::SetParams(OverlayParams NewParams)
{
    Params = NewParams;
}

// The drawing hooks do nothing by default, so a kind overrides just the passes it takes part in.
void OverlayBase::Draw(TBitmap *) {}

void OverlayBase::DrawAfter(TBitmap *) {}

void OverlayBase::Draw3D(int) {}

float OverlayBase::HitDistance(float, float)
{
    return -1.0f;
}

// ---- kinds ----

void OverlayPoint::Transform(ScrollingWin *View)
{
    Screen[0] = View->ImageToScreenX(Params[0]);
    Screen[1] = View->ImageToScreenY(Params[1]);
}

void OverlayPoint::Draw(TBitmap *Bitmap)
{
    // The arms are offset in screen pixels, so the cross keeps its size at every zoom.
    const float x = Screen[0], y = Screen[1];
    DrawLine(Bitmap, TruncCoordinate(x - 2), TruncCoordinate(y - 2), TruncCoordinate(x + 2),
             TruncCoordinate(y + 2), 0xFF0000);
    DrawLine(Bitmap, TruncCoordinate(x + 2), TruncCoordinate(y - 2), TruncCoordinate(x - 2),
             TruncCoordinate(y + 2), 0xFF0000);
}

void OverlayLine::Transform(ScrollingWin *View)
{
    Screen[0] = View->ImageToScreenX(Params[0]);
    Screen[1] = View->ImageToScreenY(Params[1]);
    Screen[2] = View->ImageToScreenX(Params[2]);
    Screen[3] = View->ImageToScreenY(Params[3]);
}

void OverlayLine::Draw(TBitmap *Bitmap)
{
    if (!Visible)
        return;
    DrawLine(Bitmap, TruncCoordinate(Screen[0]), TruncCoordinate(Screen[1]), TruncCoordinate(Screen[2]),
             TruncCoordinate(Screen[3]), Colour);
}

void OverlayLine::Midpoint(float *X, float *Y) const
{
    *X = (Params[0] + Params[2]) / 2.0f;
    *Y = (Params[1] + Params[3]) / 2.0f;
}

// Works on Params, so the result does not depend on zoom or on an earlier Transform. From (1, 1)
// to (4, 5) the differences are 3 and 4 and the length is 5.
float OverlayLine::Length() const
{
    const float dx = Params[2] - Params[0];
    const float dy = Params[3] - Params[1];
    return std::sqrt(dx * dx + dy * dy);
}

void OverlayRect::Draw(TBitmap *Bitmap)
{
    // Each corner is converted once and shared by two sides, so the outline closes exactly.
    const int x1 = TruncCoordinate(Screen[0]), y1 = TruncCoordinate(Screen[1]);
    const int x2 = TruncCoordinate(Screen[2]), y2 = TruncCoordinate(Screen[3]);
    DrawLine(Bitmap, x1, y1, x2, y1, Colour);
    DrawLine(Bitmap, x2, y1, x2, y2, Colour);
    DrawLine(Bitmap, x2, y2, x1, y2, Colour);
    DrawLine(Bitmap, x1, y2, x1, y1, Colour);
}

OverlayBitmap::OverlayBitmap() : View(nullptr), Picture(std::make_unique<TFakeBitmap>())
{
    Picture->SetFormatCode(pf32bit);
}

OverlayBitmap::~OverlayBitmap() = default;

void OverlayBitmap::Transform(ScrollingWin *NewView)
{
    Screen[0] = NewView->ImageToScreenX(Params[0]);
    Screen[1] = NewView->ImageToScreenY(Params[1]);
    View = NewView;
}

void OverlayBitmap::Draw(TBitmap *)
{
    // View is null until the first Transform, and nothing can be drawn before then.
    if (!Visible || !View)
        return;
    // Draws through the view rather than the bitmap argument, and passes the image position from
    // Params, not Screen.
    View->DrawBitmapTransparent(Picture.get(), TruncCoordinate(Params[0]), TruncCoordinate(Params[1]));
}

WinCursor::WinCursor() : Offset(0.0f)
{
    ClearOverlayParams(Params);
    ClearOverlayParams(Screen);
}

void WinCursor::SetRadius(float Radius)
{
    // Slot 2 is free because OverlayPoint uses only 0 and 1. The radius is in image units and
    // Transform scales it with the zoom.
    Params[2] = Radius;
}

void WinCursor::SetPosition(float X, float Y)
{
    // Offset is applied here once; changing it later does not move the cursor until the next
    // SetPosition.
    Params[0] = X - Offset;
    Params[1] = Y - Offset;
}

void WinCursor::Transform(ScrollingWin *View)
{
    OverlayPoint::Transform(View);
    Screen[2] = View->ScaleToScreen(Params[2]);
}

void WinCursor::Draw(TBitmap *Bitmap)
{
    // A painter cannot work on a null bitmap.
    if (!Visible || !Bitmap || Bitmap->isNull())
        return;
    // Centre (50, 40) with radius 10 gives left 40, top 30 and a 20 x 20 box for the ellipse.
    const int left = TruncCoordinate(Screen[0] - Screen[2]);
    const int top = TruncCoordinate(Screen[1] - Screen[2]);
    const int right = TruncCoordinate(Screen[0] + Screen[2]);
    const int bottom = TruncCoordinate(Screen[1] + Screen[2]);
    QPainter painter(Bitmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRect(left, top, right - left, bottom - top));
}

// ---- sorting ----

void SortOverlayList(std::vector<OverlayBase *> &List, OverlayCompare Compare)
{
    // Hoare partitioning round the middle element; the scans are bounded by the sub-range so a
    // comparator that is not a strict ordering only yields a less tidy order.
    struct Range {
        long lo, hi;
    };
    // Ranges still to sort wait on this explicit stack, so a badly split list costs heap memory
    // rather than deep recursion.
    std::vector<Range> pending;
    if (List.size() > 1)
        pending.push_back({0, long(List.size()) - 1});
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        long i = r.lo, j = r.hi;
        // Held as a pointer, not an index, because the swaps below may move the pivot to another
        // slot.
        OverlayBase *pivot = List[std::size_t((r.lo + r.hi) / 2)];
        while (i <= j) {
            while (i < r.hi && Compare(List[std::size_t(i)], pivot) < 0)
                i++;
            while (j > r.lo && Compare(List[std::size_t(j)], pivot) > 0)
                j--;
            // Equal elements are swapped too, which keeps both indexes moving but means ties may
            // lose their insertion order. Keys 3, 1, 2 with pivot 1 become 1, 3, 2 with i = 1 and
            // j = 0, leaving only the range 1 to 2 to sort.
            if (i <= j) {
                std::swap(List[std::size_t(i)], List[std::size_t(j)]);
                i++;
                j--;
            }
        }
        // Both remaining ranges are smaller than the one just split, whatever the comparator
        // answers, so the loop ends.
        if (r.lo < j)
            pending.push_back({r.lo, j});
        if (i < r.hi)
            pending.push_back({i, r.hi});
    }
}

// ---- OverlayHandler ----

OverlayHandler::OverlayHandler() : CurrentGroup(0), Flags(0), Comparator(nullptr) {}

OverlayHandler::~OverlayHandler()
{
    OverlayHandler::Clear();
}

void OverlayHandler::AddOverlay(std::unique_ptr<OverlayBase> Overlay)
{
    if (!Overlay)
        return;
    Overlay->Owner = this;
    // Overwrites a group set before adding; an overlay meant for another group needs it set
    // afterwards.
    Overlay->Group = CurrentGroup;
    Overlays.push_back(std::move(Overlay));
}

int OverlayHandler::IndexOf(const OverlayBase *Overlay) const
{
    // Compares addresses only, so a pointer to an overlay already destroyed is never followed.
    for (std::size_t i = 0; i < Overlays.size(); i++)
        if (Overlays[i].get() == Overlay)
            return int(i);
    return -1;
}

std::unique_ptr<OverlayBase> OverlayHandler::Remove(OverlayBase *Overlay)
{
    const int index = IndexOf(Overlay);
    if (index < 0)
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the overlay being handed back.
    std::unique_ptr<OverlayBase> taken = std::move(Overlays[std::size_t(index)]);
    Overlays.erase(Overlays.begin() + index);
    std::erase(DrawOrder, Overlay);
    return taken;
}

void OverlayHandler::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        return;
    // Keeps the overlay alive until the function returns, so its destructor runs when neither list
    // names it any more.
    std::unique_ptr<OverlayBase> taken = std::move(Overlays[std::size_t(Index)]);
    Overlays.erase(Overlays.begin() + Index);
    std::erase(DrawOrder, taken.get());
}

void OverlayHandler::Clear()
{
    DrawOrder.clear();
    // Destroy from a moved-out list so an overlay's destructor never sees a half-emptied one.
    std::vector<std::unique_ptr<OverlayBase>> doomed;
    // The swap leaves Overlays empty before the first destructor runs.
    doomed.swap(Overlays);
    doomed.clear();
}

OverlayLine *OverlayHandler::AddLine(float X1, float Y1, float X2, float Y2)
{
    auto line = std::make_unique<OverlayLine>();
    line->SetParams(MakeOverlayParams4(X1, Y1, X2, Y2));
    return Add(std::move(line));
}

OverlayRect *OverlayHandler::AddRect(float X1, float Y1, float X2, float Y2, int Colour)
{
    auto rect = std::make_unique<OverlayRect>();
    // The far edges are exclusive: (10, 10, 20, 15) stores the corners (10, 10) and (19, 14).
    rect->SetParams(MakeOverlayParams4(X1, Y1, X2 - 1, Y2 - 1));
    OverlayRect *added = Add(std::move(rect));
    added->Colour = static_cast<std::uint32_t>(Colour);
    return added;
}

void OverlayHandler::DeselectAll()
{
    for (auto &overlay : Overlays)
        overlay->State = 0;
}

void OverlayHandler::DeleteGroup(int Group)
{
    // Runs downwards because Delete shifts the later entries: removing index 2 moves the old 3
    // into its place, and that one has already been checked.
    for (int i = Count() - 1; i >= 0; i--)
        if (Overlays[std::size_t(i)]->Group == Group)
            Delete(i);
}

void OverlayHandler::DeleteAllButGroup(int Group)
{
    for (int i = Count() - 1; i >= 0; i--)
        if (Overlays[std::size_t(i)]->Group != Group)
            Delete(i);
}

void OverlayHandler::Draw(ScrollingWin *View)
{
    if (!View)
        return;
    // Done for the whole list before sorting, so a comparator can rely on current Screen values.
    for (auto &overlay : Overlays)
        overlay->Transform(View);
    // Rebuilt on every draw, so the order starts from insertion order and stays that way without a
    // comparator.
    DrawOrder.clear();
    for (auto &overlay : Overlays)
        DrawOrder.push_back(overlay.get());
    if (Comparator)
        SortOverlayList(DrawOrder, Comparator);
    TBitmap *bitmap = View->WindowBitmap;
    // Unselected first, then selected over them, then the after-pass (node markers on top).
    // Iterate over a copy: drawing must not be disturbed if an overlay touches the list.
    const std::vector<OverlayBase *> order = DrawOrder;
    // The copy holds bare pointers: an overlay may join the list while drawing, but one still
    // waiting in a pass must not be destroyed.
    for (OverlayBase *overlay : order)
        if (overlay->State == 0)
            overlay->Draw(bitmap);
    for (OverlayBase *overlay : order)
        if (overlay->State != 0)
            overlay->Draw(bitmap);
    for (OverlayBase *overlay : order)
        overlay->DrawAfter(bitmap);
}

void OverlayHandler::Draw3D()
{
    // Needs a current OpenGL context. Colour material lets glColor calls set the lit surface
    // colour; both states stay enabled on return.
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    // Goes in list order, without DrawOrder, the comparator or the selected-last passes.
    for (int i = 0; i < Count(); i++)
        Overlays[std::size_t(i)]->Draw3D(i);
}
