#pragma once
// The patchwork the route search runs on: square patches cut from single slices, each filtered
// once and carrying one route cell per pixel. Patches of one plane may overlap; the older patch
// keeps the overlap and the newer one's cells there are masked.
#include "core/images/Fakebitmaplib.h"
#include "core/tracing/Steerablelib.h"

#include <cstdint>
#include <memory>
#include <vector>

class MultiStack;
class OverlayHandler;
class PatchworkRouter;
class RouteFinder;
class DynamicPatch;

struct PatchParams {
    int X = 0; // requested centre before generation, global top-left corner afterwards
    int Y = 0;
    int Size = 0;
    float Z = 0.0f;
    int Spare = 0; // carried, never interpreted
};

PatchParams MakePatchParams(int X, int Y, int Z, int Size, int Spare);

// One cell per patch pixel; its position follows from its index in the patch's array.
struct RouteCell {
    RouteCell *Parent = nullptr; // none = unreached; MaskedParent = lives in an older patch
    float Cost = 1e20f;
    DynamicPatch *Patch = nullptr;
    float Key = 1e20f; // key of the last push into the search queue
};

// The parent value of a cell masked by an older patch of the same plane (never dereferenced).
inline RouteCell MaskedCellMarker;
inline RouteCell *const MaskedParent = &MaskedCellMarker;

inline bool IsMasked(const RouteCell *Cell)
{
    return Cell->Parent == MaskedParent;
}
// Reached from the start by the search (the start cell itself has no parent).
inline bool IsReached(const RouteCell *Cell)
{
    return Cell->Parent && Cell->Parent != MaskedParent;
}

class DynamicPatch
{
public:
    DynamicPatch();
    ~DynamicPatch();
    DynamicPatch(const DynamicPatch &) = delete;
    DynamicPatch &operator=(const DynamicPatch &) = delete;

    // 0 done, 1 no stack at the point, 2 no usable slice at the point. A failed patch has no cells.
    int Generate(MultiStack *Stack, PatchParams aParams, float Sigma, bool DarkDendrites);
    bool AllocateArray(int X, int Y);
    void ResetCells();
    bool Contains(int X, int Y, float Z) const;
    bool Touches(const DynamicPatch *Other) const;
    void MaskOverlap(const DynamicPatch *Older);
    bool RequeueEdge(DynamicPatch *Newer, RouteFinder *Finder);
    bool RequeueOverlap(DynamicPatch *Newer, RouteFinder *Finder);

    void GetRoutedImage(TFakeBitmap *Image) const;
    void GetNeuritenessImage(TFakeBitmap *Image) const;
    void GetMidlineImage(TFakeBitmap *Image) const;

    // The cell at global (X, Y) when it lies inside this patch's square (masked or not), else null.
    RouteCell *CellInSquare(int X, int Y) const
    {
        const int lx = X - Params.X, ly = Y - Params.Y;
        if (!Cells || lx < 0 || ly < 0 || lx >= CellWidth || ly >= CellHeight)
            return nullptr;
        return &Cells[ly * CellWidth + lx];
    }
    int IndexOf(const RouteCell *Cell) const { return static_cast<int>(Cell - Cells.get()); }
    // Filter results at a cell of this patch (the route search's inner loop reads them).
    int StrengthOf(const RouteCell *Cell) const
    {
        return reinterpret_cast<const std::int32_t *>(Finder->Strength->Data)[IndexOf(Cell)];
    }
    void DirectionOf(const RouteCell *Cell, float &DX, float &DY) const
    {
        const auto *direction =
            reinterpret_cast<const std::int16_t *>(Finder->Direction->Data) + 2 * IndexOf(Cell);
        DX = direction[0];
        DY = direction[1];
    }
    bool OnMidline(const RouteCell *Cell) const
    {
        const TFakeBitmap *mask = Finder->MaximumMask.get();
        return mask && mask->Data && mask->Data[IndexOf(Cell)] != 0;
    }

    std::unique_ptr<TFakeBitmap> WorkImage; // only during Generate
    std::unique_ptr<RouteCell[]> Cells;
    int CellWidth = 0;
    int CellHeight = 0;
    PatchParams Params;
    DynamicPatch *Below = nullptr;
    DynamicPatch *Above = nullptr;
    PatchworkRouter *Owner = nullptr;
    std::unique_ptr<NeuriteFinder> Finder;
    bool Expanded = false;
    int StrengthMaximum = 0;
    int StrengthMinimum = 0;
};

class PatchworkStack
{
public:
    explicit PatchworkStack(MultiStack *Stack);
    ~PatchworkStack();
    PatchworkStack(const PatchworkStack &) = delete;
    PatchworkStack &operator=(const PatchworkStack &) = delete;

    void Clear();
    // The new patch, chained onto Previous; null (nothing appended) when it could not be generated.
    DynamicPatch *AddPatch(int X, int Y, int Z, int Size, int Spare, DynamicPatch *Previous);
    DynamicPatch *PatchAt(int X, int Y, float Z) const;
    RouteCell *CellAt(int X, int Y, int Z) const;
    // The cell at the point in the first patch that contains it (Z need not be whole), else null.
    RouteCell *GetCell(int X, int Y, float Z) const;
    void AddPatchOutlines(OverlayHandler *Handler) const;

    int Count() const { return static_cast<int>(Patches.size()); }
    DynamicPatch *Patch(int Index) const { return Patches[Index].get(); }
    // Number of cells over all patches (an upper bound for any route's length).
    long long TotalCells() const;

    MultiStack *Stack;
    std::vector<std::unique_ptr<DynamicPatch>> Patches; // oldest first
    bool DarkDendrites = true;
    PatchworkRouter *Owner = nullptr;
    float Sigma = 2.0f;
};

// Copies an XSize x YSize window at (SX, SY) of an 8-bit or 32-bit Source into the integer-array
// Dest at (DX, DY) as grey value x 256, repeating the window's edge pixels over the rest of Dest.
bool ConvertToArray(TFakeBitmap *Dest, TFakeBitmap *Source, int SX, int SY, int DX, int DY, int XSize,
                    int YSize);
