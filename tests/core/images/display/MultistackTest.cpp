/*
 * Exercises a list of image stacks: finding the stack or slice at a point, the extents of the
 * whole, turning all stacks together, and saving to and loading from project text. Most stacks are
 * built from small in-memory images with a known pixel pattern, so no files are needed. Slices
 * that name files serve to provoke a failed load or to carry names through the text form. Turned
 * results are compared with turns of single stacks from a second, equal list.
 */
#include "core/images/Multistacklib.h"
#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using testsupport::RecordingMessages;

// Adds a stack at the origin with N in-memory slices of W x H at z 0, 1, ...; pixel value v.
SerialStack *AddMemoryStack(MultiStack &multi, int ox, int oy, float oz, int w, int h, int n, int v = 0)
{
    SerialStack *stack = multi.AddStack();
    stack->OriginX = ox;
    stack->OriginY = oy;
    stack->OriginZ = oz;
    for (int k = 0; k < n; k++) {
        auto image = std::make_unique<TFakeBitmap>(w, h, pf8bit);
        // The value changes by 1 per column, 3 per row and 7 per slice, so a mirrored or swapped
        // axis gives other bytes. Sums above 255 wrap in the cast.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                image->Row(y)[x] = static_cast<unsigned char>(v + x + 3 * y + 7 * k);
        // The slice takes over the image through the moved pointer.
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}

TEST(MultiStack, FirstStackThatContainsAPointAnswers)
{
    MultiStack multi;
    SerialStack *a = AddMemoryStack(multi, 0, 0, 0, 20, 10, 3);
    SerialStack *b = AddMemoryStack(multi, 10, 5, 0.5f, 20, 10, 4);
    EXPECT_EQ(multi.GetStackAt(12, 6, 1), a);          // in both: the first loaded
    EXPECT_EQ(multi.GetStackAt(25, 6, 1), b);          // only in the second
    // The three slices of a lie at z 0, 1 and 2, so 2.1 is past its last one. Those of b lie at
    // 0.5 to 3.5 and still cover it.
    EXPECT_EQ(multi.GetStackAt(12, 6, 2.1f), b);       // a little deeper than a's last slice
    EXPECT_EQ(multi.GetStackAt(25, 6, 3.6f), nullptr); // deeper than b's last slice (z 3.5)
    EXPECT_EQ(multi.GetSliceAt(25, 6, 3.6f), nullptr);
    EXPECT_FALSE(multi.HasSliceAt(25, 6, 3.6f));
    // Depth 2.4 is 1.9 below the origin of b and gives slice 2, the nearest one. Cutting the
    // fraction would give slice 1.
    EXPECT_EQ(multi.GetSliceAt(25, 6, 2.4f), b->GetSlice(2));
    EXPECT_TRUE(multi.HasSliceAt(0, 0, 0));
    EXPECT_EQ(multi.GetStackAt(-1, 0, 0), nullptr);
}

TEST(MultiStack, ExtentsAndEmptiness)
{
    MultiStack multi;
    EXPECT_TRUE(multi.IsEmpty());
    EXPECT_EQ(multi.GetMinZ(), 0);
    EXPECT_EQ(multi.GetMaxZ(), 0);
    EXPECT_EQ(multi.GetBound(true, 0), 0);
    SerialStack *bare = multi.AddStack();
    bare->OriginZ = -4;
    EXPECT_TRUE(multi.IsEmpty());   // stacks without slices only
    EXPECT_EQ(multi.GetMinZ(), -4); // a stack without slices contributes its origin
    AddMemoryStack(multi, 0, 0, 2, 512, 1, 3);
    AddMemoryStack(multi, 400, 0, 0, 512, 1, 2);
    EXPECT_FALSE(multi.IsEmpty());
    // The largest right edge counts: 400 + 512 = 912 against 0 + 512.
    EXPECT_EQ(multi.GetBound(true, 0), 912);
    EXPECT_EQ(multi.GetBound(false, 0), 0);
    EXPECT_EQ(multi.GetMinZ(), -4);
    // The upper z is the position of the last slice, not one beyond it: origin 2 with three slices
    // ends at 4, and the other filled stack ends at 1.
    EXPECT_EQ(multi.GetMaxZ(), 4);
    EXPECT_EQ(multi.GetBound(true, 2), 4);
}

TEST(MultiStack, IndexOutsideTheListIsReported)
{
    RecordingMessages messages;
    MultiStack multi;
    EXPECT_EQ(multi.fGetStack(0), nullptr);
    AddMemoryStack(multi, 0, 0, 0, 2, 2, 1);
    // A valid index adds no message, so the four calls leave three texts. Each text gives the
    // number of stacks at the time of its call.
    EXPECT_NE(multi.fGetStack(0), nullptr);
    EXPECT_EQ(multi.fGetStack(-1), nullptr);
    EXPECT_EQ(multi.fGetStack(1), nullptr);
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{
                  "MultiStack::fGetStack(int Index) error - index was 0 and there are 0 stacks",
                  "MultiStack::fGetStack(int Index) error - index was -1 and there are 1 stacks",
                  "MultiStack::fGetStack(int Index) error - index was 1 and there are 1 stacks"}));
}

// Compares counts, origins and then the pixel bytes of two stacks. The sizes are tested before
// memcmp because its length comes from the first image alone. The bitmaps are used without a null
// test, so every slice of both stacks must be loadable.
bool SameStack(SerialStack *p, SerialStack *q)
{
    if (p->SliceCount() != q->SliceCount() || p->OriginX != q->OriginX || p->OriginY != q->OriginY ||
        p->OriginZ != q->OriginZ)
        return false;
    for (int k = 0; k < p->SliceCount(); k++) {
        TFakeBitmap *a = p->GetBitmap(k), *b = q->GetBitmap(k);
        if (a->Width != b->Width || a->Height != b->Height ||
            std::memcmp(a->Data, b->Data, std::size_t(a->RowBytes) * std::size_t(a->Height)) != 0)
            return false;
    }
    return true;
}

