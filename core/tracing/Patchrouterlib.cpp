/*
 * Traces a path through an image stack: patches are laid around a start point, a search expands
 * over their cells, and the finished route becomes nodes of a tree. InitialiseRouting makes the
 * first column of patches and seeds the search, Expand advances it, and RouteToTree writes the
 * route out and records its nodes for the post-processing passes. The finder's queue points into
 * the patches' cells, so the two are emptied together. A saved trace holds only settings, end
 * points and patch positions; loading makes the patches anew and runs the search again.
 */
#include "core/tracing/Patchrouterlib.h"

#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/StringList.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace
{
// Largest trace file read: a few short lines per patch, so 16 MB hold some 300,000 patches.
constexpr std::int64_t MaxRouterFileBytes = std::int64_t(16) << 20;
const char *const LoadName = "void __fastcall PatchworkRouter::LoadFromFile(AnsiString FileName)";

// Whole number of a coordinate; false when it is no finite number within the int range.
bool WholeNumber(float v, int &out)
{
    // 2147483520 is the largest float below 2^31; the next one up would overflow the cast. NaN
    // fails both comparisons, so the negated test turns it away too. The cast drops the fraction:
    // 12.7 gives 12, -12.7 gives -12.
    if (!(v > -2147483648.0f && v < 2147483520.0f))
        return false;
    out = static_cast<int>(v);
    return true;
}

std::uint64_t Since(std::uint64_t start)
{
    return platform::GetTickCount() - start;
}

// A line of the autotrace file that is not a number of the kind expected.
struct LineError {
    // Counted from 1, as the message shows it to the user, while the list of lines is indexed from
    // 0.
    int Line;
    std::string Message;
};
} // namespace

// Patchwork and finder are made once here; Reset empties them instead of replacing them, so the
// links set between them stay valid.
PatchworkRouter::PatchworkRouter(MultiStack *aStack)
    : Stack(aStack), Patchwork(std::make_unique<PatchworkStack>(aStack)),
      Finder(std::make_unique<RouteFinder>())
{
    Patchwork->Owner = this;
    Finder->Patchwork = Patchwork.get();
}

PatchworkRouter::~PatchworkRouter()
{
    // The queue holds cells of the patches: empty it before the patches go.
    Finder->Reset();
}

// The router checks positions against its own pointer and the patchwork holds another, so both
// must change together. Patches already made are left as they are.
void PatchworkRouter::SetStack(MultiStack *aStack)
{
    Stack = aStack;
    Patchwork->Stack = aStack;
}

void PatchworkRouter::Reset()
{
    // The patches go first, then the queue that still points at their cells (it only forgets them).
    Patchwork->Clear();
    Finder->Reset();
    // The two extremes start at opposite ends so that the first patch can set both: strengths of 5
    // to 80 move them to 80 and 5. The maximum does not fall below 1.
    StrengthMaximum = 1;
    StrengthMinimum = 1000000;
    // Points that failed for the old patches may be tried again in a new trace.
    FailedExtensions.clear();
}

// X and Y are the middle of the patch, whereas its Params hold the corner. Answers null, with the
// strength range unchanged, when no stack covers the point or the patchwork makes no patch.
DynamicPatch *PatchworkRouter::AddPatch(int X, int Y, int Z, int Size, DynamicPatch *Previous)
{
    if (!Stack || !Stack->GetStackAt(X, Y, static_cast<float>(Z)))
        return nullptr;
    DynamicPatch *patch = Patchwork->AddPatch(X, Y, Z, Size, 0, Previous);
    if (!patch)
        return nullptr;
    // The new patch first widens the range of the whole trace, then takes it over: with 10 to 50
    // so far, a patch of 20 to 30 is given 10 to 50, and one of 5 to 80 makes it 5 to 80. Older
    // patches are not brought up to date here; AddPatchColumn and NormaliseMaximum level the
    // maximum.
    StrengthMaximum = std::max(StrengthMaximum, patch->StrengthMaximum);
    StrengthMinimum = std::min(StrengthMinimum, patch->StrengthMinimum);
    patch->StrengthMaximum = StrengthMaximum;
    patch->StrengthMinimum = StrengthMinimum;
    // The older patches keep what they share with the new one; cells the search reached beside or
    // under it are handed back so the search flows into it.
    const int count = Patchwork->Count();
    // The last entry is the new patch itself, so the loop stops before it.
    for (int i = 0; i + 1 < count; ++i) {
        DynamicPatch *older = Patchwork->Patch(i);
        if (older->Touches(patch))
            patch->MaskOverlap(older);
        if (!older->RequeueOverlap(patch, Finder.get()))
            older->RequeueEdge(patch, Finder.get());
    }
    return patch;
}

