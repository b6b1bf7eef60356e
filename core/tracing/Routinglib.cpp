/*
 * Searches for cheap routes over the pixels of a patchwork and turns them into overlay lines or
 * tree nodes. InitialiseMap queues the start cell; Expand then pops cells in key order, and
 * ExpandCell offers each one as parent to its 26 neighbours through RelaxCell, which prices the
 * step with the cost function. Queue and cells keep their state between calls, so a search can go
 * on in portions. Parent links lead back to the start, so routes are read from their far end.
 */
#include "core/tracing/Routinglib.h"

#include "core/tracing/Patchworkstack.h"
#include "core/tree/Overlaylib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Messages.h"

#include <climits>
#include <cmath>

namespace
{
const char *const NullCellMessage = "Going for coordinates of NULL cell";

// Gives the member StepCost the form of a cost callback; UserData must be the RouteFinder itself,
// as the constructor sets it.
float DefaultStepCost(void *UserData, RouteCell *From, RouteCell *To)
{
    return static_cast<RouteFinder *>(UserData)->StepCost(From, To);
}

// x to a whole power; the power 0 gives 0 (no term), not 1.
float Power(float x, int n)
{
    if (n <= 0)
        return 0.0f;
    float result = x;
    for (int i = 1; i < n; ++i)
        result *= x;
    return result;
}

// |direction . step| / |direction|; a zero direction counts as length 1.
float Alignment(float ax, float ay, float dx, float dy)
{
    float length = std::sqrt(ax * ax + ay * ay);
    if (length == 0.0f)
        length = 1.0f;
    // The absolute value makes a direction and its opposite count alike. For a step of length 1
    // the result runs from 0 (across) to 1 (along): direction (3, 4) and step (1, 0) give 0.6.
    return std::fabs(ax * dx + ay * dy) / length;
}

struct Offset {
    int dx, dy;
};
// The order of the offsets matters for ties, since neighbours of equal cost are queued, and so
// popped, in this order.
constexpr Offset InPlane[8] = {{-1, 0}, {-1, 1}, {0, -1}, {-1, -1}, {1, 0}, {1, -1}, {0, 1}, {1, 1}};
constexpr Offset OtherPlaneChained[9] = {{-1, 0}, {-1, 1}, {0, -1}, {-1, -1}, {1, 0},
                                         {1, -1}, {0, 1},  {1, 1},  {0, 0}};
constexpr Offset OtherPlaneLookedUp[9] = {{0, 0}, {0, -1}, {1, -1}, {1, 0},  {1, 1},
                                          {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
} // namespace

CellPosition GetCellPosition(const RouteCell *Cell)
{
    CellPosition position;
    if (!Cell || !Cell->Patch || Cell->Patch->CellWidth < 1)
        return position;
    const DynamicPatch *patch = Cell->Patch;
    const int i = patch->IndexOf(Cell);
    // Cells are stored row by row: index 205 in a patch 100 wide with its corner at (1000, 500) is
    // column 5 of row 2, so (1005, 502).
    position.X = i % patch->CellWidth + patch->Params.X;
    position.Y = i / patch->CellWidth + patch->Params.Y;
    return position;
}

RouteFinder::RouteFinder() : CostFunction(DefaultStepCost), CostData(this), Queue(60000, 10000, 0.0f, 2000.0f)
{
    SetCostFunction(8, 1.3f);
}

// Empties the queue and the counters only; the cells keep their parents, costs and keys from an
// earlier search.
void RouteFinder::Reset()
{
    Queue.Clear();
    CellsExpanded = 0;
    CostCalls = 0;
}

RouteCell *RouteFinder::LookUp(int X, int Y, float Z) const
{
    return Patchwork ? Patchwork->GetCell(X, Y, Z) : nullptr;
}

// A route without a loop visits each cell at most once, so this bound ends a walk along parent
// links even if they formed a circle.
long long RouteFinder::WalkLimit() const
{
    return Patchwork ? Patchwork->TotalCells() + 1 : LLONG_MAX;
}

void RouteFinder::InitialiseMap(PatchworkStack *Stack, int X, int Y, int Z)
{
    Reset();
    Patchwork = Stack;
    DynamicPatch *patch = Stack ? Stack->PatchAt(X, Y, static_cast<float>(Z)) : nullptr;
    if (!patch) {
        ShowMessage(
            "RouteFinder::InitialiseMap(PatchworkStack *Stack, int X, int Y, int Z) - No dynamic patch is "
            "currently covering the desired coordinates");
        return;
    }
    RouteCell *start = patch->CellInSquare(X, Y);
    // No parent and cost 0 together mark the start; RouteTo and RelaxCell recognise it by that
    // cost.
    start->Parent = nullptr;
    start->Cost = 0.0f;
    start->Key = 0.0f;
    // A null From queues the cell without pricing or threshold.
    RelaxCell(start, nullptr);
}

// A Count of 0 or less runs until the queue is empty. A result below a positive Count also means
// that nothing was left to expand.
int RouteFinder::Expand(int Count)
{
    int expanded = 0;
    while (Count <= 0 || expanded < Count) {
        RouteCell *cell = Queue.PopMin();
        if (!cell)
            break;
        ExpandCell(cell);
        ++expanded;
    }
    return expanded;
}

bool RouteFinder::RouteTo(int X, int Y, int Z, int Count)
{
    RouteCell *target = LookUp(X, Y, static_cast<float>(Z));
    // The start has no parent and so does not count as reached; its cost of 0 lets it pass here.
    if (target && (IsReached(target) || target->Cost == 0.0f))
        return true;
    Expand(Count);
    return target && IsReached(target);
}

void RouteFinder::ExpandCell(RouteCell *Cell)
{
    if (!Cell || !Cell->Patch) {
        ShowMessage(NullCellMessage);
        return;
    }
    DynamicPatch *patch = Cell->Patch;
    patch->Expanded = true;
    const CellPosition at = GetCellPosition(Cell);
    const float z = patch->Params.Z;
    // Position and direction are stored once for all neighbours of this cell, and StepCost picks
    // them up when its From is this cell.
    Expanding.Cell = Cell;
    Expanding.At = at;
    patch->DirectionOf(Cell, Expanding.DX, Expanding.DY);

    for (const Offset &o : InPlane) {
        // The cell's own patch is asked first, which spares a patchwork lookup except at the
        // patch's edge.
        RouteCell *neighbour = patch->CellInSquare(at.X + o.dx, at.Y + o.dy);
        if (!neighbour)
            neighbour = LookUp(at.X + o.dx, at.Y + o.dy, z);
        RelaxCell(neighbour, Cell);
    }
    // The planes below and above: through the chained patch where it covers the neighbour (its
    // square need not be this one's), otherwise by lookup in the patchwork.
    for (const auto &[chained, dz] : {std::pair{patch->Below, -1.0f}, std::pair{patch->Above, 1.0f}}) {
        if (chained) {
            for (const Offset &o : OtherPlaneChained) {
                RouteCell *neighbour = chained->CellInSquare(at.X + o.dx, at.Y + o.dy);
                if (!neighbour)
                    neighbour = LookUp(at.X + o.dx, at.Y + o.dy, z + dz);
                RelaxCell(neighbour, Cell);
            }
        } else {
            for (const Offset &o : OtherPlaneLookedUp)
                RelaxCell(LookUp(at.X + o.dx, at.Y + o.dy, z + dz), Cell);
        }
    }
    // Cleared so that a later StepCost call for this cell reads its position and direction afresh.
    Expanding.Cell = nullptr;
    ++CellsExpanded;
}

void RouteFinder::RelaxCell(RouteCell *Cell, RouteCell *From)
{
    if (!Cell)
        return;
    if (!From) {
        Queue.Push(Cell); // a requeue: the cell may sit in the queue more than once
        return;
    }
    // The pixel belongs to another patch of the same plane, so the search continues with that
    // patch's cell for the same position.
    if (IsMasked(Cell)) {
        const CellPosition at = GetCellPosition(Cell);
        Cell = LookUp(at.X, at.Y, Cell->Patch->Params.Z);
        if (!Cell || IsMasked(Cell))
            return;
    }
    // With positive step costs, a cell already cheaper than From gains nothing from a way through
    // it. This also keeps the start, at cost 0, from ever getting a parent.
    if (Cell == From->Parent || Cell->Cost < From->Cost)
        return;
    // Two cells with the same parent are both reached directly from it, so neither is routed
    // through the other. The start is exempt: its null parent equals that of each unreached
    // neighbour, and without the exemption the search would never leave it.
    if (From->Cost != 0.0f && From->Parent == Cell->Parent)
        return;
    const DynamicPatch *patch = Cell->Patch;
    const int smax = patch->StrengthMaximum, smin = patch->StrengthMinimum;
    // Threshold is in 256ths of the patch's strength range: with strengths from 0 to 1000, a
    // Threshold of 64 lets 250 and above pass. The products are 64-bit so that they do not
    // overflow, and a flat patch is not filtered.
    if (Threshold > 0 && smax != smin) {
        const long long strength = patch->StrengthOf(Cell);
        if ((strength - smin) * 256 < static_cast<long long>(smax - smin) * Threshold)
            return;
    }
    const float cost = From->Cost + CostFunction(CostData, From, Cell);
    // The negated test also refuses a NaN cost. An unreached cell's key is 1e20, so an ordinary
    // cost gets through the first time.
    if (!(cost < Cell->Key))
        return;
    if (!Cell->Parent) {
        Cell->Cost = cost;
        Cell->Key = cost;
        Queue.Push(Cell);
    }
    // A reached cell only takes the new parent; its cost and key stay and it is not queued again.
    Cell->Parent = From;
}

float RouteFinder::StepCost(RouteCell *From, RouteCell *To)
{
    if (!From || !To || !From->Patch || !To->Patch) {
        ShowMessage(NullCellMessage);
        return 0.0f;
    }
    ++CostCalls;
    const DynamicPatch *toPatch = To->Patch;
    const DynamicPatch *fromPatch = From->Patch;
    // A patch without any strength (a flat one) normalises by 1 rather than dividing 0 by 0.
    const float maximum = toPatch->StrengthMaximum > 0 ? static_cast<float>(toPatch->StrengthMaximum) : 1.0f;
    // E is 0 at the patch's strongest pixel and 1 where there is no strength, so strong pixels are
    // cheap.
    const float E = 1.0f - static_cast<float>(toPatch->StrengthOf(To)) / maximum;

    const bool expanding = From == Expanding.Cell;
    const CellPosition from = expanding ? Expanding.At : GetCellPosition(From), to = GetCellPosition(To);
    float dx = static_cast<float>(to.X - from.X), dy = static_cast<float>(to.Y - from.Y);
    const bool diagonal = dx != 0.0f && dy != 0.0f;
    // Alignment expects a step of length 1, so a diagonal one is scaled down here; its greater
    // length is charged to the cost further below.
    if (diagonal) {
        dx /= 1.4142135f;
        dy /= 1.4142135f;
    }
    float ax = Expanding.DX, ay = Expanding.DY, bx, by;
    if (!expanding)
        fromPatch->DirectionOf(From, ax, ay);
    toPatch->DirectionOf(To, bx, by);
    const float cf = Alignment(ax, ay, dx, dy), ct = Alignment(bx, by, dx, dy);
    // Rounding can put an alignment a hair above 1; the root must not turn NaN.
    const float uf = 1.0f - cf, ut = 1.0f - ct;
    // L is 0 when both cells' directions run along the step and 1 when both lie across it.
    const float L = (std::sqrt(uf > 0.0f ? uf : 0.0f) + std::sqrt(ut > 0.0f ? ut : 0.0f)) * 0.5f;

    const float w = 0.9f;
    // With exponents 4 and 1, E 0.5 and L 1 give 0.9 * 0.0625 + 0.1 = 0.15625, hence a cost of
    // about 0.241. The fixed 0.1 makes even a perfect step cost something, so a longer way is
    // never free.
    float cost = (w * Power(E, ExponentN) + (1.0f - w) * Power(L, ExponentV)) * 0.9f + 0.1f;
    if (diagonal)
        cost *= 1.4142135f;
    // Half a plane separates a change of plane from float noise in Z. The midline discount applies
    // within a plane only; a step to another plane pays the penalty even if it lands on a midline.
    if (std::fabs(toPatch->Params.Z - fromPatch->Params.Z) > 0.5f)
        cost *= ZPenalty;
    else if (ImprovedMidline && toPatch->OnMidline(To))
        cost *= 0.4f;
    return cost;
}

void RouteFinder::SetCostFunction(int Type, float aZPenalty)
{
    ZPenalty = aZPenalty;
    static constexpr int Exponents[9][2] = {{1, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2},
                                            {3, 1}, {1, 3}, {3, 3}, {4, 1}};
    // An unknown Type leaves the exponents as they were, though the Z penalty above has already
    // been taken over.
    if (Type < 0 || Type > 8)
        return;
    ExponentN = Exponents[Type][0];
    ExponentV = Exponents[Type][1];
}

void RouteFinder::AddRouteLines(int X, int Y, float Z, OverlayHandler *Handler)
{
    RouteCell *cell = LookUp(X, Y, Z);
    if (!cell || !Handler)
        return;
    float previousX = 0.0f, previousY = 0.0f;
    bool first = true;
    // Walks from the given point towards the start; the first pass only remembers its pixel
    // centre, since a line needs two points.
    for (long long steps = WalkLimit(); cell && IsReached(cell) && steps > 0; --steps) {
        const CellPosition at = GetCellPosition(cell);
        const float x = static_cast<float>(at.X) + 0.5f, y = static_cast<float>(at.Y) + 0.5f;
        if (!first)
            Handler->AddLine(x, y, previousX, previousY)->Colour = 0xFF0000;
        previousX = x;
        previousY = y;
        first = false;
        cell = cell->Parent;
    }
}

TreeOverlay *RouteFinder::RouteToTree(int X, int Y, float Z, TreeHandler *Tree)
{
    DynamicPatch *patch = Patchwork ? Patchwork->PatchAt(X, Y, Z) : nullptr;
    return patch ? CellRouteToTree(patch->CellInSquare(X, Y), Tree) : nullptr;
}

// Builds the branch from the far end backwards: each new node becomes the parent of the one made
// before it. The node returned is the one nearest the start, and it has no parent. A cell the
// search has not reached gives null and adds nothing.
TreeOverlay *RouteFinder::CellRouteToTree(RouteCell *Cell, TreeHandler *Tree)
{
    if (!Cell || !Tree || !IsReached(Cell))
        return nullptr;
    TreeOverlay *last = nullptr;
    float lastX = 0.0f, lastY = 0.0f, lastZ = 0.0f;
    float zSum = 0.0f;
    int counted = 0;
    const float spacing = static_cast<float>(NodeSpacing);
    for (long long steps = WalkLimit(); Cell && steps > 0; --steps) {
        const CellPosition at = GetCellPosition(Cell);
        const float px = static_cast<float>(at.X) + 0.5f, py = static_cast<float>(at.Y) + 0.5f;
        const float z = Cell->Patch->Params.Z;
        zSum += z;
        ++counted;
        bool make = !last;
        if (last) {
            const float d =
                std::sqrt((lastX - px) * (lastX - px) + (lastY - py) * (lastY - py)) + (lastZ - z) * 0.5f;
            make = d >= spacing;
        }
        if (make) {
            // Depth is averaged over the cells passed since the previous node, this one included,
            // which smooths the jumps between planes: cells at Z 4, 4, 5, 5 give 4.5. The first
            // node takes its own cell's Z.
            const float zn = last ? zSum / static_cast<float>(counted) : z;
            TreeOverlay *node = Tree->AddNode(px, py, zn, 1.0f, nullptr);
            if (last) {
                last->Parent = node;
                last->UpdateLength();
                node->AddChild(last);
            }
            last = node;
            lastX = px;
            lastY = py;
            lastZ = zn;
            zSum = 0.0f;
            counted = 0;
        }
        // Tested after the node step, so the start cell can still become a node when it lies far
        // enough from the last one.
        if (!IsReached(Cell))
            break; // the start cell (or a masked marker, which no route holds) ends the walk
        Cell = Cell->Parent;
    }
    return last;
}

RouteCell *RouteFinder::FindLowestCostCell(int X, int Y, int ZFrom, int ZTo, int Radius)
{
    RouteCell *best = nullptr;
    for (int z = ZFrom; z <= ZTo; ++z)
        for (int y = Y - Radius; y <= Y + Radius; ++y)
            for (int x = X - Radius; x <= X + Radius; ++x) {
                RouteCell *cell = Patchwork ? Patchwork->CellAt(x, y, z) : nullptr;
                // The strict comparison keeps the first of equally cheap cells, in the order Z, Y,
                // X. The start cell is never chosen, as it has no parent, and null comes back when
                // the window holds no reached cell.
                if (cell && IsReached(cell) && (!best || cell->Cost < best->Cost))
                    best = cell;
            }
    return best;
}
