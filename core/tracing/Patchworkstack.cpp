/*
 * Builds square patches of search cells from a window of a slice image, and keeps them in a list
 * that can be asked which patch or cell lies at a global point. Generate finds the slice, copies a
 * padded window, filters it into strength and midline images and sets up one cell per pixel. Later
 * calls mask cells an older patch covers, offer reached cells to the search again, or draw the
 * results. AddPatch keeps only patches whose Generate returned 0. Large buffers pass from
 * destroyed patches to new ones through a per-thread store.
 */
#include "core/tracing/Patchworkstack.h"

#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Routinglib.h"
#include "core/tracing/Steerablelib.h"
#include "core/tree/Overlaylib.h"
#include "platform/Messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace
{
const char *const GenerateName =
    "void __fastcall DynamicPatch::Generate(MultiStack *Stack, PatchParams aParams, "
    "float Sigma, bool DarkDendrites)";
const char *const ConvertToArrayName =
    "void __fastcall ConvertToArray(TFakeBitmap *Source,  int SX, int SY, int "
    "DX, int DY, int XSize, int YSize)";

// The largest Sigma a patch accepts: its kernel (6 Sigma + 1 taps) must stay far below any patch.
constexpr float MaxSigma = 100.0f;

// Resizes a display image to Size x Size in its own format and clears it.
bool PrepareDisplay(TFakeBitmap *Image, int Size)
{
    if (!Image)
        return false;
    Image->SetSize(Size, Size, Image->Format);
    if (!Image->Data)
        return false;
    std::memset(Image->Data, 0, static_cast<size_t>(Image->RowBytes) * Image->Height);
    return true;
}

// Walks the cells of one rectangle of O's local coordinates (clamped to its array) that the
// search has reached, and hands each to the search again.
void OfferReached(DynamicPatch *O, RouteFinder *Finder, int c0, int c1, int r0, int r1)
{
    // Callers may pass ranges that stick out of the array or come out inverted; ends are
    // exclusive, so after clamping such a range simply runs no loop.
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, O->CellWidth);
    r1 = std::min(r1, O->CellHeight);
    if (!Finder)
        return;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            RouteCell *cell = &O->Cells[r * O->CellWidth + c];
            if (IsReached(cell))
                Finder->RelaxCell(cell, nullptr);
        }
}

// Buffers of finished patches, kept per thread for the next patches made on that thread: a
// patch needs about as many fresh pages as filtering it takes time, and threads making patches
// side by side queue in the kernel for them. Bounded, so an idle thread holds little.
constexpr std::size_t KeptBytesLimit = std::size_t(32) << 20;
// Applies to the finders and the cell arrays separately, while the byte limit counts both
// together.
constexpr std::size_t KeptEntriesLimit = 64;

std::size_t ImageBytes(const TFakeBitmap *Image)
{
    return Image && Image->Data ? std::size_t(Image->RowBytes) * std::size_t(Image->Height) : 0;
}

// The filter is left out of the sum, so the result is the same when a finder is stored and when it
// is taken out again, which keeps Bytes exact.
std::size_t FinderBytes(const NeuriteFinder &Finder)
{
    return ImageBytes(Finder.Strength.get()) + ImageBytes(Finder.Direction.get()) +
           ImageBytes(Finder.MaximumMask.get());
}

std::size_t FilterBytes(const SteerableFilter &Filter)
{
    return ImageBytes(Filter.Work.get()) + ImageBytes(Filter.XX.get()) + ImageBytes(Filter.XY.get()) +
           ImageBytes(Filter.YY.get());
}

// Kept apart from the buffers as a plain thread-local bool: it has no destructor, so it can still
// be read after the store of an ending thread is gone.
bool &KeptClosed()
{
    thread_local bool closed = false;
    return closed;
}

struct KeptBuffers {
    std::unique_ptr<TFakeBitmap> Work;                   // the padded window of Generate
    std::unique_ptr<SteerableFilter> Filter;             // its filter responses
    std::vector<std::unique_ptr<NeuriteFinder>> Finders; // with strength, direction and midline images
    std::vector<std::pair<std::unique_ptr<RouteCell[]>, long long>> Cells; // arrays and their counts
    std::size_t Bytes = 0;                                                 // of the finders and cells

    // Patches destroyed later on the ending thread then find no store and free their buffers
    // themselves.
    ~KeptBuffers() { KeptClosed() = true; }