// Makes one patch per plane, from ZHalfRange below Z to ZHalfRange above it, handing each the
// patch of the plane before as its Previous. Planes that give no patch are missing from the
// answer, which may be empty.
std::vector<DynamicPatch *> PatchworkRouter::MakeColumn(int X, int Y, int Z)
{
    std::vector<DynamicPatch *> added;
    DynamicPatch *previous = nullptr;
    // Counted in 64 bits, since Z plus or minus ZHalfRange can leave the int range near its ends.
    for (long long z = static_cast<long long>(Z) - ZHalfRange; z <= static_cast<long long>(Z) + ZHalfRange;
         ++z) {
        if (z < INT32_MIN || z > INT32_MAX)
            continue;
        // A plane without a patch breaks the chain: chained patches are neighbouring planes.
        previous = Stack && Stack->GetStackAt(X, Y, static_cast<float>(z))
                       ? AddPatch(X, Y, static_cast<int>(z), PatchSize, previous)
                       : nullptr;
        if (previous)
            added.push_back(previous);
    }
    return added;
}

// A patch gets the maximum known when it was made, so the early ones of a column can lag behind.
// Patches with maxima of 40, 90 and 60 in a fresh trace would hold 40, 90 and 90; this brings them
// all to 90.
void PatchworkRouter::AddPatchColumn(int X, int Y, int Z)
{
    for (DynamicPatch *patch : MakeColumn(X, Y, Z))
        patch->StrengthMaximum = StrengthMaximum;
}

// The patches come first because the finder is then started on the patchwork that holds them.
// False when no plane around the point gives a patch, or when an exception breaks the set-up,
// which also drops the patches made so far.
bool PatchworkRouter::InitialiseRouting(int X, int Y, int Z)
{
    StartX = X;
    StartY = Y;
    StartZ = Z;
    try {
        Reset();
        if (MakeColumn(X, Y, Z).empty())
            return false;
        Finder->InitialiseMap(Patchwork.get(), X, Y, Z);
        return true;
    } catch (const std::exception &) {
        Reset();
        ShowMessage(
            "PatchworkRouter::InitialiseRouting(int X, int Y, int Z) - exception occurred while starting "
            "tracing");
        return false;
    }
}

int PatchworkRouter::Expand(int Count)
{
    return Finder->Expand(Count);
}

// Adds a column at a point that has a slice but no patch yet. Null when nothing was added, which
// includes a depth outside the int range and a point inside a square that failed before on the
// same plane.
DynamicPatch *PatchworkRouter::ExtendPatchwork(int X, int Y, float Z)
{
    if (!Stack || !Stack->HasSliceAt(X, Y, Z) || Patchwork->PatchAt(X, Y, Z))
        return nullptr;
    int plane;
    if (!WholeNumber(Z, plane))
        return nullptr;
    // Each failed square is half-open: X 100 with a PatchSize of 128 gives a corner of 36 and
    // covers 36 to 163. The differences are taken in 64 bits so that distant coordinates cannot
    // overflow.
    for (const FailedExtension &f : FailedExtensions)
        if (f.Z == plane && static_cast<long long>(X) - f.X >= 0 &&
            static_cast<long long>(X) - f.X < f.Size && static_cast<long long>(Y) - f.Y >= 0 &&
            static_cast<long long>(Y) - f.Y < f.Size)
            return nullptr;
    const int before = Patchwork->Count();
    AddPatchColumn(X, Y, plane);
    // A column that does not cover the point (a depth half-way between planes, a slice that would
    // not load) is not tried again around it, or every batch would add another.
    if (!Patchwork->PatchAt(X, Y, Z))
        FailedExtensions.push_back({X - PatchSize / 2, Y - PatchSize / 2, PatchSize, plane});
    // Judged by the count, not by the point: a column that misses the point still answers its last
    // patch, the one on the highest plane that gave any.
    return Patchwork->Count() > before ? Patchwork->Patch(Patchwork->Count() - 1) : nullptr;
}

