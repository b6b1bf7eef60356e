/*
 * Measures the radius of traced nodes from image strips and keeps successive versions of each
 * node's position and radius. A record copies its node into version 0, cuts a strip at one
 * version's position and writes the estimated radius into the version after it. The array runs
 * this over a piece of nodes with one shared pair of version numbers: steps read the current
 * version and write the newest, so PushVersion has to come before them. Through the array,
 * positions and radii reach the nodes only in CommitVersion. The tree's own command uses a lone
 * record per node, with versions 0 and 1, and writes its result straight to the node.
 */
#include "core/tracing/Postprocesslib.h"

#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tree/Treehandlerlib.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
bool ValidVersion(int Version)
{
    return Version >= 0 && Version < PostProcessingVersions;
}

// Whole pixel of a coordinate; false when it is no finite number within the int range.
bool WholePixel(float v, int &out)
{
    // Written as a negated range test so that NaN fails too. The upper bound is the largest float
    // below 2^31, so the cast that follows cannot overflow.
    if (!(v > -2147483648.0f && v < 2147483520.0f))
        return false;
    // The cast cuts towards zero: 12.9 gives 12 and -0.5 gives 0.
    out = static_cast<int>(v);
    return true;
}

// The strip's width across the segment, in pixels.
constexpr float StripWidth = 50.0f;
} // namespace

PostProcessingRecord::PostProcessingRecord()
{
    // Allocate creates records before Add gives them a node, so until then each version holds -1
    // rather than an undefined value.
    std::fill(std::begin(X), std::end(X), -1.0f);
    std::fill(std::begin(Y), std::end(Y), -1.0f);
    std::fill(std::begin(Z), std::end(Z), -1.0f);
    std::fill(std::begin(Radius), std::end(Radius), -1.0f);
}

PostProcessingRecord::~PostProcessingRecord() = default;
// The strip is held by a unique_ptr, so a record can be moved but not copied; the vector in
// PostProcessingArray needs the move.
PostProcessingRecord::PostProcessingRecord(PostProcessingRecord &&) noexcept = default;
PostProcessingRecord &PostProcessingRecord::operator=(PostProcessingRecord &&) noexcept = default;

void PostProcessingRecord::Assign(TreeOverlay *aNode)
{
    Node = aNode;
    std::fill(std::begin(X), std::end(X), -1.0f);
    std::fill(std::begin(Y), std::end(Y), -1.0f);
    std::fill(std::begin(Z), std::end(Z), -1.0f);
    std::fill(std::begin(Radius), std::end(Radius), -1.0f);
    // A null node is accepted and leaves version 0 at -1; later steps test Node before using it.
    if (Node) {
        X[0] = Node->X();
        Y[0] = Node->Y();
        Z[0] = Node->Z();
        Radius[0] = Node->Radius();
    }
    Strip = std::make_unique<TNormalisedSeg>();
    Angle = 0.0f;
}

// A strip without rows counts as none, because EstimateRadius reads the middle row without a
// further check.
bool PostProcessingRecord::HasStrip() const
{
    return Strip && Strip->Rotated && Strip->Rotated->Data && Strip->Rotated->Width > 0 &&
           Strip->Rotated->Height > 0;
}

void PostProcessingRecord::ExtractStrip(MultiStack *Stack, int Version, bool DarkDendrites)
{
    // Each extraction replaces the strip; one that fails leaves none rather than an old one.
    if (Strip)
        Strip->FreeImages();
    if (!Node || !Node->Parent || !ValidVersion(Version))
        return;
    // Direction and length come from the node's and its parent's present positions, while the
    // place of the cut comes from version Version. The two can differ until that version is
    // committed.
    const float dx = Node->X() - Node->Parent->X(), dy = Node->Y() - Node->Parent->Y();
    if (dx == 0.0f && dy == 0.0f) {
        Angle = 0.0f;
        return;
    }
    // The angle runs from the parent to the node: a parent at (10, 10) and a node at (10, 30) give
    // a quarter turn, pi/2.
    Angle = std::atan2(dy, dx);
    // Extract below reads SegmentLength, so it is refreshed first.
    Node->UpdateLength();
    int x, y;
    if (!Stack || !WholePixel(X[Version], x) || !WholePixel(Y[Version], y))
        return;
    StackSlice *slice = Stack->GetSliceAt(x, y, Z[Version]);
    // The hold is taken before the image is loaded and lasts to the end of the method, so it spans
    // every use of the image.
    const SliceHold hold(slice);
    if (!slice || !slice->LoadImage())
        return;
    // Extract works in the slice image's own pixels, so the slice's global origin is subtracted: X
    // 1200 in a slice starting at 1000 becomes 200.
    TFakeBitmap *image = slice->GetImage();
    int sx, sy;
    if (!image || !WholePixel(X[Version] - slice->GetGlobalX(), sx) ||
        !WholePixel(Y[Version] - slice->GetGlobalY(), sy))
        return;
    if (!Strip)
        Strip = std::make_unique<TNormalisedSeg>();
    if (!Strip->Extract(image, sx, sy, Node->SegmentLength, Angle, StripWidth))
        return;
    // EstimateRadius searches only for a dark band, so a light neurite has to be turned dark here.
    if (!DarkDendrites)
        Strip->Rotated->Invert();
}

