#pragma once
// The semi-automatic tracing engine: image patches around the trace (a column over neighbouring
// planes at the start and wherever the cursor leaves the patchwork), the least-cost route search
// over their cells, the conversion of the route into tree nodes and their post-processing, the
// autotrace text file that records a trace for replay, and two timing tests of patch making.
//
// One worker thread runs Expand and ExtendPatchwork while the GUI thread reads the patches and
// routes. The engine takes no lock itself: the caller holds StateLock() around each worker batch
// and around every read from another thread.
#include "core/tracing/Postprocesslib.h"
#include "platform/Strings.h"

#include <memory>
#include <mutex>
#include <vector>

class DynamicPatch;
class MultiStack;
class PatchworkStack;
class RouteFinder;
class TreeHandler;
class TreeOverlay;
struct RouteCell;

class PatchworkRouter
{
public:
    explicit PatchworkRouter(MultiStack *aStack);
    ~PatchworkRouter();
    PatchworkRouter(const PatchworkRouter &) = delete;
    PatchworkRouter &operator=(const PatchworkRouter &) = delete;

    void SetStack(MultiStack *aStack);
    void Reset();
    DynamicPatch *AddPatch(int X, int Y, int Z, int Size, DynamicPatch *Previous);
    void AddPatchColumn(int X, int Y, int Z);
    bool InitialiseRouting(int X, int Y, int Z);
    int Expand(int Count);
    DynamicPatch *ExtendPatchwork(int X, int Y, float Z);
    RouteCell *GetCell(int X, int Y, float Z);
    TreeOverlay *RouteToTree(int X, int Y, int Z, TreeHandler *Tree, int Type);
    void SetNodeSpacing(int Spacing);

    // Post-processing of the nodes of the last conversion, one version per step.
    void BeginPostProcessing();
    bool ApplyZReestimation();
    bool ApplyRadiusEstimation();
    bool ApplyMedianRadiusFilter();
    void ReestimateZ();

    void NormaliseMaximum();
    // The autotrace file. SaveToFile answers false (with a message) when it cannot be written;
    // LoadFromFile answers true when the saved target was reached.
    bool SaveToFile(AnsiString FileName);
    bool LoadFromFile(AnsiString FileName, bool LoadSigma, bool LoadThreshold);
    // LoadFromFile on lines already read (FileName only names them in messages).
    bool LoadFromLines(const std::vector<AnsiString> &Lines, bool LoadSigma, bool LoadThreshold);

    void ProcessingTest(int X, int Y, int Z);
    void NonThreadedProcessingTest();
    void ThreadedProcessingTest();

    // Held by the tracing worker around each batch and by other threads while they read the
    // patches, cells, queue or routes.
    std::mutex &StateLock() { return Lock; }

    int PatchSize = 128;
    int ZHalfRange = 5;
    MultiStack *Stack; // not owned
    int StartX = 0, StartY = 0, StartZ = 0;
    PostProcessingArray PostProcessing;
    int NodeSpacing = 10;
    int StrengthMaximum = 1;
    int StrengthMinimum = 1000000;
    int TargetX = 0, TargetY = 0, TargetZ = 0;
    std::unique_ptr<PatchworkStack> Patchwork;
    std::unique_ptr<RouteFinder> Finder;

private:
    // Patches over planes Z - ZHalfRange .. Z + ZHalfRange where a stack covers (X, Y), each
    // chained onto the one of the plane below; answers those made.
    std::vector<DynamicPatch *> MakeColumn(int X, int Y, int Z);

    // Squares (with their plane) where a new column did not cover the point it was made for:
    // asking there again would only pile up patches.
    struct FailedExtension {
        int X, Y, Size, Z;
    };
    std::vector<FailedExtension> FailedExtensions;
    std::mutex Lock;
};

// Bounds of the values an autotrace file may hold.
inline constexpr int AutotraceMaxCoordinate = 100000000;
inline constexpr int AutotraceMaxPatchSize = 65536;