RouteCell *PatchworkRouter::GetCell(int X, int Y, float Z)
{
    return Patchwork->GetCell(X, Y, Z);
}

TreeOverlay *PatchworkRouter::RouteToTree(int X, int Y, int Z, TreeHandler *Tree, int Type)
{
    TargetX = X;
    TargetY = Y;
    TargetZ = Z;
    // The records of an earlier piece point at nodes that may be gone by now.
    PostProcessing.Allocate(0);
    if (!Tree)
        return nullptr;
    Finder->NodeSpacing = NodeSpacing;
    // The route's nodes are told from older ones by position alone, so this relies on the finder
    // appending them to the end of the tree.
    const int before = Tree->NodeCount();
    TreeOverlay *root = Finder->RouteToTree(X, Y, static_cast<float>(Z), Tree);
    const int added = Tree->NodeCount() - before;
    if (added <= 0)
        return nullptr;
    // A single node makes no path, so it is taken out again and the answer is the same as for no
    // route.
    if (added == 1) {
        Tree->DeleteNode(Tree->Node(before), false);
        return nullptr;
    }
    PostProcessing.Allocate(added);
    // Records run from the newest node back to the first: with 10 nodes before and 4 added, the
    // order is 13, 12, 11, 10.
    for (int i = Tree->NodeCount() - 1; i >= before; --i) {
        Tree->Node(i)->Type = Type;
        PostProcessing.Add(Tree->Node(i));
    }
    return root;
}

void PatchworkRouter::SetNodeSpacing(int Spacing)
{
    NodeSpacing = Spacing;
}

void PatchworkRouter::BeginPostProcessing()
{
    // RouteToTree keeps no piece of fewer than two nodes, so there is nothing to start on below
    // that.
    if (PostProcessing.Count > 1)
        PostProcessing.ResetVersions(0);
}

// The three Apply methods share one pattern: push a new version of the records, let the pass fill
// it, then commit that newest version. When no version can be pushed they answer false before
// computing anything.
bool PatchworkRouter::ApplyZReestimation()
{
    if (!PostProcessing.PushVersion())
        return false;
    ReestimateZ();
    PostProcessing.CommitVersion(PostProcessing.NewestVersion);
    return true;
}

bool PatchworkRouter::ApplyRadiusEstimation()
{
    if (!PostProcessing.PushVersion())
        return false;
    PostProcessing.ExtractStrips(Stack, Patchwork->DarkDendrites);
    PostProcessing.EstimateRadii();
    PostProcessing.CommitVersion(PostProcessing.NewestVersion);
    return true;
}

bool PatchworkRouter::ApplyMedianRadiusFilter()
{
    if (!PostProcessing.PushVersion())
        return false;
    PostProcessing.MedianRadius();
    PostProcessing.CommitVersion(PostProcessing.NewestVersion);
    return true;
}

