#include "core/tree/Nodepool.h"
#include "core/tree/Treehandlerlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define POOLTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOLTEST_ASAN 1
#endif
#endif
#ifdef POOLTEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace
{
// The size of a tree node: a chunk holds some 13800 of them.
constexpr std::size_t NodeBytes = 152;

// Slots stamped with their own number, so an overlap between two slots shows.
class Stamped
{
public:
    explicit Stamped(NodePool &Pool) : Pool(Pool) {}
    ~Stamped()
    {
        for (const Entry &e : Slots)
            Pool.Free(e.Slot);
    }
    void Add()
    {
        Entry e{Pool.Allocate(), Next++};
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.Slot) % 8, 0u);
        std::memset(e.Slot, int(e.Stamp & 0xff), Pool.SlotSize());
        std::memcpy(e.Slot, &e.Stamp, sizeof e.Stamp);
        Slots.push_back(e);
    }
    void FreeAt(std::size_t Index)
    {
        Pool.Free(Slots[Index].Slot);
        Slots[Index] = Slots.back();
        Slots.pop_back();
    }
    // Every slot still holds what was written into it.
    bool Intact() const
    {
        std::vector<unsigned char> expect(Pool.SlotSize());
        for (const Entry &e : Slots) {
            std::memset(expect.data(), int(e.Stamp & 0xff), expect.size());
            std::memcpy(expect.data(), &e.Stamp, sizeof e.Stamp);
            if (std::memcmp(e.Slot, expect.data(), expect.size()) != 0)
                return false;
        }
        return true;
    }
    std::size_t Size() const { return Slots.size(); }

private:
    struct Entry {
        void *Slot;
        std::uint64_t Stamp;
    };
    NodePool &Pool;
    std::vector<Entry> Slots;
    std::uint64_t Next = 1;
};

TEST(NodePool, SlotSizeIsRoundedToEightAndTheAlignment)
{
    struct Case {
        std::size_t Bytes, Alignment, Slot;
    };
    for (Case c :
         {Case{1, 1, 8}, Case{152, 8, 152}, Case{153, 8, 160}, Case{20, 16, 32}, Case{100, 64, 128}}) {
        NodePool pool(c.Bytes, c.Alignment);
        EXPECT_EQ(pool.SlotSize(), c.Slot) << c.Bytes << " bytes aligned to " << c.Alignment;
        void *slot = pool.Allocate();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % c.Alignment, 0u);
        pool.Free(slot);
    }
    EXPECT_THROW(NodePool(16, 3), std::invalid_argument);
    EXPECT_THROW(NodePool(16, 128), std::invalid_argument);
    EXPECT_THROW(NodePool(0, 8), std::invalid_argument);
}

// Several chunks filled, then everything freed in random order: the slots never overlap, and
// after the last free the pool keeps one empty chunk at most.
TEST(NodePool, ManySlotsFreedInRandomOrderGiveTheChunksBack)
{
    NodePool pool(NodeBytes, 8);
    const std::size_t n = 3 * pool.SlotsPerChunk() + 5;
    Stamped stamped(pool);
    for (std::size_t i = 0; i < n; ++i)
        stamped.Add();
    EXPECT_TRUE(stamped.Intact());
    NodePool::Stats full = pool.GetStats();
    EXPECT_EQ(full.Chunks, 4u);
    EXPECT_EQ(full.EmptyChunks, 0u);
    EXPECT_EQ(full.LiveSlots, n);

    std::mt19937 rng(5);
    while (stamped.Size() > n / 2)
        stamped.FreeAt(std::uniform_int_distribution<std::size_t>(0, stamped.Size() - 1)(rng));
    EXPECT_TRUE(stamped.Intact());
    EXPECT_EQ(pool.GetStats().LiveSlots, stamped.Size());
    while (stamped.Size() > 0)
        stamped.FreeAt(std::uniform_int_distribution<std::size_t>(0, stamped.Size() - 1)(rng));
    NodePool::Stats empty = pool.GetStats();
    EXPECT_EQ(empty.LiveSlots, 0u);
    EXPECT_LE(empty.Chunks, 1u);
    EXPECT_EQ(empty.EmptyChunks, empty.Chunks);
}

