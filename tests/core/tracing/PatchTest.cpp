/*
 * Checks the square patches that a route search runs on: where they land, what their filter finds,
 * and how they are chained, masked, requeued and drawn. AddPatch and Generate cut patches from
 * generated pictures in a MultiStack, while SyntheticPatch takes strength, direction and midline
 * from functions, so tests built on it give PatchworkStack a null stack. RequeueRules sends an
 * older patch's cells through a RouteFinder queue and compares what comes out. Refused calls are
 * told apart by their collected message texts.
 */
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Overlaylib.h"
#include "tests/core/tracing/TracingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

using namespace tracingtest;

namespace
{
// The request x, y is the centre of the wanted square in global coordinates, while the expected X
// and Y are its top left corner.
struct PlacementCase {
    const char *name;
    int width, height, originX, originY;
    int x, y, size;
    int expectedX, expectedY, expectedSize;
};

TEST(DynamicPatch, PlacedWhollyInsideTheSlice)
{
    // The corner is the centre less half the size, held inside the slice: 200 - 64 = 136, but 511
    // - 64 is pulled back to 512 - 128 = 384. With the origin at x 100, 110 - 32 = 78 is raised to
    // 100. The 100 x 80 slice cuts the size to 80, so x becomes 50 - 40 = 10.
    const PlacementCase cases[] = {
        {"near the top-left corner", 512, 512, 0, 0, 0, 0, 128, 0, 0, 128},
        {"near the far corner", 512, 512, 0, 0, 511, 511, 128, 384, 384, 128},
        {"in the middle", 512, 512, 0, 0, 200, 300, 128, 136, 236, 128},
        {"stack placed away from the origin", 512, 512, 100, 50, 110, 60, 64, 100, 50, 64},
        {"slice smaller than the patch", 100, 80, 0, 0, 50, 40, 128, 10, 0, 80},
    };
    for (const PlacementCase &c : cases) {
        MultiStack stacks;
        AddStack(stacks, c.width, c.height, 1, Flat(0), c.originX, c.originY);
        PatchworkStack patchwork(&stacks);
        DynamicPatch *patch = patchwork.AddPatch(c.x, c.y, 0, c.size, 0, nullptr);
        ASSERT_NE(patch, nullptr) << c.name;
        EXPECT_EQ(patch->Params.X, c.expectedX) << c.name;
        EXPECT_EQ(patch->Params.Y, c.expectedY) << c.name;
        EXPECT_EQ(patch->Params.Size, c.expectedSize) << c.name;
        EXPECT_EQ(patch->CellWidth, c.expectedSize) << c.name;
        EXPECT_EQ(patch->Finder->Strength->Width, c.expectedSize) << c.name;
        EXPECT_EQ(patch->Finder->Filter, nullptr) << c.name; // responses freed once the images exist
        EXPECT_EQ(patch->WorkImage, nullptr) << c.name;
        EXPECT_EQ(patch->StrengthMaximum, 0) << c.name; // a flat black slice
    }
}

// A bright vertical line at global x 170 of a stack placed at x 100: the strength peaks on it,
// whichever side of the patch it lies and with the window reaching past the slice edge. (The
// kernels are centred half a pixel past their middle tap, so a line one pixel wide peaks on its
// own column or the one before.)
TEST(DynamicPatch, FiltersTheSliceUnderItsSquare)
{
    // The squares begin at x 108, 148 and 165 (centre less 32), which puts the line in column 62,
    // 22 or 5 of the patch.
    for (int centre : {140, 180, 197}) {
        MultiStack stacks;
        AddStack(
            stacks, 160, 120, 3, [](int x, int, int) { return x == 70 ? 220 : 30; }, 100, 20);
        PatchworkStack patchwork(&stacks);
        patchwork.DarkDendrites = false;
        // Near the slice's top edge: the padded window reaches past it.
        DynamicPatch *patch = patchwork.AddPatch(centre, 40, 1, 64, 0, nullptr);
        ASSERT_NE(patch, nullptr);
        int best = 0, bestX = -1;
        for (int x = 0; x < 64; ++x) {
            const int s = IntAt(patch->Finder->Strength.get(), x, 30);
            if (s > best) {
                best = s;
                bestX = x + patch->Params.X;
            }
        }
        EXPECT_GE(bestX, 169) << "centre " << centre;
        EXPECT_LE(bestX, 170) << "centre " << centre;
        // The picture does not change along y, so the peak of this one row must also be the
        // maximum of the whole patch.
        EXPECT_EQ(patch->StrengthMaximum, best);
    }
}

// Patches reuse the buffers of patches finished earlier on the same thread. Each one made after
// others (of other sizes and kernels, with their cells routed over) must equal the same patch made
// on a thread that has made none.
TEST(DynamicPatch, MadeFromEarlierPatchesBuffersEqualsAFreshOne)
{
    MultiStack stacks;
    // The mix of x, y and z gives each plane and square its own texture, so bytes left over from
    // another patch would show. The remainder keeps the values within 0 to 250, which fits a byte.
    AddStack(stacks, 200, 160, 2,
             [](int x, int y, int z) { return (x * 7 + y * 13 + z * 29 + x * y) % 251; });
    struct Case {
        int X, Y, Z, Size;
        float Sigma;
    };
    // The sizes made are 64, 48, 64, 64, 160 and 64, as the request for 200 is cut to the slice's
    // 160 rows. Later patches so follow both smaller and larger ones.
    const Case cases[] = {{60, 60, 0, 64, 2.0f},   {120, 90, 1, 48, 3.0f}, {100, 80, 0, 64, 2.0f},
                          {150, 100, 1, 64, 1.5f}, {50, 50, 1, 200, 2.0f}, {80, 70, 0, 64, 2.0f}};
    struct Made {
        int Result = -1, StrengthMaximum = 0, StrengthMinimum = 0, X = 0, Y = 0, Size = 0;
        std::vector<unsigned char> Strength, Direction, Mask;
        bool CellsFresh = false;
    };
    auto make = [&](DynamicPatch &patch, const Case &c) {
        Made m;
        m.Result = patch.Generate(&stacks, MakePatchParams(c.X, c.Y, c.Z, c.Size, 0), c.Sigma, c.Z == 1);
        m.StrengthMaximum = patch.StrengthMaximum;
        m.StrengthMinimum = patch.StrengthMinimum;
        m.X = patch.Params.X;
        m.Y = patch.Params.Y;
        m.Size = patch.Params.Size;
        auto bytes = [](const TFakeBitmap *image, int size) {
            return std::vector<unsigned char>(image->Data, image->Data + size);
        };
        // Read after Generate, as the size asked for may have been cut. Strength and direction use
        // four bytes a cell, the mask one.
        const int n = patch.CellWidth * patch.CellHeight;
        m.Strength = bytes(patch.Finder->Strength.get(), 4 * n);
        m.Direction = bytes(patch.Finder->Direction.get(), 4 * n);
        m.Mask = bytes(patch.Finder->MaximumMask.get(), n);
        // Checked here while the patch is alive, as cell.Patch must equal its address. A cell no
        // search has touched has no parent and 1e20 as cost and key; a single cell that differs
        // leaves the flag false.
        m.CellsFresh = n == m.Size * m.Size;
        for (int i = 0; i < n; ++i) {
            const RouteCell &cell = patch.Cells[i];
            m.CellsFresh = m.CellsFresh && !cell.Parent && cell.Cost == 1e20f && cell.Patch == &patch &&
                           cell.Key == 1e20f;
        }
        return m;
    };
    std::vector<Made> fresh, reused;
    // Each case gets a thread of its own, joined at once: no earlier patch was made on it, and
    // push_back on the shared vector runs on one thread at a time.
    for (const Case &c : cases)
        std::thread([&] {
            DynamicPatch patch;
            fresh.push_back(make(patch, c));
        }).join();
    std::thread([&] {
        for (const Case &c : cases) {
            DynamicPatch patch;
            reused.push_back(make(patch, c));
            for (int i = 0; i < patch.CellWidth * patch.CellHeight; ++i) { // as a search leaves them
                // Leaves a parent, cost and key that CellsFresh rejects, so a later patch that
                // took over these cells without resetting them would fail.
                patch.Cells[i].Parent = &patch.Cells[0];
                patch.Cells[i].Cost = patch.Cells[i].Key = 3.0f;
            }
        }
    }).join();
    ASSERT_EQ(fresh.size(), reused.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(reused[i].Result, 0);
        EXPECT_EQ(reused[i].Result, fresh[i].Result);
        EXPECT_EQ(reused[i].StrengthMaximum, fresh[i].StrengthMaximum);
        EXPECT_EQ(reused[i].StrengthMinimum, fresh[i].StrengthMinimum);
        EXPECT_EQ(reused[i].X, fresh[i].X);
        EXPECT_EQ(reused[i].Y, fresh[i].Y);
        EXPECT_EQ(reused[i].Size, fresh[i].Size);
        EXPECT_TRUE(reused[i].Strength == fresh[i].Strength);
        EXPECT_TRUE(reused[i].Direction == fresh[i].Direction);
        EXPECT_TRUE(reused[i].Mask == fresh[i].Mask);
        EXPECT_TRUE(reused[i].CellsFresh);
    }
}

TEST(DynamicPatch, FailuresAreReportedAndNothingIsKept)
{
    testsupport::TempDir folder;
    MultiStack stacks;
    AddStack(stacks, 64, 64, 2, Flat(10));
    SerialStack *broken = stacks.AddStack();
    broken->OriginX = 200;
    for (int s = 0; s < 2; ++s)
        broken->AddEmptySlice()->SetFile(folder.File("missing" + std::to_string(s) + ".bmp"), false, -1);
    // Slice 0 of the broken stack carries a size so that the stack still answers for its square.
    broken->GetSlice(0)->SetImage(std::make_unique<TFakeBitmap>(64, 64, pf8bit));
    std::memset(broken->GetSlice(0)->GetImage()->Data, 0, 64 * 64);

    PatchworkStack patchwork(&stacks);
    // Handed to the four refused calls below as the patch beneath, so that a link made before the
    // failure was known would show in its Above pointer.
    DynamicPatch *first = patchwork.AddPatch(32, 32, 0, 32, 0, nullptr);
    ASSERT_NE(first, nullptr);

    testsupport::RecordingMessages messages;
    const std::string prefix =
        "void __fastcall DynamicPatch::Generate(MultiStack *Stack, PatchParams aParams, float "
        "Sigma, bool DarkDendrites) - ";
    EXPECT_EQ(patchwork.AddPatch(1000, 1000, 0, 32, 0, first), nullptr); // no stack there
    EXPECT_EQ(patchwork.AddPatch(232, 32, 1, 32, 0, first), nullptr);    // a slice that cannot be loaded
    // Only Sigma is out of range here. It is put back before the next call, so that the size of 0
    // is the one wrong value there.
    patchwork.Sigma = 0.0f;
    EXPECT_EQ(patchwork.AddPatch(32, 32, 1, 32, 0, first), nullptr);
    patchwork.Sigma = 2.0f;
    EXPECT_EQ(patchwork.AddPatch(32, 32, 1, 0, 0, first), nullptr);
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{prefix + "NULL stack at global coordinates",
                                        prefix + "the slice image at global coordinates could not be loaded",
                                        prefix + "Sigma must lie above 0 and not above 100",
                                        prefix + "the patch size must be at least 1"}));
    EXPECT_EQ(patchwork.Count(), 1);
    EXPECT_EQ(first->Above, nullptr); // a failed patch is never chained
    EXPECT_EQ(patchwork.PatchAt(232, 32, 1.0f), nullptr);
    EXPECT_EQ(patchwork.CellAt(232, 32, 1), nullptr);

    DynamicPatch loose;
    // Generate answers 1 on failure, where a patch that was made answers 0. The failed patch has
    // no cells, and Contains must cope with that.
    EXPECT_EQ(loose.Generate(&stacks, MakePatchParams(1000, 0, 0, 32, 0), 2.0f, true), 1);
    EXPECT_EQ(loose.Cells, nullptr);
    EXPECT_FALSE(loose.Contains(1000, 0, 0.0f));

    PatchworkStack orphan(nullptr);
    messages.Texts.clear();
    EXPECT_EQ(orphan.AddPatch(0, 0, 0, 32, 0, nullptr), nullptr);
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"Error: Stack Parent of PatchworkStack was not defined"});
}