// Reduces the strip to one mean brightness per row, finds the dark band's lowest row and takes
// half the number of rows counted around it as the radius.
bool PostProcessingRecord::EstimateRadius(int Version)
{
    // The result goes to the next version, so the last one, 15, is refused as a source.
    if (!ValidVersion(Version) || !ValidVersion(Version + 1))
        return false;
    if (!HasStrip()) {
        Radius[Version + 1] = Radius[Version];
        return false;
    }
    TFakeBitmap *strip = Strip->Rotated.get();
    const int rows = strip->Height;
    std::vector<float> mean(static_cast<size_t>(rows));
    float M = 0.0f;
    for (int r = 0; r < rows; ++r) {
        mean[r] = strip->AverageScanLum(r);
        M = std::max(M, mean[r]);
    }
    // Down the slope from the middle row to the dark band's bottom.
    int g = rows / 2;
    // Each step goes to a strictly darker neighbour, so the walk must end, at a local minimum or
    // on level ground. It does not cross a rise to reach a darker band further off. When both
    // neighbours are darker, the lower row index wins.
    for (;;) {
        if (g - 1 >= 0 && mean[g - 1] < mean[g])
            --g;
        else if (g + 1 < rows && mean[g + 1] < mean[g])
            ++g;
        else
            break;
    }
    const float L = mean[g];
    // The band's edge lies a tenth of the way up from the darkest row to the brightest. Row means
    // 200, 108, 100, 105, 200 give L 100, M 200 and t 110. Row g is counted in both directions, so
    // a and b are 2 each and the radius is 2.
    const float t = L + (M - L) * 0.1f;
    int a = 0, b = 0;
    for (int r = g; r >= 0 && mean[r] < t; --r)
        ++a;
    for (int r = g; r < rows && mean[r] < t; ++r)
        ++b;
    // A strip without a profile (flat, as along faint background) measures nothing: a radius of 0
    // is never a measurement, so the node keeps its radius as it does without a strip.
    if (a + b == 0) {
        Radius[Version + 1] = Radius[Version];
        return false;
    }
    Radius[Version + 1] = static_cast<float>(a + b) * 0.5f;
    return true;
}

PostProcessingArray::PostProcessingArray() = default;

PostProcessingArray::~PostProcessingArray() = default;

void PostProcessingArray::Allocate(int aCount)
{
    // Clearing before the resize makes every record a fresh one, with no node, strip or version
    // left from the previous piece.
    Records.clear();
    Capacity = std::max(aCount, 0);
    Records.resize(static_cast<size_t>(Capacity));
    Count = 0;
    CurrentVersion = -1;
    NewestVersion = 0;
}

bool PostProcessingArray::Add(TreeOverlay *Node)
{
    if (Count >= Capacity)
        return false;
    Records[static_cast<size_t>(Count++)].Assign(Node);
    return true;
}

void PostProcessingArray::ResetVersions(int Version)
{
    if (!ValidVersion(Version))
        return;
    // With Version 0 the current version becomes -1, which neither strip extraction nor radius
    // estimation accepts. A following PushVersion makes the pair 0 and 1.
    CurrentVersion = Version - 1;
    NewestVersion = Version;
}

bool PostProcessingArray::PushVersion()
{
    if (NewestVersion + 1 >= PostProcessingVersions || NewestVersion < 0)
        return false;
    CurrentVersion = NewestVersion;
    ++NewestVersion;
    const int v = CurrentVersion, n = NewestVersion;
    // Copying all four values lets a step that changes only the radius leave a complete newest
    // version, ready to be committed.
    for (int i = 0; i < Count; ++i) {
        PostProcessingRecord &r = Records[static_cast<size_t>(i)];
        r.X[n] = r.X[v];
        r.Y[n] = r.Y[v];
        r.Z[n] = r.Z[v];
        r.Radius[n] = r.Radius[v];
    }
    return true;
}

