#pragma once
// Least-cost routes from one start cell over the patchwork's route cells, searched incrementally
// in batches from a bucket queue. Each cell keeps the parent it was reached from, so the route
// from any reached cell back to the start can be drawn or turned into tree nodes at any time.
#include "core/tracing/Queuelib.h"

struct RouteCell;
class PatchworkStack;
class OverlayHandler;
class TreeHandler;
class TreeOverlay;

// The cost of one step between neighbouring cells; UserData is the closure's bound object.
using StepCostFunction = float (*)(void *UserData, RouteCell *From, RouteCell *To);

struct CellPosition {
    int X = 0;
    int Y = 0;
};

// The global (x, y) of a cell.
CellPosition GetCellPosition(const RouteCell *Cell);

class RouteFinder
{
public:
    RouteFinder();

    void Reset();
    void InitialiseMap(PatchworkStack *Stack, int X, int Y, int Z);
    // Expands queued cells until the queue is empty or, when Count > 0, Count cells were expanded.
    int Expand(int Count);
    bool RouteTo(int X, int Y, int Z, int Count);
    void ExpandCell(RouteCell *Cell);
    void RelaxCell(RouteCell *Cell, RouteCell *From);
    float StepCost(RouteCell *From, RouteCell *To);
    void SetCostFunction(int Type, float ZPenalty);
    void AddRouteLines(int X, int Y, float Z, OverlayHandler *Handler);
    TreeOverlay *RouteToTree(int X, int Y, float Z, TreeHandler *Tree);
    // Nodes along the route from Cell back to the start; answers the one nearest the start.
    TreeOverlay *CellRouteToTree(RouteCell *Cell, TreeHandler *Tree);
    RouteCell *FindLowestCostCell(int X, int Y, int ZFrom, int ZTo, int Radius);

    // The cost closure: the default is StepCost with this finder bound.
    StepCostFunction CostFunction;
    void *CostData;

    DiscretisedQueue Queue;
    int NodeSpacing = 10;
    PatchworkStack *Patchwork = nullptr;
    int CellsExpanded = 0;
    int CostCalls = 0;
    int Threshold = 768; // 256 = the whole strength range
    int ExponentN = 4;
    int ExponentV = 1;
    float ZPenalty = 1.3f;
    bool ImprovedMidline = false;

private:
    // What StepCost needs of the cell being expanded, worked out once per expansion (valid only
    // inside ExpandCell, so a stale address can never match).
    struct ExpandingCell {
        const RouteCell *Cell = nullptr;
        CellPosition At;
        float DX = 0.0f, DY = 0.0f;
    };
    ExpandingCell Expanding;

    RouteCell *LookUp(int X, int Y, float Z) const;
    // The most parents any walk may follow: guards the walks against a parent cycle.
    long long WalkLimit() const;
};