TEST(PatchworkStack, ChainsColumnsAndFindsPatchesInListOrder)
{
    MultiStack stacks;
    AddStack(stacks, 256, 256, 4, Flat(50));
    PatchworkStack patchwork(&stacks);
    DynamicPatch *lower = patchwork.AddPatch(64, 64, 1, 64, 0, nullptr);
    DynamicPatch *upper = patchwork.AddPatch(64, 64, 2, 64, 0, lower);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->Below, lower);
    EXPECT_EQ(lower->Above, upper);
    // A patch answers for heights less than half a plane from its own: 2.2 belongs to plane 2 and
    // 1.4 to plane 1, while 1.5 lies exactly between and belongs to neither.
    EXPECT_EQ(patchwork.PatchAt(40, 40, 2.2f), upper);
    EXPECT_EQ(patchwork.PatchAt(40, 40, 1.4f), lower);
    EXPECT_EQ(patchwork.PatchAt(40, 40, 1.5f), nullptr);
    // The square around 64 with size 64 spans 32 to 95, so (95, 95) is column 63 of row 63, the
    // last cell. Cells are stored row by row, which gives index 63 * 64 + 63 = 4095.
    EXPECT_EQ(patchwork.CellAt(95, 95, 1), &lower->Cells[63 * 64 + 63]);
    EXPECT_EQ(patchwork.CellAt(96, 96, 1), nullptr);
    const RouteCell *cell = patchwork.CellAt(40, 50, 2);
    EXPECT_EQ(cell->Patch, upper);
    EXPECT_EQ(cell->Cost, 1e20f);
    EXPECT_EQ(cell->Key, 1e20f);
    EXPECT_EQ(cell->Parent, nullptr);
    EXPECT_EQ(GetCellPosition(cell).X, 40);
    EXPECT_EQ(GetCellPosition(cell).Y, 50);
    patchwork.Clear();
    EXPECT_EQ(patchwork.Count(), 0);
}

