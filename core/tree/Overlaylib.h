#pragma once
// Everything drawn over the image in the 2D view is an overlay: it knows its geometry in image
// coordinates, converts it to screen coordinates for the view's zoom and scroll, and draws
// itself into the view's bitmap. OverlayHandler owns a list of overlays in numbered groups and
// draws them in three passes.
#include "core/images/Fakebitmaplib.h"
#include "platform/Graphics.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class ScrollingWin;
class OverlayHandler;

// Ten floats whose meaning depends on the overlay kind.
struct OverlayParams {
    float Value[10];

    float &operator[](int Index) { return Value[Index]; }
    float operator[](int Index) const { return Value[Index]; }
};

OverlayParams MakeOverlayParams2(float A, float B);
OverlayParams MakeOverlayParams3(float A, float B, float C);
OverlayParams MakeOverlayParams4(float A, float B, float C, float D);
OverlayParams MakeOverlayParams5(float A, float B, float C, float D, float E);
void ClearOverlayParams(OverlayParams &Params);

class OverlayBase
{
public:
    OverlayBase();
    virtual ~OverlayBase();
    OverlayBase(const OverlayBase &) = default;
    OverlayBase &operator=(const OverlayBase &) = default;

    // Copies the ten floats into the parameter block.
    virtual void SetParams(OverlayParams NewParams);
    // Fills the screen block from the parameter block with the view's conversions.
    virtual void Transform(ScrollingWin *View) = 0;
    virtual void Draw(TBitmap *Bitmap);
    // A third pass after every overlay has drawn.
    virtual void DrawAfter(TBitmap *Bitmap);
    // Draws into the current OpenGL context; Index is the overlay's list position.
    virtual void Draw3D(int Index);
    // Screen distance for picking; -1 for kinds that cannot be picked.
    virtual float HitDistance(float X, float Y);

    OverlayHandler *Owner; // the handler whose list holds the overlay
    OverlayParams Params;  // image-space geometry
    OverlayParams Screen;  // the same geometry in screen pixels
    std::int32_t State;    // 0 normal; non-zero draws in the second pass
    bool Visible;
    std::uint32_t Colour; // 0xRRGGBB
    std::int32_t Group;
};

// A red X at (x, y).
class OverlayPoint : public OverlayBase
{
public:
    void Transform(ScrollingWin *View) override;
    void Draw(TBitmap *Bitmap) override;
};

// A line from (x1, y1) to (x2, y2), drawn only when visible.
class OverlayLine : public OverlayBase
{
public:
    void Transform(ScrollingWin *View) override;
    void Draw(TBitmap *Bitmap) override;
    // Midpoint and length of the line in image units.
    void Midpoint(float *X, float *Y) const;
    float Length() const;
};

// The outline of the rectangle with corners (x1, y1) and (x2, y2), drawn whatever the visible flag.
class OverlayRect : public OverlayLine
{
public:
    void Draw(TBitmap *Bitmap) override;
};

// A 32-bit picture with its top-left pixel at image position (x, y), drawn with colour key 0.
class OverlayBitmap : public OverlayBase
{
public:
    OverlayBitmap();
    ~OverlayBitmap() override;
    OverlayBitmap(const OverlayBitmap &) = delete;
    OverlayBitmap &operator=(const OverlayBitmap &) = delete;

    void Transform(ScrollingWin *View) override;
    void Draw(TBitmap *Bitmap) override;

    ScrollingWin *View;                   // remembered by the last transform, not owned
    std::unique_ptr<TFakeBitmap> Picture; // owned; format 7
};

// The tracing cursor: a red circle of a given radius round (x, y).
class WinCursor : public OverlayPoint
{
public:
    WinCursor();
    void SetRadius(float Radius);
    void SetPosition(float X, float Y);
    void Transform(ScrollingWin *View) override;
    void Draw(TBitmap *Bitmap) override;

    float Offset; // subtracted from the position
};

// Comparator of the draw order: negative when A draws before B.
using OverlayCompare = int (*)(OverlayBase *A, OverlayBase *B);

// Sorts a list of overlays with a quicksort that tolerates comparators that are not a strict
// ordering (such as depth comparisons truncated to whole units): never leaves the list's bounds.
void SortOverlayList(std::vector<OverlayBase *> &List, OverlayCompare Compare);

class OverlayHandler
{
public:
    OverlayHandler();
    virtual ~OverlayHandler();
    OverlayHandler(const OverlayHandler &) = delete;
    OverlayHandler &operator=(const OverlayHandler &) = delete;

    // Destroys every overlay and empties both lists.
    virtual void Clear();
    // Transforms every overlay, then draws them in three passes (see Overlaylib.cpp).
    virtual void Draw(ScrollingWin *View);
    virtual void Draw3D();

    // Appends an overlay and takes ownership; it joins the current group. Answers the overlay.
    template <class T> T *Add(std::unique_ptr<T> Overlay)
    {
        static_assert(std::is_base_of_v<OverlayBase, T>);
        T *added = Overlay.get();
        AddOverlay(std::unique_ptr<OverlayBase>(std::move(Overlay)));
        return added;
    }
    // Takes the overlay out of the list without destroying it and hands it back (empty when it
    // is not in the list).
    std::unique_ptr<OverlayBase> Remove(OverlayBase *Overlay);
    // Takes the overlay at Index out of the list and destroys it (nothing for a bad index).
    void Delete(int Index);
    OverlayLine *AddLine(float X1, float Y1, float X2, float Y2);
    // An outline through the pixels X1 .. X2 - 1 and Y1 .. Y2 - 1.
    OverlayRect *AddRect(float X1, float Y1, float X2, float Y2, int Colour);
    void DeselectAll();
    void DeleteGroup(int Group);
    void DeleteAllButGroup(int Group);

    int Count() const { return static_cast<int>(Overlays.size()); }
    OverlayBase *Items(int Index) const { return Overlays[static_cast<std::size_t>(Index)].get(); }
    int IndexOf(const OverlayBase *Overlay) const;

    std::vector<std::unique_ptr<OverlayBase>> Overlays; // owned; insertion order
    std::vector<OverlayBase *> DrawOrder;               // scratch copy used while drawing
    std::int32_t CurrentGroup;
    std::int32_t Flags; // 8: lighter 3D colours for tree nodes (anaglyph mode)
    OverlayCompare Comparator;

private:
    void AddOverlay(std::unique_ptr<OverlayBase> Overlay);
};
