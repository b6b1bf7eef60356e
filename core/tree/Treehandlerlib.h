#pragma once
// The reconstruction tree: its nodes (each also a 2D overlay), editing, measures, selections,
// 2D drawing and picking, the SWC reader and writer and the edit history.
#include "core/images/Matlib.h"
#include "core/tree/Overlaylib.h"
#include "platform/Graphics.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BSpline;
class MultiStack;
class NodePool;
class ScrollingWin;
class TreeHandler;

// The program version written into stamp lines.
inline constexpr const char *TreeProgramVersion = "1.6.3";

// The limit of an SWC line, data or comment (a value may take any length within it).
inline constexpr int SWCMaxLineLength = 9999;

// The block an SWC file is read through.
inline constexpr std::int64_t SWCReadBlockBytes = std::int64_t(1) << 20;

// What loading an SWC file of Nodes data lines and CommentLines comment lines (of CommentBytes
// characters together) takes at most, into a tree already holding HeldNodes: the nodes, the
// comments kept and the reader's own tables. Measured against StackMemoryBudget() before anything
// is built.
std::int64_t SWCLoadBytes(std::int64_t Nodes, std::int64_t CommentLines, std::int64_t CommentBytes,
                          std::int64_t HeldNodes = 0);

// For tests: the SWC reader numbers lines from First + 1 instead of 1, so that numbers beyond
// 2^31 (a file of billions of blank lines) are reached without reading such a file. 0 restores.
void SetSWCFirstLineNumber(std::int64_t First);

// What the 3D view keeps of a node: the ring of its tube and how that ring lies against the
// parent's. Made when the tubes are first built, so a tree never drawn in 3D carries none of it.
struct TubeGeometry {
    float ChildDirectionSum[3] = {0, 0, 0};
    Vector3 TubeRing[17] = {};
    Vector3 RingCentre{0, 0, 0};
    std::int32_t RingOffset = 0;
    bool RingReversed = false;
};

// One node of the tree. The parameter block holds x, y, z, radius, depth scale, minimum 3D
// radius and the saved x, y, z and radius of a drag; the screen block the screen x, screen y,
// z and screen radius of the last redraw. The state word is the selection state (2 selected).
class TreeOverlay : public OverlayBase
{
public:
    TreeOverlay();
    ~TreeOverlay() override;

    // Nodes come by the million: they live in a pool of their own (Nodepool.h) rather than in
    // one heap block each. A subclass of another size takes the ordinary heap.
    static void *operator new(std::size_t Size);
    static void operator delete(void *Node, std::size_t Size) noexcept;
    static NodePool &Pool();

    // Named views of the parameter and screen blocks.
    float &X() { return Params.Value[0]; }
    float &Y() { return Params.Value[1]; }
    float &Z() { return Params.Value[2]; }
    float &Radius() { return Params.Value[3]; }
    float &DepthScale() { return Params.Value[4]; }
    float &MinRadius3D() { return Params.Value[5]; }
    float &SavedX() { return Params.Value[6]; }
    float &SavedY() { return Params.Value[7]; }
    float &SavedZ() { return Params.Value[8]; }
    float &SavedRadius() { return Params.Value[9]; }
    float X() const { return Params.Value[0]; }
    float Y() const { return Params.Value[1]; }
    float Z() const { return Params.Value[2]; }
    float Radius() const { return Params.Value[3]; }
    float DepthScale() const { return Params.Value[4]; }
    float MinRadius3D() const { return Params.Value[5]; }
    float ScreenX() const { return Screen.Value[0]; }
    float ScreenY() const { return Screen.Value[1]; }
    float ScreenRadius() const { return Screen.Value[3]; }

    // 2D drawing and picking.
    void Transform(ScrollingWin *View) override;
    void Draw(TBitmap *Bitmap) override;
    void DrawAfter(TBitmap *Bitmap) override;
    float HitDistance(float PX, float PY) override;
    float ScreenDistance(float PX, float PY);

    // 3D drawing (Treerender3dlib.cpp): the tube ring round the node, its alignment with the
    // parent's ring, the tube or its highlight, and the line of line mode.
    void BuildRing();
    void AlignRing();
    void DrawTube(bool Picking);
    void DrawTubeHighlight();
    void Draw3D(int Index) override;
    // The colour of the segment from the parent to this node under the owner's settings.
    std::uint32_t SegmentColour();