// Takes each node's position from the current version and writes only its depth into the newest
// one, so ApplyZReestimation must push a version first. The depth becomes that of the slice in
// best focus near the node.
void PatchworkRouter::ReestimateZ()
{
    const int v = PostProcessing.CurrentVersion, n = PostProcessing.NewestVersion;
    // Both numbers index the per-version arrays inside every record, so they must lie within
    // PostProcessingVersions.
    if (v < 0 || n < 0 || v >= PostProcessingVersions || n >= PostProcessingVersions)
        return;
    for (int i = 0; i < PostProcessing.Count; ++i) {
        PostProcessingRecord &r = PostProcessing.Record(i);
        int x, y, z0;
        if (!WholeNumber(r.X[v], x) || !WholeNumber(r.Y[v], y) || !WholeNumber(r.Z[v], z0))
            continue;
        // Stands as the fallback when no stack, slice or focus result is found below: a depth of
        // 12.7 is then stored as 12.
        r.Z[n] = static_cast<float>(z0);
        SerialStack *stack = Stack ? Stack->GetStackAt(x, y, static_cast<float>(z0)) : nullptr;
        if (!stack)
            continue;
        const int index = stack->FindNearestSlice(static_cast<float>(z0));
        StackSlice *slice = index >= 0 ? stack->GetSlice(index) : nullptr;
        if (!slice)
            continue;
        // The focus search starts at the depth of a real slice, as z0 may lie between two.
        const float z = slice->GetGlobalZ();
        StackSlice *best = nullptr;
        // With a parent, the focus search is given the direction from parent to node: a node at
        // (40, 30) with its parent at (30, 30) passes (10, 0). A root has no direction and uses
        // the plain search.
        TreeOverlay *parent = r.Node ? r.Node->Parent : nullptr;
        if (parent)
            best = stack->FindBestFocusAlong(x, y, static_cast<float>(x) - parent->X(),
                                             static_cast<float>(y) - parent->Y(), z, 3, 32);
        else
            best = stack->FindBestFocus(x, y, z, 3, 32);
        if (best)
            r.Z[n] = best->GetGlobalZ();
    }
}

// Gives every patch the highest maximum found among them, at least 1. Loading needs this because
// each patch was made with only the maximum known up to then.
void PatchworkRouter::NormaliseMaximum()
{
    int maximum = 1;
    for (int i = 0; i < Patchwork->Count(); ++i)
        maximum = std::max(maximum, Patchwork->Patch(i)->StrengthMaximum);
    StrengthMaximum = maximum;
    for (int i = 0; i < Patchwork->Count(); ++i)
        Patchwork->Patch(i)->StrengthMaximum = maximum;
}

// Writes one value per line: sigma, threshold, start X, Y, Z, target X, Y, Z, then five lines per
// patch (corner X, corner Y, size, Z, index of the patch below). LoadFromLines reads by line
// position, so the two must change together.
bool PatchworkRouter::SaveToFile(AnsiString FileName)
{
    TStringList lines;
    lines.Add(FloatToStr(Patchwork->Sigma));
    lines.Add(IntToStr(Finder->Threshold));
    for (int v : {StartX, StartY, StartZ, TargetX, TargetY, TargetZ})
        lines.Add(IntToStr(v));
    std::unordered_map<const DynamicPatch *, int> index;
    for (int i = 0; i < Patchwork->Count(); ++i)
        index[Patchwork->Patch(i)] = i;
    for (int i = 0; i < Patchwork->Count(); ++i) {
        const DynamicPatch *patch = Patchwork->Patch(i);
        lines.Add(IntToStr(patch->Params.X));
        lines.Add(IntToStr(patch->Params.Y));
        lines.Add(IntToStr(patch->Params.Size));
        lines.Add(FloatToStr(patch->Params.Z));
        // A pointer means nothing in a file, so the patch below is written as its index in the
        // patchwork, or -1 when there is none or it is not in the list.
        const auto below = patch->Below ? index.find(patch->Below) : index.end();
        lines.Add(IntToStr(below == index.end() ? -1 : below->second));
    }
    try {
        lines.SaveToFile(FileName);
    } catch (const platform::Exception &e) {
        ShowMessage("PatchworkRouter::SaveToFile(AnsiString FileName) - the trace could not be written to " +
                    FileName + ": " + e.Message);
        return false;
    }
    return true;
}

bool PatchworkRouter::LoadFromFile(AnsiString FileName, bool LoadSigma, bool LoadThreshold)
{
    if (!Stack || Stack->IsEmpty()) {
        ShowMessage("Stack not loaded");
        return false;
    }
    // The old trace goes before the file is read, so an unreadable file leaves the router empty;
    // without a stack, the old trace stays.
    Reset();
    TStringList lines;
    try {
        lines.LoadFromFile(FileName, MaxRouterFileBytes, StackMemoryBudget());
    } catch (const platform::Exception &e) {
        ShowMessage(std::string(LoadName) + " - could not read " + FileName + ": " + e.Message);
        return false;
    }
    return LoadFromLines(lines.Lines, LoadSigma, LoadThreshold);
}

