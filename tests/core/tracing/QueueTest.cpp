/*
 * Checks a priority queue made of buckets, where a cell's Key chooses the bucket and PopMin gives
 * the lowest key, with equal keys in push order. Short lists of keys and the bucket numbers
 * themselves come first; longer runs are then compared with a stable sort and with a plain list.
 * The pool of linked nodes behind the queue is tested by itself as it grows.
 */
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Queuelib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr float Inf = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Pushes one cell per key and pops everything, answering the indices in pop order.
std::vector<int> PopOrder(DiscretisedQueue &queue, std::vector<RouteCell> &cells,
                          const std::vector<float> &keys)
{
    // All cells are created before the first push, because the queue is given their addresses and
    // a vector that grew would move them.
    cells.assign(keys.size(), RouteCell{});
    for (size_t i = 0; i < keys.size(); ++i) {
        cells[i].Key = keys[i];
        queue.Push(&cells[i]);
    }
    std::vector<int> order;
    while (RouteCell *cell = queue.PopMin())
        order.push_back(static_cast<int>(cell - cells.data()));
    return order;
}

struct OrderCase {
    const char *name;
    std::vector<float> keys;
    std::vector<int> expected;
};

TEST(DiscretisedQueue, PopsInKeyOrderFirstInFirstOutOnEqualKeys)
{
    // 60000 buckets over a range of 2000 make 30 buckets for each unit of key, so 0.01 and 0.02
    // share bucket 0, and 2100, 2500 and 3000 share the last. Order must then be kept inside the
    // bucket.
    const OrderCase cases[] = {
        {"equal keys keep push order", {0.5f, 0.5f, 0.2f}, {2, 0, 1}},
        {"equal keys across buckets", {1.0f, 0.0f, 1.0f, 1999.99f, 0.0f}, {1, 4, 0, 2, 3}},
        {"within one bucket", {0.02f, 0.01f, 0.02f}, {1, 0, 2}},
        {"above the range share the last bucket", {2500.0f, 2100.0f, 3000.0f, 2100.0f}, {1, 3, 0, 2}},
        {"negative keys share bucket 0", {-1.0f, 0.01f, -5.0f}, {2, 0, 1}},
        {"huge and infinite keys", {1e30f, -1e30f, Inf, 5.0f, -Inf}, {4, 1, 3, 0, 2}},
        {"a NaN key pops last", {NaN, 3.0f, 2500.0f, 1.0f}, {3, 1, 2, 0}},
        {"descending", {5.0f, 4.0f, 3.0f, 2.0f, 1.0f}, {4, 3, 2, 1, 0}},
    };
    for (const OrderCase &c : cases) {
        DiscretisedQueue queue(60000, 10000, 0.0f, 2000.0f);
        std::vector<RouteCell> cells;
        EXPECT_EQ(PopOrder(queue, cells, c.keys), c.expected) << c.name;
        EXPECT_EQ(queue.ItemCount, 0) << c.name;
        EXPECT_EQ(queue.PopMin(), nullptr) << c.name;
    }
}

TEST(DiscretisedQueue, BucketsClampInFloatingPoint)
{
    DiscretisedQueue queue(60000, 16, 0.0f, 2000.0f);
    EXPECT_EQ(queue.BucketOf(0.0f), 0);
    EXPECT_EQ(queue.BucketOf(1.0f), 30);
    EXPECT_EQ(queue.BucketOf(1999.99f), 59999);
    EXPECT_EQ(queue.BucketOf(2000.0f), 59999);
    EXPECT_EQ(queue.BucketOf(1e30f), 59999); // would overflow an int before clamping
    EXPECT_EQ(queue.BucketOf(-1e30f), 0);
    EXPECT_EQ(queue.BucketOf(Inf), 59999);
    // A NaN compares false with both limits, and turning it into an int is undefined, so it must
    // be sent to a bucket on purpose.
    EXPECT_EQ(queue.BucketOf(NaN), 59999);
}