    void AddChild(TreeOverlay *Child);
    void SavePosition();
    bool SamePosition(TreeOverlay *Other);
    void UpdateLength();
    void CopyFrom(TreeOverlay *Source);
    float PlanarDistance(TreeOverlay *Other);
    float PathLengthToRoot();
    TreeOverlay *WalkToBranchPoint(float *PathLength, int *Count);
    void RotateX90();
    void RotateY90();
    void RotateZ90();

    // "{x,y,z;r}" with 5 significant digits; the description adds the parent's position.
    AnsiString PositionText();
    AnsiString DescriptionText();

    std::int32_t Type;
    float SegmentLength;
    bool Drawn;
    std::int32_t ReferenceIndex;
    // What whole-tree passes (sorting, counting children) read and write, side by side so that
    // a pass over a big tree fetches one cache line of each node rather than two.
    TreeOverlay *Parent;
    std::int32_t ChildCount;
    std::int32_t Scratch;
    std::int32_t OrderKey;
    // The node's tube data, made on first use; the const form answers an all-zero one instead.
    TubeGeometry &Tube3D();
    const TubeGeometry &Tube3D() const;
    std::unique_ptr<TubeGeometry> Tube;

private:
    TreeHandler *Tree() const;
};

// Draw-order comparator of a tree: nodes with larger z first; closer than 1 in z they tie.
int CompareNodeDepth(OverlayBase *A, OverlayBase *B);
// Ascending order key.
int CompareNodeOrder(OverlayBase *A, OverlayBase *B);

// Exchanges bytes 0 and 2 of a colour word.
std::uint32_t SwapRedBlue(std::uint32_t Colour);

// A number in the general format with 5 significant digits, as SWC files and position texts
// hold it: "12.5", "0.0001234", "1.234E-5", "1.2346E5", "-3", "0".
AnsiString FormatSWCNumber(float Value);
// A finite number as SWC data lines hold it: the 5-digit form where that reads back as the same
// single, else the shortest form in the same style that does ("11000.123", "1.2345679E5").
AnsiString FormatSWCValue(float Value);

// Why the last SWC load or save failed: the file, the line (0 when the fault is not on one
// line) and what is wrong.
struct SWCError {
    AnsiString FileName;
    // Counted in 64 bits: a file of blank lines can hold more than 2^31 of them.
    std::int64_t Line = 0;
    AnsiString Reason;
    // "<file>, line <n>: <reason>" or "<file>: <reason>"; empty when nothing failed.
    AnsiString Text() const;
};

// The numbers of an SWC data line that are not node fields.
struct SWCLineNumbers {
    std::int32_t Sample = 0;
    std::int32_t Parent = -1;
};

// One parameter (0 x, 1 y, 2 z, 3 radius) of every node of a tree, kept so that a command failing
// half-way can put the tree back as it was (by list index: nothing may reorder the list between).
class KeptNodeValues
{
public:
    // Room for parameter Index of every node of Tree: 4 bytes a node, measured against
    // StackMemoryBudget() first. When they do not fit, says that keeping What would take more
    // than that, so Consequence, and answers false (a failed allocation throws; nothing is kept).
    bool Reserve(const TreeHandler &Tree, int Index, const AnsiString &What, const AnsiString &Consequence);
    // Keeps the value of node I, the nodes taken in list order from 0 before any changes (so that
    // a pass over the nodes the command makes anyway keeps them).
    void Note(int I, float Value)
    {
        Values[size_t(I)] = Value;
        Noted = I + 1;
    }
    // Reserve, then every node's value.
    bool Keep(const TreeHandler &Tree, int Index, const AnsiString &What, const AnsiString &Consequence);
    // The values kept back into their nodes.
    void PutBack() noexcept;
    // Runs Work; when it fails, puts the kept values back and lets the failure go on.
    template <class Fn> void RunOrPutBack(Fn &&Work)
    {
        try {
            Work();
        } catch (...) {
            PutBack();
            throw;
        }
    }

private:
    const TreeHandler *Tree = nullptr;
    int Index = 0, Noted = 0;
    std::unique_ptr<float[]> Values; // not cleared: every value is written before it is read
};

class TreeHandler : public OverlayHandler
{
public:
    TreeHandler();
    ~TreeHandler() override;
    TreeHandler(const TreeHandler &) = delete;
    TreeHandler &operator=(const TreeHandler &) = delete;

