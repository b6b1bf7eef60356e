/*
 * Keeps queued cells in per-key buckets whose chains are index links through one node pool. Push
 * takes a node from the free list and appends it to its bucket; PopMin takes the head of the
 * lowest occupied bucket, sorting that chain first if needed, and gives the node back. Head, tail,
 * sort flag and LowestBucket describe the same chains and have to change together.
 */
#include "core/tracing/Queuelib.h"

#include "core/tracing/Patchworkstack.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace
{
// Key order with NaN above every number, so a NaN key can never break a chain's order.
inline bool KeyLess(float a, float b)
{
    // Two NaN keys count as equal, so neither goes before the other.
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}
} // namespace

void RouteQueue::Allocate(int Count)
{
    // At least one node is needed, because TakeFreeNode grows the pool by doubling and 0 would
    // stay 0.
    Count = std::max(Count, 1);
    Nodes = std::make_unique<QueueNode[]>(Count);
    Capacity = Count;
    this->Count = 0;
}

void RouteQueue::Grow(int Count)
{
    if (!Nodes) {
        Allocate(Count);
        return;
    }
    if (Count <= Capacity)
        return;
    auto grown = std::make_unique<QueueNode[]>(Count);
    // Only the old nodes are copied; the added ones are unlinked until ChainFrom joins them to the
    // free list.
    std::copy(Nodes.get(), Nodes.get() + Capacity, grown.get());
    Nodes = std::move(grown);
    Capacity = Count;
}

void RouteQueue::ChainFrom(int Index)
{
    // Nodes before Index keep their links, so chains already queued survive. After growing from 4
    // to 8 nodes, ChainFrom(4) links 4, 5, 6, 7 and ends with -1.
    for (int i = std::max(Index, 0); i < Capacity; ++i)
        Nodes[i].Next = i + 1 < Capacity ? i + 1 : -1;
}

DiscretisedQueue::DiscretisedQueue() : DiscretisedQueue(60000, 10000, 0.0f, 2000.0f) {}

DiscretisedQueue::DiscretisedQueue(int Buckets, int Nodes, float KeyMin, float KeyMax)
{
    Initialise(Buckets, Nodes, KeyMin, KeyMax);
}

void DiscretisedQueue::Initialise(int Buckets, int Nodes, float aKeyMin, float aKeyMax)
{
    BucketCount = std::max(Buckets, 1);
    this->Buckets.assign(BucketCount, -1);
    Tails.assign(BucketCount, -1);
    Unsorted.assign(BucketCount, 0);
    KeyMin = aKeyMin;
    KeyMax = aKeyMax;
    Pool.Allocate(Nodes);
    Clear();
}

void DiscretisedQueue::Clear()
{
    std::fill(Buckets.begin(), Buckets.end(), -1);
    std::fill(Tails.begin(), Tails.end(), -1);
    std::fill(Unsorted.begin(), Unsorted.end(), 0);
    Pool.ChainFrom(0);
    FreeHead = Pool.Capacity > 0 ? 0 : -1;
    // Nothing is queued: the next push sets the lowest bucket.
    LowestBucket = -1;
    ItemCount = 0;
}

int DiscretisedQueue::BucketOf(float Key) const
{
    // Without a positive range every key shares bucket 0, and the pop order rests on sorting that
    // one chain. With 60000 buckets over 0 to 2000, key 1.5 falls into bucket 45.
    const float range = KeyMax - KeyMin;
    if (!(range > 0.0f))
        return 0;
    // Clamp while still in floating point: a huge key must not overflow the integer index.
    const float position = static_cast<float>(BucketCount) * (Key - KeyMin) / range;
    if (std::isnan(position))
        return BucketCount - 1;
    if (position <= 0.0f)
        return 0;
    if (position >= static_cast<float>(BucketCount))
        return BucketCount - 1;
    return std::min(static_cast<int>(position), BucketCount - 1);
}