// Works in three stages: the header is checked and taken over, the patches are made in file order,
// and the search runs to the saved target. A bad patch line removes the patches made so far, but
// the start and target from the header stay set.
bool PatchworkRouter::LoadFromLines(const std::vector<AnsiString> &Lines, bool LoadSigma, bool LoadThreshold)
{
    if (!Stack || Stack->IsEmpty()) {
        ShowMessage("Stack not loaded");
        return false;
    }
    Reset();
    const int count = static_cast<int>(Lines.size());
    // The header alone takes eight lines; exactly eight pass as a trace without patches.
    if (count <= 7) {
        ShowMessage(
            "There are only " + IntToStr(count) +
            " lines in the specified file.  This is not enough for a valid autotrace save.  So there :P");
        return false;
    }
    auto integer = [&](int line, long long low, long long high) {
        int value;
        try {
            value = StrToInt(Lines[static_cast<size_t>(line - 1)]);
        } catch (const EConvertError &e) {
            throw LineError{line, e.Message};
        }
        if (value < low || value > high)
            throw LineError{line,
                            IntToStr(value) + " lies outside " + IntToStr(low) + " .. " + IntToStr(high)};
        return value;
    };
    const std::uint64_t started = platform::GetTickCount();
    try {
        // The header first, so a bad file changes no setting.
        float sigma = Patchwork->Sigma;
        if (LoadSigma) {
            double value;
            try {
                value = StrToFloat(Lines[0]);
            } catch (const EConvertError &e) {
                throw LineError{1, e.Message};
            }
            // Written as a negated range so that NaN is refused too; 0 is refused and 100
            // accepted.
            if (!(value > 0.0 && value <= 100.0))
                throw LineError{1, "Sigma " + Lines[0] + " lies outside 0 .. 100"};
            sigma = static_cast<float>(value);
        }
        const int threshold = LoadThreshold ? integer(2, INT32_MIN, INT32_MAX) : Finder->Threshold;
        int point[6];
        for (int i = 0; i < 6; ++i)
            point[i] = integer(3 + i, -AutotraceMaxCoordinate, AutotraceMaxCoordinate);
        Patchwork->Sigma = sigma;
        Finder->Threshold = threshold;
        StartX = point[0];
        StartY = point[1];
        StartZ = point[2];
        TargetX = point[3];
        TargetY = point[4];
        TargetZ = point[5];

        // File index -> the patch made for it (none where nothing could be made).
        const int patches = (count - 8) / 5;
        std::vector<DynamicPatch *> made(static_cast<size_t>(patches), nullptr);
        for (int i = 0; i < patches; ++i) {
            const int first = 9 + 5 * i;
            const int x = integer(first, -AutotraceMaxCoordinate, AutotraceMaxCoordinate);
            const int y = integer(first + 1, -AutotraceMaxCoordinate, AutotraceMaxCoordinate);
            const int size = integer(first + 2, 1, AutotraceMaxPatchSize);
            const int z = integer(first + 3, -AutotraceMaxCoordinate, AutotraceMaxCoordinate);
            const int below = integer(first + 4, INT32_MIN, INT32_MAX);
            // A patch can only stand on one made before it, since the link is looked up in made:
            // patch 3 may name 0, 1 or 2, or -1 for none.
            if (below >= i) {
                ShowMessage(std::string(LoadName) + " Error!  ParentIndex too high");
                Reset();
                return false;
            }
            if (below < -1) {
                ShowMessage(std::string(LoadName) + " Error!  ParentIndex " + IntToStr(below) + " of patch " +
                            IntToStr(i) + " is negative");
                Reset();
                return false;
            }
            // Turns the saved corner back into the middle that AddPatch takes: corner 36 with size
            // 128 gives 100. If the patch below could not be made, its null entry starts a new
            // chain here.
            made[static_cast<size_t>(i)] = AddPatch(x + size / 2, y + size / 2, z, size,
                                                    below >= 0 ? made[static_cast<size_t>(below)] : nullptr);
        }
    } catch (const LineError &e) {
        ShowMessage(std::string(LoadName) + " - line " + IntToStr(e.Line) + ": " + e.Message);
        Reset();
        return false;
    }
    NormaliseMaximum();
    ShowMessage(IntToStr(Patchwork->Count()) + " patches successfully processed in " +
                IntToStr(static_cast<long long>(Since(started))) + "ms");

    const std::uint64_t routing = platform::GetTickCount();
    Finder->InitialiseMap(Patchwork.get(), StartX, StartY, StartZ);
    // RouteTo is called again until it reaches the target; an empty queue ends the loop, as
    // nothing is left to expand. The patches are kept in that case, unlike after a bad line.
    while (!Finder->RouteTo(TargetX, TargetY, TargetZ, 30000)) {
        if (Finder->Queue.Empty()) {
            ShowMessage("Error: no nodes remain to be routed: possible error with overlap compensation.  " +
                        IntToStr(Finder->CellsExpanded) + " nodes were expanded in total.");
            return false;
        }
    }
    ShowMessage("Route successfully calculated in " + IntToStr(static_cast<long long>(Since(routing))) +
                "ms.  " + IntToStr(Finder->CellsExpanded) + " nodes were expanded");
    return true;
}