    void Clear() override;
    void Draw(ScrollingWin *View) override;
    // 3D drawing (Treerender3dlib.cpp): mode 0 tubes, mode 1 lines; when picking, every tube is
    // drawn with its list index as selection name. BuildTubes must run after any change of
    // positions, links, depth scale or minimum radius.
    // Drawn, when given, hears how many nodes' tubes (or lines) are drawn, after each node; it may
    // throw to stop the drawing there.
    virtual void DrawTree3D(int Mode, bool Picking, const std::function<void(int)> &Drawn = {});
    void RenderTree3D(int Mode, bool Picking, const std::function<void(int)> &Drawn = {});
    void BuildTubes();
    void SetZScale(float Scale);
    void SetMinimumRadius(float Radius);

    // The number of nodes and the node at a list index (no check).
    int NodeCount() const;
    TreeOverlay *Node(int Index) const;

    // Editing.
    TreeOverlay *AddNode(float X, float Y, float Z, float Radius, TreeOverlay *Parent);
    void DeleteNode(TreeOverlay *Node, bool JoinChildren);
    void DeleteSelected(bool JoinChildren);
    void DisconnectSelected();
    bool ReverseSection();
    void SubdivideSegment(TreeOverlay *Node, int Parts);
    void RecountChildren();
    void RecordOriginalIndices();
    bool SortParentFirst();
    void CopyFrom(TreeHandler *Source);
    void FlipVertically();
    void FlipHorizontally();
    void RotateX90();
    void RotateY90();
    void RotateZ90();
    // Every node's x (y, z, radius) becomes value x Scale + Offset. A tree holds finite values
    // only (no file could store the others): when the factor, the offset or any result would not
    // be a finite single, nothing changes and the answer is false.
    bool ScaleX(float Scale, float Offset);
    bool ScaleY(float Scale, float Offset);
    bool ScaleZ(float Scale, float Offset);
    bool ScaleRadius(float Scale, float Offset);
    // Whether scaling parameter Index (0 x, 1 y, 2 z, 3 radius) keeps every value finite.
    bool ScaleKeepsFinite(int Index, float Scale, float Offset) const;
    void SetSelectedZ(float Z);
    void SavePositions();
    void MoveSelected(float DX, float DY, float DZ);

    // Measures (each refreshes the segment lengths it sums).
    float TotalPathLength();
    float SelectedPathLength();
    float SomaVolume();
    float TotalVolume();
    float SomaSurfaceArea();
    float TotalSurfaceArea();

    // Selections.
    void SelectLineage(TreeOverlay *Node, int Mode);
    void SelectAncestors(TreeOverlay *Node, bool ToBranchPoint);
    void SelectDescendants(TreeOverlay *Node, int Start);
    void SelectSameType(TreeOverlay *Node);
    void InvertSelection();
    void SelectParentless();
    int SelectLoneNodes();
    void SelectByChildCount(int Count, bool OrMore);
    void SelectIncompleteBranchPoints(int Type);
    void SelectShorterThan(float Length);
    void SelectShortCompartments(float Factor);
    void SelectZeroLength();
    TreeOverlay *FindOverlapping(TreeOverlay *Node, int Start);
    void SelectOverlapping();
    TreeOverlay *FirstSelected();
    int CountSelected();
    int NextSelectedIndex(int Start);
    bool SelectionIsChain();
    float Extremum(bool ReturnMax, int Axis, bool ZScaled);

    // Depth smoothing and re-estimation. SplineSmoothZ refreshes the segment lengths first and
    // leaves sections of no length as they are. Report, when given, hears the share done (0 to 1)
    // after every SmoothingReportStep nodes smoothed: a tree of 10^6 nodes takes seconds, and one
    // that smooths fewer nodes than that never reports. Each of the three keeps what it changes
    // first (KeptNodeValues) and puts it back when it fails half-way, so a failure leaves the depths
    // and radii as they were; when that copy does not fit the budget it says so and changes nothing
    // (SplineSmoothZ then answers false).
    static constexpr int SmoothingReportStep = 1 << 16;
    bool SplineSmoothZ(const std::function<void(float)> &Report = {});
    void FitSectionSpline(BSpline *Spline, TreeOverlay *Top, int Count, float PathLength,
                          TreeOverlay *Bottom);
    void ApplySectionSpline(BSpline *Spline, TreeOverlay *Top, float PathLength, TreeOverlay *Bottom);
    bool InterpolateZ();
    // The re-estimations look at the images round every node they handle, which for 10^6 nodes
    // takes seconds: Report, when given, hears the share done (0 to 1) after every
    // ReestimateReportStep of them, and never for fewer.
    static constexpr int ReestimateReportStep = 1 << 12;
    void ReestimateZ(MultiStack *Stacks, const std::function<void(float)> &Report = {});
    // Measures the radius of every selected node with a parent from an image strip along its
    // segment. Defined in the tracing library beside the post-processing records it uses, so only
    // programs that link that library may call it.
    void ReestimateRadius(MultiStack *Stacks, bool DarkDendrites,
                          const std::function<void(float)> &Report = {});