    // Takes ownership either way: a refused finder is freed when the parameter goes out of scope.
    // A finder without images counts 0 bytes and is not worth keeping.
    void KeepFinder(std::unique_ptr<NeuriteFinder> Finder)
    {
        const std::size_t bytes = FinderBytes(*Finder);
        if (bytes == 0 || Bytes + bytes > KeptBytesLimit || Finders.size() >= KeptEntriesLimit)
            return;
        // The filter's images are not counted in Bytes, so they must not stay attached to a stored
        // finder.
        Finder->Filter.reset();
        Finders.push_back(std::move(Finder));
        Bytes += bytes;
    }
    // Hands out the finder stored last; its images still have the size and content of the patch
    // they came from.
    std::unique_ptr<NeuriteFinder> TakeFinder()
    {
        if (Finders.empty())
            return nullptr;
        std::unique_ptr<NeuriteFinder> finder = std::move(Finders.back());
        Finders.pop_back();
        Bytes -= FinderBytes(*finder);
        return finder;
    }
    // Count must be the real length of the array, because TakeCells hands it out on that number
    // alone.
    void KeepCells(std::unique_ptr<RouteCell[]> Array, long long Count)
    {
        const std::size_t bytes = std::size_t(Count) * sizeof(RouteCell);
        if (!Array || Count <= 0 || Bytes + bytes > KeptBytesLimit || Cells.size() >= KeptEntriesLimit)
            return;
        Cells.emplace_back(std::move(Array), Count);
        Bytes += bytes;
    }
    std::unique_ptr<RouteCell[]> TakeCells(long long Count)
    {
        // Only an exact match will do, and the newest is tried first. The cells come back with
        // their old contents, so the caller must reset them.
        for (auto it = Cells.rbegin(); it != Cells.rend(); ++it)
            if (it->second == Count) {
                std::unique_ptr<RouteCell[]> array = std::move(it->first);
                // The base of a reverse iterator points one past its element, so the next one's
                // base is the element itself: for the last entry, base() is end() and
                // next(it).base() is end() - 1.
                Cells.erase(std::next(it).base());
                Bytes -= std::size_t(Count) * sizeof(RouteCell);
                return array;
            }
        return nullptr;
    }
    // Keeps the scratch of one Generate when it is not too large; otherwise it is freed.
    void KeepScratch(std::unique_ptr<TFakeBitmap> &aWork, std::unique_ptr<SteerableFilter> &aFilter)
    {
        // Work and filter are each measured against the limit on their own and are not added to
        // Bytes. Both arguments are null afterwards, whether kept or freed.
        if (aWork && ImageBytes(aWork.get()) <= KeptBytesLimit)
            Work = std::move(aWork);
        if (aFilter && FilterBytes(*aFilter) <= KeptBytesLimit)
            Filter = std::move(aFilter);
        aWork.reset();
        aFilter.reset();
    }
};

// The calling thread's kept buffers; null while the thread is ending.
KeptBuffers *Kept()
{
    // Tested before the declaration below is reached, since using a thread-local object after its
    // destructor has run is undefined.
    if (KeptClosed())
        return nullptr;
    thread_local KeptBuffers kept;
    return &kept;
}
} // namespace

PatchParams MakePatchParams(int X, int Y, int Z, int Size, int Spare)
{
    PatchParams params;
    params.X = X;
    params.Y = Y;
    params.Z = static_cast<float>(Z);
    params.Size = Size;
    params.Spare = Spare;
    return params;
}

// Copies an XSize x YSize rectangle from (SX, SY) of Source to (DX, DY) of Dest. False means a
// format was refused and nothing was copied.
bool ConvertToArray(TFakeBitmap *Dest, TFakeBitmap *Source, int SX, int SY, int DX, int DY, int XSize,
                    int YSize)
{
    if (!Dest || Dest->Format != pfCustom) {
        ShowMessage(std::string(ConvertToArrayName) + " - this is not a 32 bit array");
        return false;
    }
    if (!Source || (Source->Format != pf8bit && Source->Format != pf32bit)) {
        ShowMessage(std::string(ConvertToArrayName) + " - can only work on 8/32 bit source bitmaps.");
        return false;
    }
    if (Source->Format == pf8bit)
        ConvertGreyscaleToInt32(Source, Dest, SX, SY, DX, DY, XSize, YSize);
    else
        TFakeBitmap::ConvertGreyscale32BitToInt32(Source, Dest, SX, SY, DX, DY, XSize, YSize);
    return true;
}

