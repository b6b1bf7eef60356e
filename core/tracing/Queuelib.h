#pragma once
// The route search's priority queue: a bucket queue over a fixed key range with a chain per bucket
// that pops in ascending key order, and a node pool that doubles instead of allocating per push.
// Equal keys pop in the order they were pushed; keys outside the range share the first or the
// last bucket. A push appends to its bucket's chain; a chain that took a key out of order is
// sorted (stably) once it is the one being popped, which pops exactly as a chain kept sorted on
// every push would, without walking long chains in a flooded search.
#include <memory>
#include <vector>

struct RouteCell;

// One queued cell. Links are pool indices (-1 = none), so growing the pool never invalidates them.
// Key is the cell's key as pushed: a queued cell's key never changes (the search sets it only on
// first reach, before the push), and keeping it here spares the walks a visit to every cell.
struct QueueNode {
    RouteCell *Cell = nullptr;
    float Key = 0.0f;
    int Next = -1;
};

// A pool of queue nodes.
class RouteQueue
{
public:
    // Replaces the pool by Count fresh nodes.
    void Allocate(int Count);
    // Enlarges the pool to Count nodes, keeping the first Capacity nodes and their links.
    void Grow(int Count);
    // Links nodes Index .. Capacity - 1 into one chain in index order.
    void ChainFrom(int Index);

    std::unique_ptr<QueueNode[]> Nodes;
    int Count = 0;
    int Capacity = 0;
};

class DiscretisedQueue
{
public:
    DiscretisedQueue();
    DiscretisedQueue(int Buckets, int Nodes, float KeyMin, float KeyMax);

    void Initialise(int Buckets, int Nodes, float KeyMin, float KeyMax);
    // Empties every bucket and returns all nodes to the free list.
    void Clear();
    // Queues Cell under its current Key field (a null cell is ignored).
    void Push(RouteCell *Cell);
    // The cell of the lowest key (first pushed among equals), or null when the queue is empty.
    RouteCell *PopMin();
    // The bucket a key falls into: clamped to 0 .. bucket count - 1; a NaN key goes to the last.
    int BucketOf(float Key) const;
    bool Empty() const { return ItemCount == 0; }

    RouteQueue Pool;
    int FreeHead = -1;                   // head of the chain of free pool nodes
    std::vector<int> Buckets;            // head node of each bucket's chain, -1 when empty
    std::vector<int> Tails;              // last node of each bucket's chain, -1 when empty
    std::vector<unsigned char> Unsorted; // the bucket's chain took a key lower than its last
    int BucketCount = 0;
    float KeyMin = 0.0f;
    float KeyMax = 0.0f;
    int LowestBucket = -1; // lowest bucket that may hold nodes, -1 when the queue is empty
    int ItemCount = 0;

private:
    int TakeFreeNode();
    // Stable merge sort of the chain from Head by key; answers the new head.
    int SortChain(int Head);
};