// The version must have been filled by Assign or PushVersion, since an unfilled one would write -1
// into the nodes.
void PostProcessingArray::CommitVersion(int Version)
{
    if (!ValidVersion(Version))
        return;
    for (int i = 0; i < Count; ++i) {
        PostProcessingRecord &r = Records[static_cast<size_t>(i)];
        if (!r.Node)
            continue;
        r.Node->X() = r.X[Version];
        r.Node->Y() = r.Y[Version];
        r.Node->Z() = r.Z[Version];
        r.Node->Radius() = r.Radius[Version];
    }
}

// Has to run before EstimateRadii and with the same current version, as the radii are read from
// the strips cut here.
void PostProcessingArray::ExtractStrips(MultiStack *Stack, bool DarkDendrites)
{
    for (int i = 0; i < Count; ++i)
        Records[static_cast<size_t>(i)].ExtractStrip(Stack, CurrentVersion, DarkDendrites);
}

void PostProcessingArray::EstimateRadii()
{
    // Radii go to the version after the current one, which is the newest. Record 1 is therefore up
    // to date when the root copies from it below.
    for (int i = 0; i < Count; ++i)
        Records[static_cast<size_t>(i)].EstimateRadius(CurrentVersion);
    // The piece's root has no segment of its own to measure: it takes its neighbour's radius.
    if (Count >= 2 && Records[0].Node && !Records[0].Node->Parent && ValidVersion(NewestVersion))
        Records[0].Radius[NewestVersion] = Records[1].Radius[NewestVersion];
}

void PostProcessingArray::MedianRadius()
{
    if (!ValidVersion(CurrentVersion) || !ValidVersion(NewestVersion))
        return;
    // Reading one version and writing the other keeps an already filtered radius out of its
    // neighbour's median. Radii 2, 9, 3 turn the middle 9 into 3. The first and last records have
    // only one neighbour and keep the newest radius they hold.
    const int v = CurrentVersion, n = NewestVersion;
    for (int i = 1; i + 1 < Count; ++i) {
        float r[3] = {Records[static_cast<size_t>(i - 1)].Radius[v],
                      Records[static_cast<size_t>(i)].Radius[v],
                      Records[static_cast<size_t>(i + 1)].Radius[v]};
        std::sort(r, r + 3);
        Records[static_cast<size_t>(i)].Radius[n] = r[1];
    }
}

// The tree's own radius command measures nodes one at a time with a temporary record.
void TreeHandler::ReestimateRadius(MultiStack *Stacks, bool DarkDendrites,
                                   const std::function<void(float)> &Report)
{
    // The values are kept before any radius is touched; if that fails, the command ends with the
    // nodes unchanged.
    KeptNodeValues kept;
    if (!kept.Keep(*this, 3, "Keeping the radii of " + IntToStr(NodeCount()) + " nodes",
                   "they were not re-estimated"))
        return;
    kept.RunOrPutBack([&] { ReestimateSelectedRadii(Stacks, DarkDendrites, Report); });
}

void TreeHandler::ReestimateSelectedRadii(MultiStack *Stacks, bool DarkDendrites,
                                          const std::function<void(float)> &Report)
{
    // Counts the nodes the second loop will handle, by the same test, so the reported fraction
    // never exceeds 1. With none to measure, that loop skips every node and the division is not
    // reached.
    int measured = 0, handled = 0;
    for (int i = 0; i < NodeCount(); ++i)
        measured += Node(i)->State != 0 && Node(i)->Parent;
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        if (node->State == 0 || !node->Parent)
            continue;
        if (++handled % ReestimateReportStep == 0 && Report)
            Report(float(handled) / float(measured));
        PostProcessingRecord record;
        record.Assign(node);
        record.ExtractStrip(Stacks, 0, DarkDendrites);
        // No strip (no slice there, or a segment shorter than a pixel): both radii stay.
        if (!record.HasStrip())
            continue;
        if (!record.EstimateRadius(0))
            continue; // nothing measured: both radii stay
        node->Radius() = record.Radius[1];
        // A root has no segment to measure, so a selected root takes the radius of a measured
        // child. With several such children, the last in node order decides.
        TreeOverlay *parent = node->Parent;
        if (!parent->Parent && parent->State != 0)
            parent->Radius() = record.Radius[1];
    }
}