DynamicPatch::DynamicPatch()
    : WorkImage(std::make_unique<TFakeBitmap>()), Finder(std::make_unique<NeuriteFinder>())
{
}

// The buffers go to the store of the thread that destroys the patch, which need not be the one
// that generated it. Without a store, the members free them as usual.
DynamicPatch::~DynamicPatch()
{
    KeptBuffers *kept = Kept();
    if (!kept)
        return;
    if (Cells)
        kept->KeepCells(std::move(Cells), static_cast<long long>(CellWidth) * CellHeight);
    if (Finder)
        kept->KeepFinder(std::move(Finder));
}

// Answers 0 on success, 1 without a stack, 2 without a usable slice image, and 3 for a bad Sigma
// or size or a failed buffer. On any failure the patch has no cells. Params.X and Params.Y go in
// as the wanted centre and come out as the top left corner.
int DynamicPatch::Generate(MultiStack *Stack, PatchParams aParams, float Sigma, bool DarkDendrites)
{
    Params = aParams;
    Cells.reset();
    CellWidth = CellHeight = 0;
    // Written as a negated range so that a NaN Sigma is refused too.
    if (!(Sigma > 0.0f && Sigma <= MaxSigma)) {
        ShowMessage(std::string(GenerateName) + " - Sigma must lie above 0 and not above 100");
        return 3;
    }
    const int L = NeuriteKernelLength(Sigma);
    const int m = L / 2;

    SerialStack *stack = Stack ? Stack->GetStackAt(Params.X, Params.Y, Params.Z) : nullptr;
    if (!stack) {
        ShowMessage(std::string(GenerateName) + " - NULL stack at global coordinates");
        return 1;
    }
    const int index = stack->FindNearestSlice(Params.Z);
    StackSlice *slice = index >= 0 ? stack->GetSlice(index) : nullptr;
    if (!slice) {
        ShowMessage(std::string(GenerateName) + " - NULL slice at global coordinates");
        return 2;
    }
    const SliceHold hold(slice); // read below while the GUI thread may release slices
    TFakeBitmap *image = stack->GetBitmap(index);
    if (!image || !image->Data || image->Width < 1 || image->Height < 1 ||
        (image->Format != pf8bit && image->Format != pf32bit)) {
        ShowMessage(std::string(GenerateName) +
                    " - the slice image at global coordinates could not be loaded");
        return 2;
    }
    const int W = image->Width, H = image->Height;

    int d = Params.Size;
    // The patch stays square and inside the slice: a size of 128 on a 100 x 80 slice becomes 80.
    if (d > W || d > H)
        d = std::min(W, H);
    if (d < 1) {
        ShowMessage(std::string(GenerateName) + " - the patch size must be at least 1");
        return 3;
    }
    const int left = stack->OriginX + slice->XOffset;
    const int top = stack->OriginY + slice->YOffset;
    // Slice coordinates of the top left corner, shifted to keep the patch inside. With X = 1000,
    // left = 900, d = 128 and W = 150, ox is 36; 36 + 128 passes 150, so ox becomes 22 and the
    // final Params.X 922. Because d never exceeds W or H, the second shift cannot go below 0.
    int ox = Params.X - d / 2 - left;
    int oy = Params.Y - d / 2 - top;
    ox = std::max(ox, 0);
    oy = std::max(oy, 0);
    if (ox + d >= W)
        ox = W - d;
    if (oy + d >= H)
        oy = H - d;

    // The padded window; its part inside the slice is copied, the rest repeats the nearest pixel.
    const int P = d + L - 1;
    KeptBuffers *kept = Kept();
    if (kept && kept->Work)
        WorkImage = std::move(kept->Work);
    else
        WorkImage = std::make_unique<TFakeBitmap>();
    WorkImage->SetSize(P, P, pfCustom);
    if (!WorkImage->Data) {
        WorkImage.reset();
        return 3;
    }
    // The padded window starts m pixels before the patch and may leave the slice. With ox = 2 and
    // m = 6, wx is -4, so copying starts at source column 0 and destination column 4.
    const int wx = ox - m, wy = oy - m;
    const int sx0 = std::max(wx, 0), sy0 = std::max(wy, 0);
    const int sx1 = std::min(wx + P, W), sy1 = std::min(wy + P, H);
    ConvertToArray(WorkImage.get(), image, sx0, sy0, sx0 - wx, sy0 - wy, sx1 - sx0, sy1 - sy0);

    // The finder is swapped before the filter is attached: stored finders carry no filter, and one
    // attached earlier would be lost with the old finder.
    if (kept) {
        if (std::unique_ptr<NeuriteFinder> finder = kept->TakeFinder())
            Finder = std::move(finder);
        if (kept->Filter)
            Finder->Filter = std::move(kept->Filter);
    }
    if (!Finder->Filter)
        Finder->Filter = std::make_unique<SteerableFilter>();
    Finder->InitialiseFilters(WorkImage.get(), Sigma, L);
    Finder->ComputeNeuriteness(DarkDendrites);
    Finder->ComputeMaximumMask();
    StrengthMaximum = Finder->StrengthMaximum;
    StrengthMinimum = Finder->StrengthMinimum;
    // Must come after the last filter step and before the two releases below, which would
    // otherwise free the buffers instead of letting them be reused.
    if (kept)
        kept->KeepScratch(WorkImage, Finder->Filter);
    WorkImage.reset();
    Finder->ReleaseFilter();
    // Cells and strength pixels match one to one, so the filtered image must be exactly d wide and
    // high. With d = 128 and L = 13 the window is 140, and 140 - 13 + 1 gives 128 again.
    if (Finder->Strength->Width != d || Finder->Strength->Height != d || !AllocateArray(d, d))
        return 3;
    ResetCells();

    // From here on Params describes the square really covered, in global coordinates, which the
    // containment and overlap tests rely on.
    Params.X = ox + left;
    Params.Y = oy + top;
    Params.Size = d;
    return 0;
}