TEST(DiscretisedQueue, KeysPushedAfterClearArePopped)
{
    DiscretisedQueue queue;
    std::vector<RouteCell> cells(4);
    for (int i = 0; i < 3; ++i) {
        cells[i].Key = 100.0f + i;
        queue.Push(&cells[i]);
    }
    queue.Clear();
    EXPECT_EQ(queue.ItemCount, 0);
    EXPECT_EQ(queue.LowestBucket, -1);
    EXPECT_EQ(queue.PopMin(), nullptr);
    cells[3].Key = 5.0f; // far above bucket 0
    queue.Push(&cells[3]);
    // LowestBucket is -1 in the cleared queue, so this push must set it anew: 5.0 * 30 = 150,
    // below the buckets 3000 to 3060 used before Clear.
    EXPECT_EQ(queue.LowestBucket, 150);
    EXPECT_EQ(queue.PopMin(), &cells[3]);
    EXPECT_EQ(queue.PopMin(), nullptr);
}

TEST(DiscretisedQueue, ManyRandomKeysThroughPoolGrowthPopSorted)
{
    constexpr int Count = 25000;
    // The pool starts at 10000, so it has to grow while 25000 cells are queued at once, and links
    // made earlier must still hold.
    DiscretisedQueue queue(60000, 10000, 0.0f, 2000.0f);
    std::mt19937 random(12345);
    // Coarse keys so that many are equal; some fall outside the range on both sides.
    std::uniform_int_distribution<int> tenths(-100, 21000);
    std::vector<float> keys(Count);
    for (float &k : keys)
        k = tenths(random) * 0.1f;
    std::vector<RouteCell> cells;
    const std::vector<int> order = PopOrder(queue, cells, keys);

    std::vector<int> expected(Count);
    std::iota(expected.begin(), expected.end(), 0);
    // A stable sort keeps equal keys in push order, the same rule as the queue's.
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    EXPECT_EQ(order, expected);
    EXPECT_GE(queue.Pool.Capacity, Count);
}

// Pushes and pops mixed as the search does them, against a plain reference of (key, push number).
TEST(DiscretisedQueue, InterleavedPushAndPopMatchReference)
{
    DiscretisedQueue queue(60000, 8, 0.0f, 2000.0f);
    std::mt19937 random(99);
    std::uniform_real_distribution<float> step(0.0f, 3.0f);
    std::vector<RouteCell> cells(6000);
    std::vector<std::pair<int, int>> reference; // (cell, push number)
    int pushed = 0, pushNumber = 0;
    float current = 0.0f;
    for (int round = 0; round < 4000; ++round) {
        const int pushes = round % 3 == 0 ? 2 : 1;
        for (int p = 0; p < pushes && pushed < static_cast<int>(cells.size()); ++p) {
            RouteCell &cell = cells[pushed];
            // Both current and the result are multiples of 0.25 and the step is never negative, so
            // no key lies below the last one popped.
            cell.Key = std::round((current + step(random)) * 4.0f) / 4.0f; // many ties
            queue.Push(&cell);
            reference.push_back({pushed++, pushNumber++});
        }
        if (round % 2 == 1 || reference.size() > 50) {
            auto best = std::min_element(reference.begin(), reference.end(), [&](auto a, auto b) {
                const float ka = cells[a.first].Key, kb = cells[b.first].Key;
                return ka < kb || (ka == kb && a.second < b.second);
            });
            RouteCell *popped = queue.PopMin();
            // ASSERT, since the next line reads popped, and after one wrong pop the two lists no
            // longer match.
            ASSERT_EQ(popped, &cells[best->first]) << "round " << round;
            current = popped->Key;
            reference.erase(best);
        }
    }
    EXPECT_EQ(queue.ItemCount, static_cast<int>(reference.size()));
}

TEST(RouteQueue, GrowKeepsNodesAndLinks)
{
    RouteQueue pool;
    pool.Allocate(4);
    pool.ChainFrom(0);
    RouteCell cell;
    pool.Nodes[2].Cell = &cell;
    pool.Nodes[3].Next = 1; // a link that must survive the move
    pool.Grow(8);
    ASSERT_EQ(pool.Capacity, 8);
    EXPECT_EQ(pool.Nodes[0].Next, 1);
    EXPECT_EQ(pool.Nodes[2].Cell, &cell);
    EXPECT_EQ(pool.Nodes[3].Next, 1);
    // Starts at the first new node and links up to the end of the pool: 4 to 5 and so on, with -1
    // after node 7.
    pool.ChainFrom(4);
    EXPECT_EQ(pool.Nodes[4].Next, 5);
    EXPECT_EQ(pool.Nodes[7].Next, -1);
}
} // namespace
