#pragma once
// A stack seen along x, y or z under a 90-degree orientation: abstractStackView hands out the
// 2D images of the turned stack one by one, reslicing across the slices when the view looks
// along x or y. The stack rotations, the reslice and write-back operations of SerialStack and
// the synthetic test cube are built on it (their definitions live in Stackviewlib.cpp).
#include "core/images/Fakebitmaplib.h"
#include "core/images/Matlib.h"
#include "core/images/Serialstacklib.h"

#include <memory>

class abstractStackView
{
public:
    explicit abstractStackView(SerialStack *Stack);
    ~abstractStackView();
    abstractStackView(const abstractStackView &) = delete;
    abstractStackView &operator=(const abstractStackView &) = delete;

    // Adopts M (NULL keeps the present orientation) and derives the axis, the flags, the low
    // corner and the images. Call after the stack is set and before any other query.
    void SetOrientation(const IntMatrix3 *M);
    int GetSliceCount();
    int GetWidth();
    int GetHeight();
    float GetOriginX() const { return Stack ? LowX : 0.0f; }
    float GetOriginY() const { return Stack ? LowY : 0.0f; }
    float GetOriginZ() const { return Stack ? LowZ : 0.0f; }
    // The 8-bit image of view slice Index (0 .. GetSliceCount - 1); it belongs to the view or to
    // the stack (whose slice the view holds) and stays valid until the next call. NULL for an index outside
    // the view or a slice whose image cannot be loaded.
    TFakeBitmap *GetBitmap(int Index);
    // Lets go of the stack slice last handed out (it may then be released beyond the budget).
    void LetGoOfSlice() { Held.Reset(); }

    std::unique_ptr<TFakeBitmap> ViewImage; // the transformed image handed out; none when not needed
    std::unique_ptr<TFakeBitmap> WorkImage; // receives an x or y reslice before it is transformed
    int Axis;                               // 0 x, 1 y, 2 z: the stack axis the view steps along
    bool Transpose;
    bool HorizontalFlip;
    bool VerticalFlip;
    bool Reverse;    // view slices counted from the far end of the axis
    int CachedIndex; // the raw reslice index now held; -1 none
    IntMatrix3 Orientation;
    float LowX; // lowest corner of the turned stack's box, global units
    float LowY;
    float LowZ;
    SerialStack *Stack; // not owned

private:
    SliceHold Held; // the stack slice last handed out, kept from release while in use
    // Width and height of slice 0 and the slice count (0 without a stack).
    void StackSize(int &W, int &H, int &N);
};
