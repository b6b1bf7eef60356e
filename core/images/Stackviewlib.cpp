/*
 * Shows a stack from any quarter-turned direction, and writes whole turned copies of it.
 * SetOrientation reduces a rotation matrix to an axis to step along plus transpose, flip and
 * reverse flags. GetBitmap then fetches one raw plane, from a slice itself or through GetXSlice or
 * GetYSlice, and applies those flags. RotateInto runs such a view over the stack and hands the
 * finished slices to another stack. WriteToXSlice and WriteToYSlice put planes back with the same
 * index mapping as the reslicing, and GenerateTestStack builds a hollow cube with them.
 * SetOrientation must run before a turned view is read, as it sets the flags and image sizes.
 */
#include "core/images/Stackviewlib.h"

#include "core/images/Serialstacklib.h"
#include "platform/Messages.h"
#include "platform/System.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

// ---- abstractStackView ----

abstractStackView::abstractStackView(SerialStack *aStack)
    : Axis(2), Transpose(false), HorizontalFlip(false), VerticalFlip(false), Reverse(false), CachedIndex(-1),
      LowX(0), LowY(0), LowZ(0), Stack(aStack)
{
    // Until SetOrientation is called the view steps through the slices as they are, with the low
    // corner at 0 whatever the stack's origin.
    IdentityMatrix(Orientation);
}

abstractStackView::~abstractStackView() = default;

// The sides come from slice 0, which is loaded if needed. When it cannot be loaded W and H are 0
// while N still holds the slice count.
void abstractStackView::StackSize(int &W, int &H, int &N)
{
    W = H = N = 0;
    if (!Stack || Stack->SliceCount() == 0)
        return;
    N = Stack->SliceCount();
    if (TFakeBitmap *first = Stack->GetBitmap(0)) {
        W = first->Width;
        H = first->Height;
    }
}

// The stack's extent along the stepping axis: a stack of 30 slices of 100 x 80 gives 100 for Axis
// 0, 80 for Axis 1 and 30 for Axis 2.
int abstractStackView::GetSliceCount()
{
    int w, h, n;
    StackSize(w, h, n);
    return Axis == 0 ? w : (Axis == 1 ? h : n);
}

// The raw plane is n x h for Axis 0, w x n for Axis 1 and w x h for Axis 2; Transpose swaps its
// sides. With 30 slices of 100 x 80 and Axis 0, the plane is 30 x 80, so the width is 30, or 80
// when transposed.
int abstractStackView::GetWidth()
{
    int w, h, n;
    StackSize(w, h, n);
    const int width = Axis == 0 ? n : w;
    const int height = Axis == 1 ? n : h;
    return Transpose ? height : width;
}

int abstractStackView::GetHeight()
{
    int w, h, n;
    StackSize(w, h, n);
    const int width = Axis == 0 ? n : w;
    const int height = Axis == 1 ? n : h;
    return Transpose ? width : height;
}

namespace
{
// The angle in radians, from 0 to pi; a vector of length zero gives 0 rather than a division by
// zero.
float AngleBetween(const float a[3], const float b[3])
{
    const float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    if (la == 0.0f || lb == 0.0f)
        return 0.0f;
    // Rounding can carry the quotient just past 1 or -1, where acos gives NaN, hence the clamp.
    const float c = std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb), -1.0f, 1.0f);
    return std::acos(c);
}

bool Near(float angle, float target)
{
    return std::fabs(angle - target) < 0.01f;
}
} // namespace