// Generates the same patch 50 times and discards each one; none enters the patchwork, so the
// present trace is not changed.
void PatchworkRouter::ProcessingTest(int X, int Y, int Z)
{
    for (int i = 0; i < 50; ++i) {
        auto patch = std::make_unique<DynamicPatch>();
        patch->Generate(Stack, MakePatchParams(X, Y, Z, 128, 0), 5.0f, true);
    }
}

void PatchworkRouter::NonThreadedProcessingTest()
{
    const std::uint64_t started = platform::GetTickCount();
    // Four runs of 50 patches, the same work as the threaded test, so that the two times can be
    // compared.
    for (int i = 0; i < 4; ++i)
        ProcessingTest(100, 100, 10);
    ShowMessage("Non-threaded image processing took " + IntToStr(static_cast<long long>(Since(started))) +
                "ms");
}

void PatchworkRouter::ThreadedProcessingTest()
{
    struct Block {
        PatchworkRouter *Router;
        int X, Y, Z;
        std::atomic<bool> Done{false};
    };
    // The threads hold references into this array, so both the failed start and the normal end
    // join them before it goes out of scope.
    Block blocks[4];
    std::vector<std::thread> threads;
    const std::uint64_t started = platform::GetTickCount();
    try {
        for (Block &block : blocks) {
            block.Router = this;
            block.X = 100;
            block.Y = 100;
            block.Z = 10;
            threads.emplace_back([&block] {
                try {
                    block.Router->ProcessingTest(block.X, block.Y, block.Z);
                } catch (...) {
                    // A failed run still ends: the poll below must not wait for ever.
                }
                // The release store pairs with the acquire load in the poll, so what the thread
                // wrote is visible once Done is seen.
                block.Done.store(true, std::memory_order_release);
            });
        }
    } catch (const std::system_error &) {
        // Destroying a std::thread that is still joinable ends the program, so those already
        // started are waited for.
        for (std::thread &thread : threads)
            thread.join();
        ShowMessage("Threaded image processing could not start its threads");
        return;
    }
    for (;;) {
        bool all = true;
        for (const Block &block : blocks)
            all = all && block.Done.load(std::memory_order_acquire);
        if (all)
            break;
        // Sleeps between looks: a spinning poll would take a core from the four it waits for.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Done is set just before a thread ends; the join is still needed before the thread objects
    // are destroyed.
    for (std::thread &thread : threads)
        thread.join();
    ShowMessage("Threaded image processing took " + IntToStr(static_cast<long long>(Since(started))) + "ms");
}