bool DynamicPatch::AllocateArray(int X, int Y)
{
    Cells.reset();
    CellWidth = CellHeight = 0;
    // Computed in 64 bits: 46341 x 46341 is 2147488281, above the 0x7FFFFFFF allowed below, so it
    // is refused and ResetCells can multiply in int. A zero or negative side succeeds without an
    // array.
    const long long count = static_cast<long long>(std::max(X, 0)) * std::max(Y, 0);
    if (count > 0) {
        // A recycled array still holds the cells of its former patch, including pointers into it,
        // so it is overwritten with default cells. If none fits, Cells is null and a new array is
        // tried without throwing.
        KeptBuffers *kept = Kept();
        if (kept && (Cells = kept->TakeCells(count)))
            std::fill_n(Cells.get(), count, RouteCell());
        else
            Cells.reset(count <= 0x7FFFFFFF ? new (std::nothrow) RouteCell[static_cast<size_t>(count)]
                                            : nullptr);
        if (!Cells) {
            ShowMessage("Error: RouteFinder::AllocateArray(int X, int Y) - could not allocate array");
            return false;
        }
    }
    CellWidth = std::max(X, 0);
    CellHeight = std::max(Y, 0);
    return true;
}

// A mask is stored in Parent, so this removes masks too and must run before MaskOverlap. Each cell
// keeps a raw pointer to its patch, so the patch must stay at the same address.
void DynamicPatch::ResetCells()
{
    const int n = CellWidth * CellHeight;
    for (int i = 0; i < n; ++i) {
        Cells[i].Parent = nullptr;
        Cells[i].Cost = 1e20f;
        Cells[i].Patch = this;
        Cells[i].Key = 1e20f;
    }
}

// The plane distance must be strictly below half: a patch at Z 10 answers for 10.4 but not 10.5,
// which a patch at 11 refuses as well. Masked cells count as not covered, leaving the point to
// another patch.
bool DynamicPatch::Contains(int X, int Y, float Z) const
{
    if (!(std::fabs(Z - Params.Z) < 0.5f))
        return false;
    const RouteCell *cell = CellInSquare(X, Y);
    return cell && !IsMasked(cell);
}

bool DynamicPatch::Touches(const DynamicPatch *Other) const
{
    if (!Other || !Cells || !Other->Cells || !(std::fabs(Params.Z - Other->Params.Z) < 0.5f))
        return false;
    // A patch at X 0 of size 128 covers 0 to 127; one starting at 128 still touches it, one at 129
    // does not. Contact at a corner alone is enough.
    const PatchParams &o = Other->Params;
    // Pixel ranges [x, x + size - 1] overlap or are directly adjacent, in both axes.
    return Params.X <= o.X + o.Size && o.X <= Params.X + Params.Size && Params.Y <= o.Y + o.Size &&
           o.Y <= Params.Y + Params.Size;
}