TEST(MultiStack, TurnsEveryStackInOrder)
{
    MultiStack multi, reference;
    AddMemoryStack(multi, 3, 4, 1, 6, 5, 4, 10);
    multi.AddStack(); // without slices: stays empty
    AddMemoryStack(multi, -2, 0, 0, 3, 7, 2, 90);
    AddMemoryStack(reference, 3, 4, 1, 6, 5, 4, 10);
    AddMemoryStack(reference, -2, 0, 0, 3, 7, 2, 90);
    int calls = 0;
    multi.Callback = StackLoadCallback([&](const AnsiString &, float, bool *) { calls++; });
    // Lower case letters count as turns while q and the blank are passed over, so this means X and
    // then Y, the same as "XY" below.
    multi.RotateComposite("xq y");
    ASSERT_EQ(multi.Count(), 3);
    SerialStack first, second;
    reference.fGetStack(0)->RotateComposite(&first, "XY");
    // The reference list has no empty stack, so its index 1 pairs with index 2 of the turned list.
    reference.fGetStack(1)->RotateComposite(&second, "XY");
    EXPECT_TRUE(SameStack(multi.fGetStack(0), &first));
    EXPECT_EQ(multi.fGetStack(1)->SliceCount(), 0);
    EXPECT_TRUE(SameStack(multi.fGetStack(2), &second));
    EXPECT_FALSE(multi.fGetStack(0)->Callback.Assigned()); // the new stacks have no callback

    multi.RotateZ();
    SerialStack third;
    // The second turn works on the result of the first, so the expected stack is made from the one
    // already turned. The stack is fetched again by index, because turning puts new stacks in the
    // list.
    first.RotateZ(&third);
    EXPECT_TRUE(SameStack(multi.fGetStack(0), &third));
}

TEST(MultiStack, NothingTurnsWhenOneStackHasABadSlice)
{
    RecordingMessages messages;
    MultiStack multi;
    // The good stack stands first on purpose: turning and replacing stack by stack would already
    // have changed it when the bad slice is met. Both old pointers must still be in the list
    // afterwards.
    SerialStack *good = AddMemoryStack(multi, 0, 0, 0, 4, 4, 2);
    SerialStack *bad = AddMemoryStack(multi, 0, 0, 0, 4, 4, 1);
    bad->AddEmptySlice()->SetFile("/nonexistent/b.bmp", false, -1);
    multi.RotateX();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "void __fastcall MultiStack::RotateX() - slice 1 could not be loaded");
    EXPECT_EQ(multi.fGetStack(0), good);
    EXPECT_EQ(multi.fGetStack(1), bad);
    EXPECT_EQ(good->SliceCount(), 2);
    EXPECT_EQ(good->GetBitmap(0)->Width, 4);
}

TEST(MultiStack, ProjectBlocksRoundTripAndBlankLinesAreSkipped)
{
    MultiStack multi;
    SerialStack *a = multi.AddStack();
    a->OriginX = 12;
    a->OriginY = -3;
    a->OriginZ = 2.5f;
    a->AddEmptySlice()->SetFile("/data/cell_001.tif", false, -1);
    a->AddEmptySlice()->SetFile("/data/cell_002.tif", false, -1);
    SerialStack *b = multi.AddStack();
    b->AddEmptySlice()->SetFile("/data/pages.tif", true, 12);
    TStringList list;
    list.Add("#PRJV1.0");
    multi.SaveToStringList(&list);
    // One header, then an origin line, two slices and a closing line, then an origin line, one
    // slice and a closing line. This puts the second closing line at index 7.
    ASSERT_EQ(list.Count(), 1 + 4 + 3);
    EXPECT_EQ(list[1], "12 -3 2.5");
    EXPECT_EQ(list[7], "#-------------------");

    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, {""}, {"", "  ", "\t"}}) { // trailing blank lines
        // Every round starts from a fresh copy, since the added blank lines would otherwise pile
        // up.
        TStringList copy = list;
        for (const auto &line : extra)
            copy.Add(line);
        copy.Lines.insert(copy.Lines.begin() + 5, " "); // a blank line between two blocks
        MultiStack loaded;
        loaded.LoadFromStringList(&copy, 1);
        ASSERT_EQ(loaded.Count(), 2) << extra.size();
        EXPECT_EQ(loaded.fGetStack(0)->OriginX, 12);
        EXPECT_EQ(loaded.fGetStack(0)->OriginY, -3);
        EXPECT_FLOAT_EQ(loaded.fGetStack(0)->OriginZ, 2.5f);
        ASSERT_EQ(loaded.fGetStack(0)->SliceCount(), 2);
        EXPECT_EQ(loaded.fGetStack(0)->GetSlice(1)->FileName, "/data/cell_002.tif");
        ASSERT_EQ(loaded.fGetStack(1)->SliceCount(), 1);
        EXPECT_TRUE(loaded.fGetStack(1)->GetSlice(0)->MultiPage);
        EXPECT_EQ(loaded.fGetStack(1)->GetSlice(0)->Page, 12);
    }

    // A block without its closing line is an error for the caller, never a read past the end.
    TStringList cut;
    cut.Add("#PRJV1.0");
    cut.Add("0 0 0");
    cut.Add("0 0 0 /data/a.bmp");
    MultiStack broken;
    EXPECT_THROW(broken.LoadFromStringList(&cut, 1), platform::Exception);
    MultiStack none;
    none.LoadFromStringList(&cut, 7); // past the end: nothing
    EXPECT_EQ(none.Count(), 0);
}
} // namespace