// Allocations and frees mixed at random; freed slots are reused and what lives stays intact.
TEST(NodePool, InterleavedAllocationAndFreeing)
{
    NodePool pool(NodeBytes, 8);
    Stamped stamped(pool);
    std::mt19937 rng(11);
    std::size_t most = 0;
    for (int step = 0; step < 60000; ++step) {
        // Grows for the first half, shrinks in the second.
        const bool grow = std::uniform_int_distribution<int>(0, 99)(rng) < (step < 30000 ? 70 : 30);
        if (grow || stamped.Size() == 0)
            stamped.Add();
        else
            stamped.FreeAt(std::uniform_int_distribution<std::size_t>(0, stamped.Size() - 1)(rng));
        most = std::max(most, stamped.Size());
    }
    EXPECT_TRUE(stamped.Intact());
    NodePool::Stats stats = pool.GetStats();
    EXPECT_EQ(stats.LiveSlots, stamped.Size());
    // No more chunks than the most slots ever alive needed, plus the spare.
    EXPECT_LE(stats.Chunks, (most + pool.SlotsPerChunk() - 1) / pool.SlotsPerChunk() + 1);
}

// One slot taken and freed again and again just past a full chunk keeps the second chunk as the
// spare instead of mapping and unmapping it each time.
TEST(NodePool, AlternatingAtAChunkBoundaryKeepsTheSpare)
{
    NodePool pool(NodeBytes, 8);
    Stamped first(pool);
    for (std::size_t i = 0; i < pool.SlotsPerChunk(); ++i)
        first.Add();
    EXPECT_EQ(pool.GetStats().Chunks, 1u);
    for (int i = 0; i < 100; ++i) {
        pool.Free(pool.Allocate());
        NodePool::Stats stats = pool.GetStats();
        ASSERT_EQ(stats.Chunks, 2u);
        ASSERT_EQ(stats.EmptyChunks, 1u);
    }
    EXPECT_TRUE(first.Intact());
}