// Gives the shared area to Older by marking this patch's cells there. If this patch starts at X
// 100 and Older covers 0 to 127, local columns 0 to 27 are masked. Z is not compared, so the
// caller must choose patches of the same plane.
void DynamicPatch::MaskOverlap(const DynamicPatch *Older)
{
    if (!Older || !Cells)
        return;
    const PatchParams &o = Older->Params;
    const int r0 = std::max(o.Y - Params.Y, 0), r1 = std::min(o.Y + o.Size - Params.Y, CellHeight);
    const int c0 = std::max(o.X - Params.X, 0), c1 = std::min(o.X + o.Size - Params.X, CellWidth);
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            Cells[r * CellWidth + c].Parent = MaskedParent;
}

bool DynamicPatch::RequeueOverlap(DynamicPatch *Newer, RouteFinder *Finder)
{
    if (!Newer || !Cells)
        return false;
    // Accepts patches about one plane apart, with some slack for fractional Z: planes 10 and 11
    // pass, 10 and 12 do not. Patches of the same plane are the concern of RequeueEdge, and direct
    // chain neighbours of Newer are left out.
    const float dz = std::fabs(Params.Z - Newer->Params.Z);
    if (!(dz >= 0.1f && dz <= 1.1f) || this == Newer->Below || this == Newer->Above)
        return false;
    const PatchParams &n = Newer->Params;
    const int c0 = std::max(n.X - Params.X, 0), c1 = std::min(n.X + n.Size - Params.X, Params.Size);
    const int r0 = std::max(n.Y - Params.Y, 0), r1 = std::min(n.Y + n.Size - Params.Y, Params.Size);
    if (c0 == c1 && r0 == r1)
        return false;
    // Ranges that come out inverted (no common pixel) offer nothing.
    OfferReached(this, Finder, c0, c1, r0, r1);
    return true;
}

// Offers the reached border cells of this patch that lie along Newer in the same plane, so the
// search can continue across the seam.
bool DynamicPatch::RequeueEdge(DynamicPatch *Newer, RouteFinder *Finder)
{
    if (!Touches(Newer))
        return false;
    const PatchParams &n = Newer->Params;
    const int size = Params.Size;
    // Local ranges along Newer, with exclusive ends. For this patch at (0, 0) and Newer at (128,
    // 0), both of size 128, c0 and c1 are 128 and the rows run from 0 to 128: only column 127 is
    // offered, as the top and bottom strips are empty.
    const int c0 = std::max(n.X - Params.X, 0);
    const int c1 = n.X + n.Size > Params.X + size - 1 ? size : n.X + n.Size - Params.X + 1;
    const int r0 = std::max(n.Y - Params.Y, 0);
    const int r1 = n.Y + n.Size > Params.Y + size - 1 ? size : n.Y + n.Size - Params.Y + 1;
    if (c0 == 0)
        OfferReached(this, Finder, 0, 1, r0, r1);
    if (c1 == size)
        OfferReached(this, Finder, size - 1, size, r0, r1);
    if (r0 == 0)
        OfferReached(this, Finder, c0, c1, 0, 1);
    if (r1 == size)
        OfferReached(this, Finder, c0, c1, size - 1, size);
    return true;
}

void DynamicPatch::GetRoutedImage(TFakeBitmap *Image) const
{
    if (!PrepareDisplay(Image, Params.Size) || !Cells)
        return;
    const int w = std::min(CellWidth, Image->Width), h = std::min(CellHeight, Image->Height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RouteCell &cell = Cells[y * CellWidth + x];
            if (!IsReached(&cell))
                continue;
            // Unreached cells stay 0, and costs that are not negative give shades 1 to 254,
            // repeating about every 7.9 units of cost. A cost of 10 gives 320, then 66 after the
            // remainder, and is drawn as 67. The remainder is taken in double because a large cost
            // would not fit an int.
            const double scaled = std::trunc(static_cast<double>(cell.Cost * 32.0f));
            const double shade = std::isfinite(scaled) ? std::fmod(scaled, 254.0) : 0.0;
            Image->Row(y)[x * Image->BytesPerPixel] = static_cast<unsigned char>(static_cast<int>(shade) + 1);
        }
}