// Two patches of one plane overlapping by 10 columns: the newer one's 10 columns are masked.
TEST(DynamicPatch, OverlapIsMaskedInTheNewerPatch)
{
    MultiStack stacks;
    AddStack(stacks, 512, 512, 1, Flat(50));
    PatchworkStack patchwork(&stacks);
    DynamicPatch *older = patchwork.AddPatch(32, 32, 0, 64, 0, nullptr);  // x 0..63
    DynamicPatch *newer = patchwork.AddPatch(86, 32, 0, 64, 0, nullptr);  // x 54..117
    DynamicPatch *corner = patchwork.AddPatch(96, 96, 0, 64, 0, nullptr); // x, y 64..127
    DynamicPatch *apart = patchwork.AddPatch(200, 32, 0, 64, 0, nullptr); // x 168..231
    ASSERT_EQ(newer->Params.X, 54);
    // Touching includes squares that meet without sharing a cell: the older one ends at 63 and the
    // corner one begins at 64. Masking such a pair changes nothing, as the loop below checks.
    EXPECT_TRUE(newer->Touches(older));
    EXPECT_TRUE(corner->Touches(older)); // only a corner in common
    EXPECT_FALSE(apart->Touches(older));
    newer->MaskOverlap(older);
    corner->MaskOverlap(older);
    int masked = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool isMasked = IsMasked(&newer->Cells[y * 64 + x]);
            EXPECT_EQ(isMasked, x < 10) << x << "," << y;
            masked += isMasked;
            EXPECT_FALSE(IsMasked(&corner->Cells[y * 64 + x]));
        }
    EXPECT_EQ(masked, 640);
    // Both squares cover (58, 20), but a masked cell no longer counts as contained, so the lookup
    // gives the older patch. (64, 20) is column 10 of the newer one, its first unmasked column.
    EXPECT_EQ(patchwork.PatchAt(58, 20, 0.0f), older);
    EXPECT_FALSE(newer->Contains(58, 20, 0.0f));
    EXPECT_TRUE(newer->Contains(64, 20, 0.0f));
    EXPECT_EQ(patchwork.PatchAt(64, 20, 0.0f), newer);
}

