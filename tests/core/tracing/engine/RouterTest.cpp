// The tracing engine's patch columns, extensions, conversion of routes to nodes, the autotrace
// file and the timing tests.
#include "core/images/Multistacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/core/tracing/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace enginetest;

namespace
{
// Signature text that opens the loader's own messages; the tests below append the variable part
// and compare the result as a prefix.
const std::string LoadName = "void __fastcall PatchworkRouter::LoadFromFile(AnsiString FileName)";

// Searching backwards from position 0 can match only at the very start, so a later occurrence of
// the prefix does not count and the rest of the text is not scanned.
bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A bright horizontal line at y = 30 in every slice of a 96 x 64 stack.
GreyFunction Line()
{
    // The slice argument is ignored, so all planes hold the same picture and yield the same
    // strengths; tests that compare strengths or routes across planes depend on that.
    return [](int, int y, int) { return y >= 29 && y <= 31 ? 220 : 30; };
}

// Every entry, the last included, ends with a newline, so entry n of the vector is line n + 1 of
// the file. The line numbers in the expected messages count on this.
std::string FileOf(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// Header lines of an autotrace file: Sigma, threshold, start and target.
std::vector<std::string> Header()
{
    return {"2", "51", "10", "30", "2", "80", "30", "2"};
}
} // namespace

TEST(PatchworkRouter, StartColumnCoversTheNeighbouringPlanes)
{
    testsupport::RecordingMessages messages;
    MultiStack stacks;
    AddStack(stacks, 96, 64, 10, Line());
    PatchworkRouter router(&stacks);
    router.PatchSize = 32;
    ASSERT_TRUE(router.InitialiseRouting(40, 30, 2));
    ASSERT_EQ(router.Patchwork->Count(), 8); // planes 0 .. 7: two below the press, five above
    for (int i = 0; i < 8; ++i) {
        DynamicPatch *patch = router.Patchwork->Patch(i);
        // Patches of a column are stored from the lowest plane upwards. Here the column begins at
        // plane 0, so index and plane are equal, which other tests use to pick a patch by its
        // plane.
        EXPECT_EQ(patch->Params.Z, static_cast<float>(i));
        // The column is a doubly linked chain: the lowest patch has no Below and the highest has
        // no Above.
        EXPECT_EQ(patch->Below, i ? router.Patchwork->Patch(i - 1) : nullptr);
        EXPECT_EQ(patch->Above, i < 7 ? router.Patchwork->Patch(i + 1) : nullptr);
        EXPECT_EQ(patch->Owner, &router);
        EXPECT_EQ(patch->StrengthMaximum, router.StrengthMaximum); // the same bright line in every slice
    }
    EXPECT_EQ(router.StartX, 40);
    EXPECT_EQ(router.Finder->Queue.Empty(), false); // the start cell is queued
    EXPECT_TRUE(messages.Texts.empty());

    // No stack at the press: no patch, no message.
    EXPECT_FALSE(router.InitialiseRouting(500, 30, 2));
    // The failed start has also removed the eight patches of the previous trace, so a refused
    // press does not leave the old patchwork behind.
    EXPECT_EQ(router.Patchwork->Count(), 0);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(PatchworkRouter, ExtendsOnlyWhereNoPatchCoversTheCursor)
{
    testsupport::RecordingMessages messages;
    MultiStack stacks;
    // With 11 slices and a press in plane 5, the column reaches five planes each way, 0 to 10,
    // without being cut off at either end of the stack.
    AddStack(stacks, 96, 64, 11, Line());
    PatchworkRouter router(&stacks);
    router.PatchSize = 32;
    ASSERT_TRUE(router.InitialiseRouting(16, 30, 5));
    const int column = router.Patchwork->Count();
    EXPECT_EQ(column, 11);
    EXPECT_EQ(router.ExtendPatchwork(20, 30, 5.0f), nullptr);  // inside the start column
    EXPECT_EQ(router.ExtendPatchwork(200, 30, 5.0f), nullptr); // no slice there
    EXPECT_EQ(router.ExtendPatchwork(20, 30, 40.0f), nullptr);
    // None of the three refused calls may leave a patch behind, not even part of a column.
    EXPECT_EQ(router.Patchwork->Count(), column);

    DynamicPatch *added = router.ExtendPatchwork(60, 30, 5.0f);
    ASSERT_NE(added, nullptr);
    // The returned patch is the one appended last, which need not lie in the cursor's plane;
    // PatchAt is the way to find the patch under the cursor.
    EXPECT_EQ(added, router.Patchwork->Patch(router.Patchwork->Count() - 1));
    EXPECT_EQ(router.Patchwork->Count(), 2 * column);
    EXPECT_NE(router.Patchwork->PatchAt(60, 30, 5.0f), nullptr);
    // The new patch overlaps the older one of its plane, which keeps the shared cells.
    DynamicPatch *plane5 = router.Patchwork->Patch(column + 5);
    EXPECT_FALSE(plane5->Contains(20, 30, 5.0f));
    // A point covered by two patches still has a single cell. The lookup must give the one of the
    // start column, whose patch for plane 5 has index 5.
    EXPECT_EQ(router.GetCell(20, 30, 5.0f), router.Patchwork->Patch(5)->CellInSquare(20, 30));

    // Half-way between two planes no patch ever contains the cursor: one column is tried, not one
    // per batch.
    const int before = router.Patchwork->Count();
    // The first attempt does add patches and returns one, although the cursor stays uncovered
    // afterwards. Coverage alone therefore cannot stop the next call from adding the same column
    // again.
    ASSERT_NE(router.ExtendPatchwork(90, 10, 5.5f), nullptr);
    const int after = router.Patchwork->Count();
    EXPECT_GT(after, before);
    // The second position is two pixels off in x and y, so the refusal must hold around the failed
    // place and not just for the identical cursor.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(router.ExtendPatchwork(90, 10, 5.5f), nullptr);
        EXPECT_EQ(router.ExtendPatchwork(88, 12, 5.5f), nullptr);
    }
    EXPECT_EQ(router.Patchwork->Count(), after);
    router.Reset(); // a new trace forgets where extension failed
    EXPECT_EQ(router.Patchwork->Count(), 0);
    // The reset extremes are deliberately the wrong way round, maximum 1 and minimum 1000000, so
    // that the first patch of the next trace replaces them with its own strengths.
    EXPECT_EQ(router.StrengthMaximum, 1);
    EXPECT_EQ(router.StrengthMinimum, 1000000);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(PatchworkRouter, GetCellAgreesWithThePatchwork)
{
    MultiStack stacks;
    AddStack(stacks, 96, 64, 3, Line());
    PatchworkRouter router(&stacks);
    router.PatchSize = 32;
    // One plane either side of plane 1 takes in all three slices.
    router.ZHalfRange = 1;
    ASSERT_TRUE(router.InitialiseRouting(16, 30, 1));
    // A second column gives the comparison more than one patch per plane, so it also covers the
    // choice between patches.
    router.ExtendPatchwork(40, 30, 1.0f);
    // The depths include whole planes, fractions between them and 3.0, which is above the last
    // slice. x runs from -2 to 97 and y from -2 to 64, so positions outside the 96 x 64 image are
    // compared as well and both lookups must agree there too.
    for (float z : {0.0f, 0.4f, 1.0f, 1.5f, 2.0f, 3.0f})
        for (int y = -2; y < 66; y += 3)
            for (int x = -2; x < 98; x += 3)
                ASSERT_EQ(router.GetCell(x, y, z), router.Patchwork->GetCell(x, y, z))
                    << x << "," << y << "," << z;
}

TEST(PatchworkRouter, RoutesOfNoOrOneNodeAddNothing)
{
    MultiStack stacks;
    AddStack(stacks, 96, 64, 3, Line());
    PatchworkRouter router(&stacks);
    // This test never extends the patchwork, so the start column alone has to reach from the press
    // at x = 20 to the target at x = 50.
    router.PatchSize = 64;
    router.ZHalfRange = 1;
    router.Finder->Threshold = 0;
    ASSERT_TRUE(router.InitialiseRouting(20, 30, 1));
    // An argument of 0 does not mean no work: the route to x = 50 further down exists only because
    // of the cells expanded by this one call.
    router.Expand(0);
    TreeHandler tree;
    // A node is already present so that a refused route can be shown neither to add nodes nor to
    // attach children to an existing one.
    tree.AddNode(1, 1, 1, 1, nullptr);
    struct Case {
        const char *name;
        int x, y;
    };
    // Nodes are set 10 apart along a route. A target at x = 25 is only 5 from the start at x = 20,
    // which leaves a single node and hence no segment to add.
    const Case cases[] = {
        {"on the start cell", 20, 30}, {"closer than the spacing", 25, 30}, {"outside", 500, 30}};
    for (const Case &c : cases) {
        EXPECT_EQ(router.RouteToTree(c.x, c.y, 1, &tree, 3), nullptr) << c.name;
        EXPECT_EQ(tree.NodeCount(), 1) << c.name;
        EXPECT_EQ(tree.Node(0)->ChildCount, 0) << c.name;
        EXPECT_EQ(router.PostProcessing.Count, 0) << c.name;
    }
    // RouteToTree records its target even when it finds no route; the value is that of the last
    // case.
    EXPECT_EQ(router.TargetX, 500);
    EXPECT_EQ(router.RouteToTree(50, 30, 1, nullptr, 3), nullptr);

    // The last argument becomes the Type of the new nodes. It differs from the 3 used in the
    // refused calls, so nodes left over from those would show up.
    TreeOverlay *root = router.RouteToTree(50, 30, 1, &tree, 4);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(tree.NodeCount(), 5); // nodes at x 50, 40, 30 and 20 (spacing 10)
    // Index 0 is the node added by hand before the routes, so the check begins with the first node
    // of the route.
    for (int i = 1; i < tree.NodeCount(); ++i)
        EXPECT_EQ(tree.Node(i)->Type, 4);
    router.BeginPostProcessing();
    EXPECT_EQ(router.PostProcessing.NewestVersion, 0);
}

TEST(PatchworkRouter, SavedTraceLoadsTheSamePatchesAndRoute)
{
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    MultiStack stacks;
    AddStack(stacks, 96, 64, 5, Line());
    PatchworkRouter router(&stacks);
    router.PatchSize = 32;
    router.ZHalfRange = 1;
    // Differs from the default of 2, so the replay can only show 2.5 if it was read from the file.
    router.Patchwork->Sigma = 2.5f;
    router.Patchwork->DarkDendrites = false;
    router.Finder->Threshold = 40;
    ASSERT_TRUE(router.InitialiseRouting(10, 30, 2));
    // Expansion and extension alternate in batches while the target moves along the line, 7
    // positions with 40 batches each. Patches thus appear while the search is already under way,
    // whereas the replay has all of them before it expands anything; both must still end in the
    // same route.
    for (int x = 20; x <= 80; x += 10)
        for (int b = 0; b < 40; ++b) {
            router.Expand(500);
            router.ExtendPatchwork(x, 30, 2.0f);
        }
    TreeHandler live;
    // This has to come before SaveToFile, because RouteToTree sets the target that is written to
    // the header.
    ASSERT_NE(router.RouteToTree(80, 30, 2, &live, 3), nullptr);
    ASSERT_TRUE(router.SaveToFile(dir.File("trace.txt")));
    const std::string text = testsupport::ReadFile(dir.File("trace.txt"));
    EXPECT_TRUE(StartsWith(text, "2.5\n40\n10\n30\n2\n80\n30\n2\n")) << text;

    PatchworkRouter replay(&stacks);
    // The polarity is not restored from the file, so it is set by hand to match the live trace.
    replay.Patchwork->DarkDendrites = false;
    replay.Finder->Threshold = 7;
    // The first flag asks for the patches, the second for the routing. Loading them in separate
    // calls leaves room to check the patches and set the threshold in between.
    ASSERT_TRUE(replay.LoadFromFile(dir.File("trace.txt"), true, false));
    EXPECT_EQ(replay.Patchwork->Sigma, 2.5f);
    EXPECT_EQ(replay.Finder->Threshold, 7); // not loaded
    ASSERT_EQ(replay.Patchwork->Count(), router.Patchwork->Count());
    for (int i = 0; i < replay.Patchwork->Count(); ++i) {
        const DynamicPatch *a = replay.Patchwork->Patch(i), *b = router.Patchwork->Patch(i);
        EXPECT_EQ(a->Params.X, b->Params.X);
        EXPECT_EQ(a->Params.Y, b->Params.Y);
        EXPECT_EQ(a->Params.Size, b->Params.Size);
        EXPECT_EQ(a->Params.Z, b->Params.Z);
        // The two routers own different patch objects, so the links are compared by plane rather
        // than by pointer. -1 stands for no patch below and cannot be mistaken for a real plane.
        EXPECT_EQ(a->Below ? a->Below->Params.Z : -1.0f, b->Below ? b->Below->Params.Z : -1.0f);
    }
    // The file's threshold is not applied on loading, so the live value must be set before the
    // next call expands the map with it.
    replay.Finder->Threshold = 40;
    // With the first flag false, the routing runs on the patches made by the previous load.
    ASSERT_TRUE(replay.LoadFromFile(dir.File("trace.txt"), false, true));
    TreeHandler replayed;
    ASSERT_NE(replay.RouteToTree(replay.TargetX, replay.TargetY, replay.TargetZ, &replayed, 3), nullptr);
    ASSERT_EQ(replayed.NodeCount(), live.NodeCount());
    for (int i = 0; i < live.NodeCount(); ++i) {
        EXPECT_EQ(replayed.Node(i)->X(), live.Node(i)->X());
        EXPECT_EQ(replayed.Node(i)->Y(), live.Node(i)->Y());
        EXPECT_EQ(replayed.Node(i)->Z(), live.Node(i)->Z());
    }
}

// Messages of the autotrace reader for files that stop short or name impossible patches.
TEST(PatchworkRouter, AutotraceFileMessages)
{
    MultiStack stacks;
    AddStack(stacks, 96, 64, 5, Line());
    testsupport::TempDir dir;
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        std::vector<std::string> messages; // each a prefix of the message shown
    };
    auto with = [](std::vector<std::string> lines, std::vector<std::string> more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // The below index must name an earlier record, or be -1 for none: patch 0 naming 0 is too
    // high, and -2 is refused as negative. A header without patches is well formed but fails
    // later, when no patch covers the start, and so gives three messages. The bounds for size and
    // corner are inclusive as printed, while a Sigma of exactly 0 is refused.
    const Case cases[] = {
        {"seven lines",
         {"2", "51", "1", "2", "3", "4", "5"},
         {"There are only 7 lines in the specified file.  This is not enough for a valid autotrace save.  So "
          "there :P"}},
        {"no patch",
         Header(),
         {"0 patches successfully processed in ",
          "RouteFinder::InitialiseMap(PatchworkStack *Stack, int X, int Y, int Z) - No dynamic patch is "
          "currently "
          "covering the desired coordinates",
          "Error: no nodes remain to be routed: possible error with overlap compensation.  0 nodes were "
          "expanded in "
          "total."}},
        {"first patch below itself",
         with(Header(), {"0", "14", "32", "2", "0"}),
         {LoadName + " Error!  ParentIndex too high"}},
        {"below index negative",
         with(Header(), {"0", "14", "32", "2", "-1", "30", "14", "32", "2", "-2"}),
         {LoadName + " Error!  ParentIndex -2 of patch 1 is negative"}},
        {"not a number",
         with(Header(), {"0", "14", "thirty-two", "2", "-1"}),
         {LoadName + " - line 11: 'thirty-two' is not a valid integer value"}},
        {"depth with a fraction",
         with(Header(), {"0", "14", "32", "2.5", "-1"}),
         {LoadName + " - line 12: '2.5' is not a valid integer value"}},
        {"patch size 0",
         with(Header(), {"0", "14", "0", "2", "-1"}),
         {LoadName + " - line 11: 0 lies outside 1 .. 65536"}},
        {"patch size too large",
         with(Header(), {"0", "14", "100000", "2", "-1"}),
         {LoadName + " - line 11: 100000 lies outside 1 .. 65536"}},
        {"corner far away",
         with(Header(), {"2000000000", "14", "32", "2", "-1"}),
         {LoadName + " - line 9: 2000000000 lies outside -100000000 .. 100000000"}},
        {"start far away",
         {"2", "51", "-2147483648", "30", "2", "80", "30", "2"},
         {LoadName + " - line 3: -2147483648 lies outside -100000000 .. 100000000"}},
        {"Sigma 0",
         {"0", "51", "10", "30", "2", "80", "30", "2"},
         {LoadName + " - line 1: Sigma 0 lies outside 0 .. 100"}},
        {"Sigma too large",
         {"500", "51", "10", "30", "2", "80", "30", "2"},
         {LoadName + " - line 1: Sigma 500 lies outside 0 .. 100"}},
        {"Sigma not a number", {"nan", "51", "10", "30", "2", "80", "30", "2"}, {LoadName + " - line 1: "}},
    };
    for (const Case &c : cases) {
        // Recorder and router are made anew for each case, so neither messages nor settings carry
        // over to the next one.
        testsupport::RecordingMessages messages;
        PatchworkRouter router(&stacks);
        testsupport::WriteFile(dir.File("trace.txt"), FileOf(c.lines));
        EXPECT_FALSE(router.LoadFromFile(dir.File("trace.txt"), true, true)) << c.name;
        // An assertion rather than an expectation, because the loop below indexes the recorded
        // messages by the expected count.
        ASSERT_EQ(messages.Texts.size(), c.messages.size())
            << c.name << ": " << (messages.Texts.empty() ? "" : messages.Texts[0]);
        for (size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_TRUE(StartsWith(messages.Texts[i], c.messages[i])) << c.name << ": " << messages.Texts[i];
        // This also holds when an earlier record was fine, as in the negative index case, where
        // patch 0 is valid and patch 1 is refused: nothing of the file is kept.
        EXPECT_EQ(router.Patchwork->Count(), 0) << c.name;
        EXPECT_EQ(router.Patchwork->Sigma, 2.0f) << c.name; // a refused file changes no setting
    }
}

TEST(PatchworkRouter, AutotraceFileWithoutStackOrFile)
{
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    MultiStack none;
    PatchworkRouter router(&none);
    // The stack is checked before the file is opened: the same missing file gives a read error
    // only once a stack has been set.
    EXPECT_FALSE(router.LoadFromFile(dir.File("missing.txt"), true, true));
    MultiStack stacks;
    AddStack(stacks, 32, 32, 1, Flat(0));
    // The new stack must reach the patchwork as well, since it holds its own pointer.
    router.SetStack(&stacks);
    EXPECT_EQ(router.Patchwork->Stack, &stacks);
    EXPECT_FALSE(router.LoadFromFile(dir.File("missing.txt"), true, true));
    EXPECT_FALSE(router.SaveToFile(dir.File("no/such/folder/trace.txt")));
    // One message for each of the three failing calls, in the order of the calls.
    ASSERT_EQ(messages.Texts.size(), 3u);
    EXPECT_EQ(messages.Texts[0], "Stack not loaded");
    EXPECT_TRUE(StartsWith(messages.Texts[1], LoadName + " - could not read "));
    EXPECT_TRUE(
        StartsWith(messages.Texts[2],
                   "PatchworkRouter::SaveToFile(AnsiString FileName) - the trace could not be written to "));
}

// File indices name patches of the file: one that could not be made (outside every stack) is no
// below patch for the others, and the rest stay chained as written.
TEST(PatchworkRouter, AutotraceIndicesNameTheFilesPatches)
{
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    MultiStack stacks;
    AddStack(stacks, 96, 64, 5, Line());
    std::vector<std::string> lines = Header();
    for (const char *line : {"5000", "14", "32", "1", "-1", // outside: not made
                             "0",    "14", "32", "1", "0",  // its below patch does not exist
                             "0",    "14", "32", "2", "1",  // chained onto file patch 1
                             "0",    "14", "32", "3", "2"})
        lines.push_back(line);
    testsupport::WriteFile(dir.File("trace.txt"), FileOf(lines));
    PatchworkRouter router(&stacks);
    router.Finder->Threshold = 0;
    router.Patchwork->DarkDendrites = false;
    // The result is not checked, because only the patches and the first message matter here,
    // whatever comes of the routing.
    router.LoadFromFile(dir.File("trace.txt"), true, true);
    // File patches 1, 2 and 3 become router patches 0, 1 and 2. A loader that used file indices
    // directly on the router's list would link each of them one place too high.
    ASSERT_EQ(router.Patchwork->Count(), 3);
    EXPECT_EQ(router.Patchwork->Patch(0)->Below, nullptr);
    EXPECT_EQ(router.Patchwork->Patch(1)->Below, router.Patchwork->Patch(0));
    EXPECT_EQ(router.Patchwork->Patch(2)->Below, router.Patchwork->Patch(1));
    ASSERT_FALSE(messages.Texts.empty());
    // The count is of the patches made, three of the four records.
    EXPECT_TRUE(StartsWith(messages.Texts[0], "3 patches successfully processed in "));
}

TEST(PatchworkRouter, TimingTestsReportTheirTimes)
{
    testsupport::RecordingMessages messages;
    MultiStack stacks;
    // Slices of 4 x 4 pixels around (100, 100): each patch shrinks to the slice, so the 400
    // patches are quick to make.
    AddStack(stacks, 4, 4, 11, Flat(90), 98, 98);
    PatchworkRouter router(&stacks);
    // The order of these two calls fixes the order of the messages checked below.
    router.NonThreadedProcessingTest();
    router.ThreadedProcessingTest();
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_TRUE(StartsWith(messages.Texts[0], "Non-threaded image processing took "));
    EXPECT_TRUE(StartsWith(messages.Texts[1], "Threaded image processing took "));
    for (const std::string &text : messages.Texts)
        EXPECT_EQ(text.substr(text.size() - 2), "ms");
    EXPECT_EQ(router.Patchwork->Count(), 0); // the tests make no patches of the router's own
}

// Each new patch takes the router's running strength extremes as its own, so the threshold gate
// and the step costs of every patch of a trace use one scale: a patch over a region whose own
// minimum is higher gets the lower minimum met before.
TEST(PatchworkRouter, NewPatchesTakeTheRunningStrengthExtremes)
{
    // Left: a faint line on a flat background; right: a fine strong texture everywhere.
    MultiStack stacks;
    AddStack(stacks, 128, 64, 1, [](int x, int y, int) {
        // Left half: a line three rows thick, only 20 brighter than its flat surroundings, so much
        // of the region has next to no strength.
        if (x < 64)
            return y >= 30 && y <= 32 ? 120 : 100;
        // Right half: a checkerboard of 2 x 2 pixel squares. At (64, 0) the sum is 32, even,
        // giving 5; at (66, 0) it is 33, odd, giving 250. No part is flat, which keeps even the
        // lowest strength up.
        return (x / 2 + y / 2) % 2 ? 250 : 5;
    });
    // Measures a region by itself: the router is new on each call, so no earlier patch can have
    // influenced the extremes it returns.
    auto own = [&](int x) {
        PatchworkRouter alone(&stacks);
        DynamicPatch *patch = alone.AddPatch(x, 32, 0, 32, nullptr);
        return patch ? std::pair{patch->StrengthMinimum, patch->StrengthMaximum} : std::pair{-1, -1};
    };
    const auto left = own(24), right = own(100);
    ASSERT_LT(left.first, right.first); // the fixture's point: the regions differ in both
    ASSERT_LT(left.second, right.second);

    PatchworkRouter router(&stacks);
    // The left patch has to be made first, so that its lower minimum is already the running one
    // when the right patch is added.
    DynamicPatch *first = router.AddPatch(24, 32, 0, 32, nullptr);
    DynamicPatch *second = router.AddPatch(100, 32, 0, 32, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->StrengthMinimum, left.first);
    // Without the running extremes this would be right.first, the higher minimum measured above.
    EXPECT_EQ(second->StrengthMinimum, left.first);
    // The right region's own maximum exceeds the running one, so it raises the router's value and
    // is kept by the patch.
    EXPECT_EQ(second->StrengthMaximum, right.second);
    EXPECT_EQ(router.StrengthMinimum, left.first);
    EXPECT_EQ(router.StrengthMaximum, right.second);
}