void DynamicPatch::GetNeuritenessImage(TFakeBitmap *Image) const
{
    if (!PrepareDisplay(Image, Params.Size))
        return;
    const TFakeBitmap *strength = Finder->Strength.get();
    // The 32-bit strengths are copied raw into the pixels and then turned into colours in place,
    // which only works when a display pixel also has 4 bytes.
    if (Image->BytesPerPixel == 4 && strength->Data) {
        const int w = std::min(strength->Width, Image->Width), h = std::min(strength->Height, Image->Height);
        for (int y = 0; y < h; ++y)
            std::memcpy(Image->Row(y), strength->Row(y), static_cast<size_t>(w) * 4);
    }
    ConvertInt32ToRGB(Image);
}

void DynamicPatch::GetMidlineImage(TFakeBitmap *Image) const
{
    if (!Image)
        return;
    Image->SetSize(Params.Size, Params.Size, Image->Format);
    const TFakeBitmap *mask = Finder->MaximumMask.get();
    if (!mask || !Image->Data)
        return;
    std::memset(Image->Data, 0, static_cast<size_t>(Image->RowBytes) * Image->Height);
    const int w = std::min(mask->Width, Image->Width), h = std::min(mask->Height, Image->Height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask->Row(y)[x] == 255)
                Image->Row(y)[x * Image->BytesPerPixel] = 255;
}

PatchworkStack::PatchworkStack(MultiStack *aStack) : Stack(aStack) {}

PatchworkStack::~PatchworkStack() = default;

void PatchworkStack::Clear()
{
    // Every patch and cell pointer handed out before becomes invalid. The buffers of the patches
    // go to the calling thread's store.
    Patches.clear();
}

// The stack owns the patch, and the returned pointer lasts until Clear or the stack's destruction.
// Overlaps with older patches are neither masked nor requeued here; that is left to the caller.
DynamicPatch *PatchworkStack::AddPatch(int X, int Y, int Z, int Size, int Spare, DynamicPatch *Previous)
{
    if (!Stack) {
        ShowMessage("Error: Stack Parent of PatchworkStack was not defined");
        return nullptr;
    }
    auto patch = std::make_unique<DynamicPatch>();
    patch->Owner = Owner;
    // A patch that could not be generated covers nothing: it is neither chained nor kept.
    if (patch->Generate(Stack, MakePatchParams(X, Y, Z, Size, Spare), Sigma, DarkDendrites) != 0)
        return nullptr;
    // Previous becomes the lower neighbour, and the link is set on both sides. Growing the list
    // moves only the owning pointers, so these addresses hold.
    patch->Below = Previous;
    if (Previous)
        Previous->Above = patch.get();
    Patches.push_back(std::move(patch));
    return Patches.back().get();
}

DynamicPatch *PatchworkStack::PatchAt(int X, int Y, float Z) const
{
    // Patches are tried in the order they were added, so the oldest one with an unmasked cell at
    // the point wins.
    for (const auto &patch : Patches)
        if (patch->Contains(X, Y, Z))
            return patch.get();
    return nullptr;
}

RouteCell *PatchworkStack::CellAt(int X, int Y, int Z) const
{
    return GetCell(X, Y, static_cast<float>(Z));
}

RouteCell *PatchworkStack::GetCell(int X, int Y, float Z) const
{
    // PatchAt has already found an unmasked cell here, so null comes back only when no patch
    // covers the point.
    DynamicPatch *patch = PatchAt(X, Y, Z);
    return patch ? patch->CellInSquare(X, Y) : nullptr;
}

void PatchworkStack::AddPatchOutlines(OverlayHandler *Handler) const
{
    if (!Handler)
        return;
    for (const auto &patch : Patches) {
        const PatchParams &p = patch->Params;
        Handler->AddRect(static_cast<float>(p.X), static_cast<float>(p.Y),
                         static_cast<float>(p.X + p.Size + 1), static_cast<float>(p.Y + p.Size + 1),
                         patch->Expanded ? 0x0088FF : 0x0000FF);
    }
}

long long PatchworkStack::TotalCells() const
{
    // Summed in 64 bits, since a single patch may hold nearly as many cells as an int can count.
    // Masked cells are included.
    long long total = 0;
    for (const auto &patch : Patches)
        total += static_cast<long long>(patch->CellWidth) * patch->CellHeight;
    return total;
}