// Marks every cell of a patch reached (from its first cell).
void ReachAll(DynamicPatch *patch)
{
    // Starts at 1 because cell 0 is the parent of the others. It keeps its null parent and so
    // counts as unreached, which RequeueRules relies on.
    for (int i = 1; i < patch->CellWidth * patch->CellHeight; ++i) {
        patch->Cells[i].Parent = &patch->Cells[0];
        patch->Cells[i].Cost = 1.0f;
    }
}

// Drains the queue into a set of global positions, so neither the order of the cells nor a cell
// offered twice shows in the result.
std::set<std::pair<int, int>> Queued(RouteFinder &finder)
{
    std::set<std::pair<int, int>> cells;
    while (RouteCell *cell = finder.Queue.PopMin())
        cells.insert({GetCellPosition(cell).X, GetCellPosition(cell).Y});
    return cells;
}

std::set<std::pair<int, int>> Rectangle(int x0, int x1, int y0, int y1)
{
    std::set<std::pair<int, int>> cells;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            cells.insert({x, y});
    return cells;
}

std::set<std::pair<int, int>> Union(std::set<std::pair<int, int>> a, const std::set<std::pair<int, int>> &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

struct RequeueCase {
    const char *name;
    int x, y, size;
    float z;
    bool chained;
    bool overlapApplies, edgeApplies;
    std::set<std::pair<int, int>> offered; // by whichever rule the engine runs (overlap, else edge)
};

// The older patch covers 0..5 in x and y on plane 0, every cell reached except (0, 0).
TEST(DynamicPatch, RequeueRules)
{
    std::set<std::pair<int, int>> lastColumn = Rectangle(5, 5, 0, 5);
    // On the same plane the edge cells run up to the newer corner plus its size, included: 2 + 3 =
    // 5 for the narrower patch and -4 + 6 = 2 for the one over the left edge. One plane up, the
    // shared cells 3 to 5 are offered; the far patch shares none, so its overlap rule applies but
    // offers nothing.
    const RequeueCase cases[] = {
        {"beside, same plane", 6, 0, 6, 0.0f, false, false, true, lastColumn},
        {"below, same plane, narrower", 2, 6, 3, 0.0f, false, false, true, Rectangle(2, 5, 5, 5)},
        {"over the left edge", -4, 2, 6, 0.0f, false, false, true,
         Union(Rectangle(0, 0, 2, 5), Rectangle(0, 2, 5, 5))},
        {"one plane up, another column", 3, 3, 6, 1.0f, false, true, false, Rectangle(3, 5, 3, 5)},
        {"one plane up, same column", 3, 3, 6, 1.0f, true, false, false, {}},
        {"one plane up, far away", 20, 20, 6, 1.0f, false, true, false, {}},
        {"two planes up", 3, 3, 6, 2.0f, false, false, false, {}},
    };
    for (const RequeueCase &c : cases) {
        PatchworkStack patchwork(nullptr);
        DynamicPatch *older =
            Append(patchwork, SyntheticPatch(0, 0, 0.0f, 6, Constant(10), Constant(256), Constant(0)));
        ReachAll(older);
        auto newer = SyntheticPatch(c.x, c.y, c.z, c.size, Constant(10), Constant(256), Constant(0));
        // Only this link is set, with no Above on the older patch, so it alone must tell that the
        // two form a column.
        if (c.chained)
            newer->Below = older;
        RouteFinder finder;
        const bool overlap = older->RequeueOverlap(newer.get(), &finder);
        EXPECT_EQ(overlap, c.overlapApplies) << c.name;
        if (!overlap) {
            EXPECT_EQ(older->RequeueEdge(newer.get(), &finder), c.edgeApplies) << c.name;
        }
        std::set<std::pair<int, int>> expected = c.offered;
        expected.erase({0, 0}); // the unreached cell is never offered
        EXPECT_EQ(Queued(finder), expected) << c.name;
    }
}

TEST(DynamicPatch, DisplayImages)
{
    PatchworkStack patchwork(nullptr);
    DynamicPatch *patch =
        Append(patchwork, SyntheticPatch(
                              10, 10, 0.0f, 4, [](int x, int y) { return x * 100 + y; }, Constant(256),
                              Constant(0), [](int x, int y) { return x == y; }));
    TFakeBitmap image(1, 1, pf32bit);
    patch->GetRoutedImage(&image);
    ASSERT_EQ(image.Width, 4);
    ASSERT_EQ(image.Format, pf32bit);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(IntAt(&image, i % 4, i / 4), 0); // nothing reached yet

    const float costs[] = {0.5f, 7.9f, 7.95f, 0.0f};
    // The shades fit 1 plus the whole part of 32 times the cost, wrapped at 254: 0.5 gives 16 + 1,
    // 7.9 gives 252 + 1, and 7.95 gives 254, which wraps to 0 and so to 1. Shade 0 is left for
    // unreached cells.
    const int shades[] = {17, 253, 1, 1};
    for (int i = 0; i < 4; ++i) {
        patch->Cells[i + 1].Parent = &patch->Cells[0];
        patch->Cells[i + 1].Cost = costs[i];
    }
    patch->GetRoutedImage(&image);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(IntAt(&image, (i + 1) % 4, (i + 1) / 4), shades[i]) << "cost " << costs[i];

    patch->GetMidlineImage(&image);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(IntAt(&image, x, y), x == y ? 255 : 0);

    patch->GetNeuritenessImage(&image);
    // Strength is stretched from the patch's own range to 0 to 255. With four bytes a pixel,
    // Data[4] belongs to pixel (1, 0): 100 * 255 / 303 = 84 in whole numbers.
    EXPECT_EQ(image.Data[0], 0);                   // strength 0, the minimum
    EXPECT_EQ(image.Data[4 * 15 + 1], 255);        // 303, the maximum
    EXPECT_EQ(image.Data[4 * 1], 100 * 255 / 303); // pixel (1, 0)

    patch->Finder->MaximumMask.reset();
    TFakeBitmap unfilled(2, 2, pf32bit);
    std::memset(unfilled.Data, 0x11, 16);
    patch->GetMidlineImage(&unfilled);
    EXPECT_EQ(unfilled.Width, 4);
    EXPECT_EQ(unfilled.Height, 4);
}

TEST(PatchworkStack, OutlinesInListOrder)
{
    PatchworkStack patchwork(nullptr);
    Append(patchwork, SyntheticPatch(10, 20, 0.0f, 8, Constant(1), Constant(256), Constant(0)));
    Append(patchwork, SyntheticPatch(30, 40, 1.0f, 4, Constant(1), Constant(256), Constant(0)))->Expanded =
        true;
    OverlayHandler handler;
    handler.CurrentGroup = 3;
    patchwork.AddPatchOutlines(&handler);
    ASSERT_EQ(handler.Count(), 2);
    // The right and lower sides are the corner plus the size, one past the last cell: 10 + 8 = 18
    // and 40 + 4 = 44.
    const float expected[2][4] = {{10, 20, 18, 28}, {30, 40, 34, 44}};
    const unsigned colours[2] = {0x0000FF, 0x0088FF};
    for (int i = 0; i < 2; ++i) {
        OverlayBase *outline = handler.Items(i);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(outline->Params.Value[k], expected[i][k]) << i << " " << k;
        EXPECT_EQ(outline->Colour, colours[i]);
        EXPECT_EQ(outline->Group, 3);
    }
}

TEST(ConvertToArray, CopiesGreyWindowsAndRefusesOtherFormats)
{
    const std::string name =
        "void __fastcall ConvertToArray(TFakeBitmap *Source,  int SX, int SY, int DX, int DY, "
        "int XSize, int YSize)";
    TFakeBitmap grey(3, 2, pf8bit);
    for (int i = 0; i < 6; ++i)
        grey.Data[i] = static_cast<unsigned char>(10 * i);
    TFakeBitmap dest(4, 3, pfCustom);
    // The 2 x 2 window at (1, 0) of the source holds 10 20 over 40 50 and goes to (1, 1) of the
    // destination, each value times 256. Cell (0, 0) lies outside the window and repeats 10; (3,
    // 2) lies to its right and repeats 50.
    EXPECT_TRUE(ConvertToArray(&dest, &grey, 1, 0, 1, 1, 2, 2));
    EXPECT_EQ(IntAt(&dest, 0, 0), 10 * 256); // the window's edge repeated outwards
    EXPECT_EQ(IntAt(&dest, 2, 1), 20 * 256);
    EXPECT_EQ(IntAt(&dest, 3, 2), 50 * 256);

    testsupport::RecordingMessages messages;
    TFakeBitmap notArray(4, 3, pf32bit), sixteen(3, 2, pf16bit);
    EXPECT_FALSE(ConvertToArray(&notArray, &grey, 0, 0, 0, 0, 2, 2));
    EXPECT_FALSE(ConvertToArray(&dest, &sixteen, 0, 0, 0, 0, 2, 2));
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{name + " - this is not a 32 bit array",
                                        name + " - can only work on 8/32 bit source bitmaps."}));
}
} // namespace