int DiscretisedQueue::TakeFreeNode()
{
    // Growth happens only when the free list is empty, so the added nodes alone form the new one.
    // The size is checked before doubling so that the int cannot overflow.
    if (FreeHead < 0) {
        const int old = Pool.Capacity;
        if (old > INT_MAX / 2)
            throw std::bad_alloc();
        Pool.Grow(old * 2);
        Pool.ChainFrom(old);
        FreeHead = old;
    }
    const int node = FreeHead;
    FreeHead = Pool.Nodes[node].Next;
    return node;
}

void DiscretisedQueue::Push(RouteCell *Cell)
{
    if (!Cell)
        return;
    const int node = TakeFreeNode();
    // Fetched only after TakeFreeNode, which may replace the node array and leave an earlier
    // pointer dangling.
    QueueNode *nodes = Pool.Nodes.get();
    const float key = Cell->Key;
    nodes[node].Cell = Cell;
    nodes[node].Key = key;
    const int b = BucketOf(key);
    if (LowestBucket < 0 || LowestBucket > b)
        LowestBucket = b;
    ++ItemCount;
    // Appended last; the chain is sorted before it pops when this key is lower than the last one.
    const int tail = Tails[b];
    nodes[node].Next = -1;
    if (tail < 0) {
        Buckets[b] = node;
    } else {
        // Comparing with the last key is enough: while no append is lower than its predecessor,
        // the whole chain is in order.
        if (KeyLess(key, nodes[tail].Key))
            Unsorted[b] = 1;
        nodes[tail].Next = node;
    }
    Tails[b] = node;
}

int DiscretisedQueue::SortChain(int Head)
{
    QueueNode *nodes = Pool.Nodes.get();
    if (Head < 0 || nodes[Head].Next < 0)
        return Head;
    // Starting fast one node ahead makes a chain of two split into one and one, so the recursion
    // ends. A chain of five splits into three and two.
    int slow = Head, fast = nodes[Head].Next;
    while (fast >= 0 && nodes[fast].Next >= 0) {
        slow = nodes[slow].Next;
        fast = nodes[nodes[fast].Next].Next;
    }
    int b = nodes[slow].Next;
    nodes[slow].Next = -1;
    int a = SortChain(Head);
    b = SortChain(b);
    // Equal keys: the first half's node (pushed earlier) goes first.
    int head = -1, last = -1;
    while (a >= 0 || b >= 0) {
        int take;
        if (b < 0 || (a >= 0 && !KeyLess(nodes[b].Key, nodes[a].Key))) {
            take = a;
            a = nodes[a].Next;
        } else {
            take = b;
            b = nodes[b].Next;
        }
        if (last < 0)
            head = take;
        else
            nodes[last].Next = take;
        last = take;
    }
    nodes[last].Next = -1;
    return head;
}

RouteCell *DiscretisedQueue::PopMin()
{
    if (LowestBucket < 0)
        return nullptr;
    while (LowestBucket < BucketCount && Buckets[LowestBucket] < 0)
        ++LowestBucket;
    if (LowestBucket >= BucketCount) {
        LowestBucket = -1;
        return nullptr;
    }
    QueueNode *nodes = Pool.Nodes.get();
    if (Unsorted[LowestBucket]) {
        // Sorting changes which node is last, so the tail is found again by walking; otherwise the
        // next push would append in mid-chain.
        int head = SortChain(Buckets[LowestBucket]);
        Buckets[LowestBucket] = head;
        while (nodes[head].Next >= 0)
            head = nodes[head].Next;
        Tails[LowestBucket] = head;
        Unsorted[LowestBucket] = 0;
    }
    const int node = Buckets[LowestBucket];
    Buckets[LowestBucket] = nodes[node].Next;
    if (Buckets[LowestBucket] < 0) {
        Tails[LowestBucket] = -1;
        // Moving on to the next occupied bucket at once keeps LowestBucket at -1 whenever the
        // queue is empty.
        int b = LowestBucket + 1;
        while (b < BucketCount && Buckets[b] < 0)
            ++b;
        LowestBucket = b < BucketCount ? b : -1;
    }
    RouteCell *cell = nodes[node].Cell;
    nodes[node].Cell = nullptr;
    // The node goes to the front of the free list and is the first to be reused.
    nodes[node].Next = FreeHead;
    FreeHead = node;
    --ItemCount;
    return cell;
}