// Threads allocating and freeing at once, and slots freed by another thread than their maker.
TEST(NodePool, ThreadsAllocateAndFreeConcurrently)
{
    NodePool pool(NodeBytes, 8);
    std::mutex handedLock;
    std::vector<void *> handed; // made by one thread, freed by the main thread
    std::vector<int> bad(4, 0);
    auto work = [&](int id) {
        std::mt19937 rng{unsigned(id)};
        std::vector<void *> mine;
        for (int step = 0; step < 20000; ++step) {
            if (mine.empty() || std::uniform_int_distribution<int>(0, 2)(rng) != 0) {
                void *slot = pool.Allocate();
                std::memset(slot, id + 1, pool.SlotSize());
                mine.push_back(slot);
            } else {
                std::size_t k = std::uniform_int_distribution<std::size_t>(0, mine.size() - 1)(rng);
                auto *bytes = static_cast<unsigned char *>(mine[k]);
                if (bytes[0] != id + 1 || bytes[pool.SlotSize() - 1] != id + 1)
                    ++bad[std::size_t(id)];
                if (k % 2 == 0) {
                    pool.Free(mine[k]);
                } else {
                    std::lock_guard<std::mutex> guard(handedLock);
                    handed.push_back(mine[k]);
                }
                mine[k] = mine.back();
                mine.pop_back();
            }
        }
        for (void *slot : mine)
            pool.Free(slot);
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back(work, id);
    for (std::thread &t : threads)
        t.join();
    for (int id = 0; id < 4; ++id)
        EXPECT_EQ(bad[std::size_t(id)], 0) << "thread " << id;
    EXPECT_EQ(pool.GetStats().LiveSlots, handed.size());
    for (void *slot : handed)
        pool.Free(slot);
    NodePool::Stats stats = pool.GetStats();
    EXPECT_EQ(stats.LiveSlots, 0u);
    EXPECT_LE(stats.Chunks, 1u);
}

// The tree's nodes come from the node pool, and a deleted tree gives its memory back.
TEST(TreeOverlayPool, NodesLiveInThePoolAndGoBackWithTheTree)
{
    NodePool &pool = TreeOverlay::Pool();
    const std::size_t live = pool.GetStats().LiveSlots;
    const int n = int(2 * pool.SlotsPerChunk()) + 7;
    {
        TreeHandler tree, copy;
        TreeOverlay *parent = nullptr;
        for (int i = 0; i < n; ++i)
            parent = tree.AddNode(float(i), 0, 0, 1, i % 50 == 0 ? nullptr : parent);
        copy.CopyFrom(&tree);
        EXPECT_EQ(pool.GetStats().LiveSlots, live + 2 * std::size_t(n));
        EXPECT_EQ(copy.NodeCount(), n);
        EXPECT_EQ(copy.Node(n - 1)->Parent, copy.Node(n - 2));
        tree.Clear();
        EXPECT_EQ(pool.GetStats().LiveSlots, live + std::size_t(n));
    }
    NodePool::Stats after = pool.GetStats();
    EXPECT_EQ(after.LiveSlots, live);
    if (live == 0)
        EXPECT_LE(after.Chunks, 1u);
}

// A subclass of another size is made and destroyed on the ordinary heap, through the base.
TEST(TreeOverlayPool, ALargerSubclassTakesTheHeap)
{
    struct Larger : TreeOverlay {
        double Extra[4] = {1, 2, 3, 4};
    };
    const std::size_t live = TreeOverlay::Pool().GetStats().LiveSlots;
    std::unique_ptr<OverlayBase> node = std::make_unique<Larger>();
    EXPECT_EQ(TreeOverlay::Pool().GetStats().LiveSlots, live);
    EXPECT_EQ(static_cast<Larger *>(node.get())->Extra[3], 4);
    node.reset();
    std::unique_ptr<OverlayBase> plain = std::make_unique<TreeOverlay>();
    EXPECT_EQ(TreeOverlay::Pool().GetStats().LiveSlots, live + 1);
}

#ifdef POOLTEST_ASAN
// Freed and never-used slots are poisoned, so a use after free is reported as before.
TEST(NodePoolAsan, FreeAndNeverUsedSlotsArePoisoned)
{
    NodePool pool(NodeBytes, 8);
    auto *a = static_cast<char *>(pool.Allocate());
    EXPECT_EQ(__asan_region_is_poisoned(a, pool.SlotSize()), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(a + pool.SlotSize())); // the next, never used
    auto *b = static_cast<char *>(pool.Allocate());
    EXPECT_EQ(b, a + pool.SlotSize());
    EXPECT_EQ(__asan_region_is_poisoned(b, pool.SlotSize()), nullptr);
    pool.Free(a);
    EXPECT_TRUE(__asan_address_is_poisoned(a));
    EXPECT_TRUE(__asan_address_is_poisoned(a + pool.SlotSize() - 1));
    EXPECT_FALSE(__asan_address_is_poisoned(b));
    // A freed slot is not handed out again while never-used ones remain.
    auto *c = static_cast<char *>(pool.Allocate());
    EXPECT_NE(c, a);
    EXPECT_TRUE(__asan_address_is_poisoned(a));
    pool.Free(b);
    pool.Free(c);
}

TEST(NodePoolAsanDeathTest, ReadingADeletedNodeIsReported)
{
    EXPECT_DEATH(
        {
            TreeHandler tree;
            TreeOverlay *node = tree.AddNode(1, 2, 3, 4, nullptr);
            tree.Clear();
            volatile float x = node->X();
            (void)x;
        },
        // UndefinedBehaviorSanitizer, when built in, sees the cleared vptr before the read.
        "use-after-poison|invalid vptr");
}
#endif
} // namespace