    // Picking and colours. NearestNode picks among the nodes as the last redraw placed them on
    // the screen, through an index that redraw builds; the index is dropped whenever the node list
    // or the links change, and picking then scans every node as before.
    TreeOverlay *NearestNode(float X, float Y);
    void InvalidatePickIndex();
    static std::uint32_t TypeColour(int Type);
    static Vector3 TypeColourGL(int Type);

    // SWC files. LoadSWC answers 1 on success; on failure 0 with the tree as it was and the
    // reason in LastSWCError. A file without a node line (comments and blank lines only) is such a
    // failure: it would load nothing. SaveSWC answers 1, or 0 when the file could not be written (the
    // old file is then intact).
    // Report, when given, hears the share of the file read (0 to 1) after each block; it may throw
    // to stop the reading, which leaves the tree as it was.
    int LoadSWC(AnsiString FileName, bool Clear, const std::function<void(float)> &Report = {});
    int SaveSWC(AnsiString FileName, bool Stamp);
    void AddHistoryLine(AnsiString Text);
    void AddEditHistory(TreeHandler *Reference);
    bool IsSWCDataLine(TStringList *Lines, int Index);
    void ReadSWCHeader(TStringList *Lines);
    // Reads one data line into Node's type, position and radius (the node's parent is cleared);
    // Numbers receives the sample and parent numbers. False, with Reason, for a malformed line.
    bool ParseSWCLine(const char *Line, TreeOverlay *Node, SWCLineNumbers *Numbers = nullptr,
                      AnsiString *Reason = nullptr);
    const SWCError &LastSWCError() const { return LastError; }

    // The clock of stamp lines (null restores the system clock), for reproducible files.
    static void SetStampClock(std::function<QDateTime()> Clock);

    std::int32_t LoadOffset;
    std::unique_ptr<TStringList> HeaderLines;
    float FocusDepth;
    std::int32_t Style2D;    // 0 skeleton, 1 outline, 2 solid, 3 direction
    std::int32_t ColourMode; // 0 by type, 1 by depth
    std::int32_t FocusMode;  // 0 all nodes, 1 near the focus depth
    float DepthMinimum;
    float DepthMaximum;

private:
    // A grid over the screen boxes within which each node can be hit (HitDistance), built at the
    // end of a redraw: cell -> ascending node indices, plus the nodes too large for the grid.
    struct PickGrid {
        float MinX = 0, MinY = 0, CellWidth = 1, CellHeight = 1;
        int Columns = 0, Rows = 0;
        std::vector<std::uint32_t> CellStart, Entries, Always;
        // What the list looked like when the grid was built.
        std::size_t Count = 0;
        const OverlayBase *First = nullptr, *Middle = nullptr, *Last = nullptr;
    };
    std::unique_ptr<PickGrid> Picking;
    void BuildPickIndex();
    bool PickIndexFits() const;
    TreeOverlay *AppendNode(std::unique_ptr<TreeOverlay> Node);
    // Destroys every node for which Remove answers true, keeping the others in order.
    template <class Pred> void RemoveNodesIf(Pred Remove);
    void SortList(OverlayCompare Compare);
    // The work of SplineSmoothZ, ReestimateZ and ReestimateRadius once their rollback is kept.
    void SmoothSections(const std::function<void(float)> &Report, KeptNodeValues &Kept);
    void ReestimateSelectedZ(MultiStack *Stacks, const std::function<void(float)> &Report);
    void ReestimateSelectedRadii(MultiStack *Stacks, bool DarkDendrites,
                                 const std::function<void(float)> &Report);
    // SortParentFirst; answers true when every node got a key (no cycle), so that the keys are
    // the list indices afterwards.
    bool SortByParentKeys();
    bool ScaleParameter(int Index, float Scale, float Offset);
    bool ParseSWCRange(const char *Begin, const char *End, TreeOverlay *Node, SWCLineNumbers *Numbers,
                       AnsiString *Reason);
    void SetDefaultHeader();

    SWCError LastError;
};