// A null M keeps the present orientation and works everything out again, for instance after the
// stack has changed size. The matrix is expected to be made of quarter turns, with one entry of 1
// or -1 in each row and column.
void abstractStackView::SetOrientation(const IntMatrix3 *M)
{
    if (M)
        Orientation = *M;
    Axis = 2;
    // The third row tells which stack axis the view steps along: (0, 0, 1) gives Axis 2, (-1, 0,
    // 0) gives Axis 0. The sign is dealt with by Reverse below.
    for (int c = 0; c < 3; c++)
        if (Orientation(2, c) != 0) {
            Axis = c;
            break;
        }
    // Both are dropped so that GetBitmap cannot return a plane built for the previous orientation.
    CachedIndex = -1;
    ViewImage.reset();

    int w, h, n;
    StackSize(w, h, n);
    if (Stack) {
        const Vector3 lo = MakeVector3(float(Stack->OriginX), float(Stack->OriginY), Stack->OriginZ);
        const Vector3 hi =
            MakeVector3(float(Stack->OriginX + w), float(Stack->OriginY + h), Stack->OriginZ + float(n));
        // A turn may negate an axis, so either corner can become the lower one: x from 0 to 100
        // becomes 0 to -100, and the minimum picks -100.
        Vector3 a, b;
        TransformVector(Orientation, &lo, &a);
        TransformVector(Orientation, &hi, &b);
        LowX = std::min(a.x, b.x);
        LowY = std::min(a.y, b.y);
        LowZ = std::min(a.z, b.z);
    }

    // Reference directions of the view image's x axis (u) and of the view's stepping (n).
    static const float U[3][3] = {{0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
    // These must agree with the reslicing: GetXSlice reads column w - 1 - Index, so Axis 0 steps
    // towards -x, while GetYSlice reads row Index, so Axis 1 steps towards +y. Likewise U is z for
    // Axis 0, as GetXSlice lays the slices out from left to right.
    static const float Nrm[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float r[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = float(Orientation(i, j));
    const float a1 = AngleBetween(r[0], U[Axis]);
    const float a2 = AngleBetween(r[1], U[Axis]);
    const float pi = 3.14159265358979f;
    // For quarter turns the product is 1 or -1, so 0.5 separates stepping with the reference
    // direction from stepping against it.
    Reverse = r[2][0] * Nrm[Axis][0] + r[2][1] * Nrm[Axis][1] + r[2][2] * Nrm[Axis][2] <= 0.5f;
    Transpose = HorizontalFlip = VerticalFlip = false;
    if (Near(a1, 0)) {
        // A rotation keeps handedness: with x unchanged, reversing the stepping must also turn y
        // round. With x reversed, in the next branch, y turns round exactly when the stepping does
        // not. The identity sets no flag at all.
        VerticalFlip = Reverse;
    } else if (Near(a1, pi)) {
        HorizontalFlip = true;
        VerticalFlip = !Reverse;
    } else if (Near(a1, pi / 2)) {
        // The view's x runs along the raw plane's y, so the sides swap; the second row then
        // decides the flips.
        Transpose = true;
        if (Near(a2, 0)) {
            HorizontalFlip = Reverse;
        } else {
            HorizontalFlip = !Reverse;
            VerticalFlip = true;
        }
    }

    // Sizes are asked for only now because GetWidth and GetHeight depend on Axis and Transpose. An
    // unturned view needs no image of its own, since GetBitmap returns the slice's image directly.
    if (Axis != 2 || Transpose || HorizontalFlip || VerticalFlip || Reverse)
        ViewImage = std::make_unique<TFakeBitmap>(GetWidth(), GetHeight(), pf8bit);
    // WorkImage takes the plane before it is transposed, so its sides are swapped back to the raw
    // ones.
    WorkImage = Transpose ? std::make_unique<TFakeBitmap>(GetHeight(), GetWidth(), pf8bit)
                          : std::make_unique<TFakeBitmap>(GetWidth(), GetHeight(), pf8bit);
}

// The image returned belongs to the view or to the stack, so callers must not delete it, and a
// later call may overwrite it. An Index out of range gives NULL.
TFakeBitmap *abstractStackView::GetBitmap(int Index)
{
    if (!Stack)
        return nullptr;
    const int count = GetSliceCount();
    // With 30 slices, index 0 of a reversed view is slice 29.
    if (Reverse)
        Index = count - 1 - Index;
    if (Index < 0 || Index >= count)
        return nullptr;
    const bool flags = Transpose || HorizontalFlip || VerticalFlip;
    if (Axis == 2) {
        // The hold is taken before the image is asked for, so the slice cannot be released in
        // between; it lasts until another slice replaces it here.
        Held = SliceHold(Stack->GetSlice(Index));
        TFakeBitmap *slice = Stack->GetBitmap(Index);
        if (!flags || !slice)
            return slice;
        if (!ViewImage)
            ViewImage = std::make_unique<TFakeBitmap>();
        ViewImage->CopyTransformed(slice, Transpose, HorizontalFlip, VerticalFlip);
        return ViewImage.get();
    }
    if (!ViewImage) // a stack that grew since SetOrientation
        ViewImage = std::make_unique<TFakeBitmap>(GetWidth(), GetHeight(), pf8bit);
    // A repeated index returns the plane as it was built, without reading the slices again.
    if (Index == CachedIndex)
        return ViewImage.get();
    CachedIndex = Index;
    // Flags need a separate source image, as the transform copies from the raw plane into
    // ViewImage; without flags the plane is built in ViewImage directly.
    TFakeBitmap *raw = flags ? WorkImage.get() : ViewImage.get();
    if (!raw) {
        WorkImage = std::make_unique<TFakeBitmap>();
        raw = WorkImage.get();
    }
    if (Axis == 0)
        Stack->GetXSlice(raw, Index);
    else
        Stack->GetYSlice(raw, Index);
    if (flags)
        ViewImage->CopyTransformed(raw, Transpose, HorizontalFlip, VerticalFlip);
    return ViewImage.get();
}

// ---- SerialStack: reslicing and write-back ----

namespace
{
// Slice k's image when it is loaded (or loadable), 8-bit and of slice 0's size; else NULL.
TFakeBitmap *UsableSlice(SerialStack *stack, int k, int w, int h)
{
    TFakeBitmap *image = stack->GetBitmap(k);
    if (!image || !image->Data || image->Format != pf8bit || image->Width != w || image->Height != h)
        return nullptr;
    return image;
}

// Gives 0 x 0 for an empty stack or an unreadable slice 0, which the reslicing and write-back
// methods take as nothing to do.
void SizeOf(SerialStack *stack, int &w, int &h)
{
    TFakeBitmap *first = stack->SliceCount() ? stack->GetBitmap(0) : nullptr;
    w = first ? first->Width : 0;
    h = first ? first->Height : 0;
}

const char *WriteBackMessage =
    "void __fastcall SerialStack::WriteToXSlice(TFakeBitmap *NewSlice, int Slice, bool "
    "FlipHorizontal) - only supports 8 bit, currently";

// Write-back takes 8-bit slices only; any other format is refused with a message.
bool WriteBackAccepted(const TFakeBitmap *NewSlice)
{
    if (!NewSlice)
        return false;
    if (NewSlice->Format != pf8bit) {
        ShowMessage(WriteBackMessage);
        return false;
    }
    return true;
}
} // namespace

bool SerialStack::CheckSlicesUniform(const AnsiString &Caller)
{
    int w, h;
    SizeOf(this, w, h);
    // Stops at the first slice that fails. An unreadable slice 0 is caught here as not loaded,
    // before its 0 x 0 size is compared with anything; an empty stack passes.
    for (int k = 0; k < SliceCount(); k++) {
        TFakeBitmap *image = GetBitmap(k);
        if (!image || !image->Data) {
            // A slice this machine could not give the memory for is the caller's to name.
            if (!UnallocatedSlices::AnyOnThisThread())
                ShowMessage(Caller + " - slice " + IntToStr(k) + " could not be loaded");
            return false;
        }
        if (image->Format != pf8bit) {
            ShowMessage(Caller + " - slice " + IntToStr(k) + " is not an 8-bit image");
            return false;
        }
        if (image->Width != w || image->Height != h) {
            ShowMessage(Caller + " - slice " + IntToStr(k) + " is " + IntToStr(image->Width) + " x " +
                        IntToStr(image->Height) + " pixels but slice 0 is " + IntToStr(w) + " x " +
                        IntToStr(h));
            return false;
        }
    }
    return true;
}

void SerialStack::GetXSlice(TFakeBitmap *Dest, int Index)
{
    int w, h;
    SizeOf(this, w, h);
    const int n = SliceCount();
    if (!Dest || n == 0 || w == 0 || h == 0)
        return;
    if (Dest->Width != n || Dest->Height != h || Dest->Format != pf8bit || !Dest->Data)
        Dest->SetSize(n, h, pf8bit);
    // The plane is counted from the right edge: with w = 100, Index 0 reads column 99 and Index 99
    // reads column 0.
    const int column = w - 1 - Index;
    for (int k = 0; k < n; k++) {
        // An unusable slice, or an Index outside the width, leaves a black column, so the plane
        // keeps its full width and the other slices their places.
        TFakeBitmap *slice = column >= 0 && column < w ? UsableSlice(this, k, w, h) : nullptr;
        for (int y = 0; y < h; y++)
            Dest->Row(y)[k] = slice ? slice->Row(y)[column] : 0;
    }
}

void SerialStack::GetYSlice(TFakeBitmap *Dest, int Index)
{
    int w, h;
    SizeOf(this, w, h);
    const int n = SliceCount();
    if (!Dest || n == 0 || w == 0 || h == 0)
        return;
    if (Dest->Width != w || Dest->Height != n || Dest->Format != pf8bit || !Dest->Data)
        Dest->SetSize(w, n, pf8bit);
    for (int i = 0; i < n; i++) {
        // The deepest slice comes first: of 30 slices, row 0 is taken from slice 29 and row 29
        // from slice 0. Unusable slices give black rows.
        TFakeBitmap *slice = Index >= 0 && Index < h ? UsableSlice(this, n - 1 - i, w, h) : nullptr;
        if (slice)
            std::memcpy(Dest->Row(i), slice->Row(Index), std::size_t(w));
        else
            std::memset(Dest->Row(i), 0, std::size_t(w));
    }
}

void SerialStack::WriteToXSlice(TFakeBitmap *NewSlice, int Slice, bool FlipHorizontal)
{
    if (!WriteBackAccepted(NewSlice))
        return;
    int w, h;
    SizeOf(this, w, h);
    // The same mapping as GetXSlice, so an unflipped plane read there goes back to where it came
    // from. The range check below also rejects a stack of width 0.
    const int column = w - 1 - Slice;
    if (!NewSlice->Data || column < 0 || column >= w)
        return;
    // Only the overlap is written when NewSlice has another size; pixels beyond it keep their
    // values.
    const int rows = std::min(NewSlice->Height, h);
    const int count = std::min(SliceCount(), NewSlice->Width);
    for (int k = 0; k < count; k++) {
        TFakeBitmap *slice = UsableSlice(this, k, w, h);
        if (!slice)
            continue;
        // Mirrors within NewSlice's own width, not the slice count; k stays below that width, so
        // the source column is in range.
        const int source = FlipHorizontal ? NewSlice->Width - 1 - k : k;
        for (int y = 0; y < rows; y++)
            slice->Row(y)[column] = NewSlice->Row(y)[source];
    }
}

void SerialStack::WriteToYSlice(TFakeBitmap *NewSlice, int Slice, bool FlipHorizontal)
{
    if (!WriteBackAccepted(NewSlice))
        return;
    int w, h;
    SizeOf(this, w, h);
    if (!NewSlice->Data || Slice < 0 || Slice >= h)
        return;
    const int n = SliceCount();
    const int width = std::min(w, NewSlice->Width);
    // Row i goes to slice n - 1 - i, as in GetYSlice. A NewSlice of 10 rows over 30 slices changes
    // slices 29 down to 20 and leaves the rest.
    for (int i = 0; i < n && i < NewSlice->Height; i++) {
        TFakeBitmap *slice = UsableSlice(this, n - 1 - i, w, h);
        if (!slice)
            continue;
        const unsigned char *in = NewSlice->Row(i);
        unsigned char *out = slice->Row(Slice);
        for (int x = 0; x < width; x++)
            out[x] = FlipHorizontal ? in[NewSlice->Width - 1 - x] : in[x];
    }
}

// ---- SerialStack: rotations ----

bool SerialStack::RotateInto(SerialStack *Target, const IntMatrix3 &M)
{
    if (!Target || Target == this)
        return false;
    // An empty stack counts as turned, but Target is left as it is, not emptied.
    if (Slices.empty())
        return true;
    // A slice this machine cannot give the memory to read (a stack read on first use may read
    // its slices again while turning), or the memory for a turned slice, stops the turn: a blank
    // would pass for the slice.
    UnallocatedSlices unallocated;
    auto refuse = [&] {
        unallocated.Report("the stack was not rotated");
        return false;
    };
    // Every slice must load and match slice 0, or the view would read through a missing image
    // or past the end of a smaller one.
    if (!CheckSlicesUniform("void __fastcall SerialStack::RotateInto(SerialStack *Target, IntMatrix3 M)"))
        return refuse();
    // Turned aside: Target changes only once the whole stack is turned.
    SerialStack turned;
    // Must be made before the view, whose SetOrientation already allocates images that have to be
    // counted.
    const AllocationFailures failures; // of the view and the turned slices
    abstractStackView view(this);
    view.SetOrientation(&M);
    const std::int64_t sliceBytes = std::int64_t(view.GetWidth()) * view.GetHeight(); // 8-bit slices
    const int count = view.GetSliceCount();
    std::uint64_t tick = platform::GetTickCount();
    for (int i = 0; i < count && !failures.Any(); i++) {
        // Reports at most about every 100 ms, and passes no cancel flag, so a turn cannot be
        // cancelled from here.
        if (platform::GetTickCount() - tick > 100 && Callback.Assigned()) {
            Callback("Generating slice " + IntToStr(i + 1), float(i) / float(count), nullptr);
            tick = platform::GetTickCount();
        }
        TFakeBitmap *from = view.GetBitmap(i);
        // Checked before the image is used: a slice that was present during the check above may
        // have been released and failed to load again.
        if (unallocated.Any())
            return refuse();
        auto image = std::make_unique<TFakeBitmap>();
        if (!failures.Any())
            image->Assign(from);
        if (failures.Any())
            unallocated.NoteCopy("The rotated stack", i, sliceBytes);
        else
            turned.AddEmptySlice()->SetImage(std::move(image));
    }
    // The view's own images are made first: without them no slice is turned.
    if (failures.Any() && !unallocated.Any())
        unallocated.NoteCopy("The rotated stack", turned.SliceCount(), sliceBytes);
    if (unallocated.Any())
        return refuse();
    // Nothing can refuse the turn from here on, so Target's old slices may go.
    Target->DeleteSlices();
    // OriginX and OriginY are whole numbers, so a fractional z origin turned onto either axis
    // loses its fraction.
    Target->OriginX = int(view.GetOriginX());
    Target->OriginY = int(view.GetOriginY());
    Target->OriginZ = view.GetOriginZ();
    Target->Slices.swap(turned.Slices);
    // The slices still name the local stack as their owner, and that stack is destroyed on return.
    for (auto &slice : Target->Slices)
        slice->Owner = Target;
    return true;
}

void SerialStack::RotateX(SerialStack *Target)
{
    IntMatrix3 m;
    RotationMatrixX(m);
    RotateInto(Target, m);
}

void SerialStack::RotateY(SerialStack *Target)
{
    IntMatrix3 m;
    RotationMatrixY(m);
    RotateInto(Target, m);
}

void SerialStack::RotateZ(SerialStack *Target)
{
    IntMatrix3 m;
    RotationMatrixZ(m);
    RotateInto(Target, m);
}

// Order matters, since turns about different axes do not commute. Four of the same letter in a row
// cancel out, and an empty Sequence gives the identity.
IntMatrix3 CompositeRotation(const AnsiString &Sequence)
{
    IntMatrix3 m;
    IdentityMatrix(m);
    for (char c : UpperCase(Sequence)) {
        if (c == 'X')
            RotateMatrixX(m);
        else if (c == 'Y')
            RotateMatrixY(m);
        else if (c == 'Z')
            RotateMatrixZ(m);
    }
    return m;
}

// The turns are combined into one matrix first, so the slices are copied once however long
// Sequence is.
void SerialStack::RotateComposite(SerialStack *Target, const AnsiString &Sequence)
{
    RotateInto(Target, CompositeRotation(Sequence));
}

// ---- SerialStack: synthetic test cube ----

void SerialStack::GenerateTestStack(const AnsiString &Folder)
{
    // The old slices go first, so a face that cannot be loaded leaves the stack empty.
    DeleteSlices();
    std::unique_ptr<TFakeBitmap> faces[6];
    for (int f = 0; f < 6; f++) {
        const AnsiString name = Folder + "/Face" + IntToStr(f + 1) + ".bmp";
        faces[f] = std::make_unique<TFakeBitmap>(name);
        if (!faces[f]->Data) {
            ShowMessage(
                "void __fastcall SerialStack::GenerateTestStack(AnsiString Folder) - could not load " + name);
            return;
        }
        // Write-back refuses anything but 8-bit images.
        faces[f]->SetPixelFormat(pf8bit);
    }
    // Face 1 is written with its x along the depth, so its width sets the number of slices.
    const int w = faces[0]->Width, h = faces[0]->Height, d = faces[1]->Width;
    for (int k = 0; k < d; k++) {
        auto image = std::make_unique<TFakeBitmap>(w, h, pf8bit);
        std::memset(image->Data, 0, std::size_t(w) * std::size_t(h));
        AddEmptySlice()->SetImage(std::move(image));
    }
    // Each pass draws one layer of all six sides, five layers in all, or fewer in a shallow stack.
    // The whole front and back slices come first in a pass because Assign replaces a slice
    // completely and would wipe side pixels written before it.
    for (int i = 0; i < 5 && i < d; i++) {
        GetBitmap(i)->Assign(faces[0].get());
        TFakeBitmap *far = GetBitmap(d - 1 - i);
        far->CopyFlipped(faces[5].get(), 0, 0, faces[5]->Width, faces[5]->Height, 0, 0, true, false);
        WriteToYSlice(faces[2].get(), i, false);
        WriteToYSlice(faces[3].get(), h - 1 - i, true);
        // X planes count from the right edge, so face 1 fills the columns from w - 1 inwards and
        // face 4, mirrored, those from 0 inwards.
        WriteToXSlice(faces[1].get(), i, false);
        WriteToXSlice(faces[4].get(), w - 1 - i, true);
    }
}
