/*
 * Tests overlays in two ways. Ownership, grouping and draw order are checked with logging overlays
 * that append each call, and their own destruction, to a shared list of strings, which is then
 * compared with the exact expected sequence. The drawing kinds are checked on an in-memory
 * picture: fill it with one known word, let the handler draw through a view, then compare the
 * pixels that changed with a set worked out by hand. Because destructors write to the log, each
 * test declares the log before whatever owns the overlays.
 */
#include "core/tree/Overlaylib.h"
#include "core/tree/Scrollingwinlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
using Word = std::uint32_t;

// Reads the whole 32-bit word, top byte included, so the picture must have a 32-bit format. There
// is no bounds check; callers keep x and y inside the picture.
Word At(const QImage &img, int x, int y)
{
    return reinterpret_cast<const Word *>(img.constScanLine(y))[x];
}

// Collects the coordinates whose word differs from the fill. The top byte counts too: on a
// 0xFF000000 fill, a pixel painted 0x00000000 is reported although both are black. A pixel
// repainted with exactly the fill word goes unnoticed.
std::set<std::pair<int, int>> Changed(const QImage &img, Word fill)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < img.height(); y++)
        for (int x = 0; x < img.width(); x++)
            if (At(img, x, y) != fill)
                out.insert({x, y});
    return out;
}

// An overlay that writes what happens to it into a shared log.
class LoggingOverlay : public OverlayBase
{
public:
    // The log is borrowed, not owned, and must outlive the overlay. The depth goes into Params[2],
    // the slot that CompareDepth reads.
    LoggingOverlay(std::string name, std::vector<std::string> *log, float depth = 0)
        : name(std::move(name)), log(log)
    {
        Params[2] = depth;
    }
    ~LoggingOverlay() override { log->push_back("~" + name); }
    void Transform(ScrollingWin *) override { log->push_back("T" + name); }
    void Draw(TBitmap *) override { log->push_back("D" + name); }
    void DrawAfter(TBitmap *) override { log->push_back("A" + name); }

    std::string name;
    std::vector<std::string> *log;
};

// Deeper overlays first, as the tree orders its nodes.
int CompareDepth(OverlayBase *A, OverlayBase *B)
{
    // Negative when A is deeper: depths 5 and 3 give int(3 - 5) = -2, so A goes first. The cast
    // truncates, so depths less than one unit apart compare as equal; with fractional depths that
    // would not be a consistent order, hence the whole numbers in these tests.
    return int(B->Params[2] - A->Params[2]);
}

// Lists the names in the handler's own order, which is not the draw order. The static_cast is
// valid only while every item in the handler is a LoggingOverlay.
std::vector<std::string> Names(const OverlayHandler &h)
{
    std::vector<std::string> out;
    for (int i = 0; i < h.Count(); i++)
        out.push_back(static_cast<LoggingOverlay *>(h.Items(i))->name);
    return out;
}

TEST(OverlayParams, Builders)
{
    // The builder sets the leading slots from its arguments and must leave the rest of the ten at
    // zero.
    const OverlayParams p = MakeOverlayParams3(1, 2, 3);
    EXPECT_EQ(p[2], 3);
    for (int i = 3; i < 10; i++)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(MakeOverlayParams2(4, 5)[1], 5);
    EXPECT_EQ(MakeOverlayParams4(1, 2, 3, 9)[3], 9);
    OverlayParams q = MakeOverlayParams5(1, 2, 3, 4, 5);
    EXPECT_EQ(q[4], 5);
    ClearOverlayParams(q);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(q[i], 0);
}

TEST(OverlayHandler, AddGivesOwnerAndGroupAndGroupsAreDeletedInPlace)
{
    std::vector<std::string> log;
    OverlayHandler h;
    const char *names[] = {"a", "b", "c", "d", "e"};
    const int groups[] = {1, 2, 1, 3, 2};
    for (int i = 0; i < 5; i++) {
        // An overlay takes its group from CurrentGroup at the moment it is added, so the value is
        // set before each Add. This puts a and c in group 1, b and e in group 2, and d in group 3.
        h.CurrentGroup = groups[i];
        LoggingOverlay *o = h.Add(std::make_unique<LoggingOverlay>(names[i], &log));
        EXPECT_EQ(o->Owner, &h);
        EXPECT_EQ(o->Group, groups[i]);
    }
    h.DeleteGroup(7); // no such group
    EXPECT_EQ(Names(h), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(log.empty());
    h.DeleteGroup(1);
    EXPECT_EQ(Names(h), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(log, (std::vector<std::string>{"~c", "~a"})); // from the end of the list
    log.clear();
    h.DeleteAllButGroup(2);
    EXPECT_EQ(Names(h), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(log, (std::vector<std::string>{"~d"}));

    // Remove hands the overlay back without destroying it; Delete destroys.
    log.clear();
    // Item 0 is b. From here the test owns it, so the log must stay empty until the pointer is
    // reset.
    std::unique_ptr<OverlayBase> back = h.Remove(h.Items(0));
    ASSERT_TRUE(back);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Names(h), (std::vector<std::string>{"e"}));
    // The overlay is still alive in back, so the pointer is valid but unknown to the handler; the
    // result is an empty pointer.
    EXPECT_FALSE(h.Remove(back.get())); // no longer in the list
    h.Delete(5);                        // bad index: nothing
    h.Delete(-1);
    EXPECT_EQ(h.Count(), 1);
    h.Delete(0);
    // Exactly one entry shows that the two bad indexes deleted nothing and that b is still alive.
    EXPECT_EQ(log, (std::vector<std::string>{"~e"}));
    back.reset();
    h.Add(std::make_unique<LoggingOverlay>("f", &log));
    h.Clear();
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(log.back(), "~f");
}

TEST(OverlayHandler, DrawsInThreePassesInDrawOrderWithoutReorderingTheList)
{
    std::vector<std::string> log;
    TImage image(10, 10);
    ScrollingWin view(&image);
    OverlayHandler h;
    h.Comparator = CompareDepth;
    struct {
        const char *name;
        float depth;
        int state;
    } items[] = {{"p", 1, 0}, {"q", 5, 2}, {"r", 3, 0}, {"s", 9, 0}, {"t", 7, 1}};
    for (auto &it : items)
        h.Add(std::make_unique<LoggingOverlay>(it.name, &log, it.depth))->State = it.state;
    // Depths 9, 7, 5, 3, 1 give the draw order s, t, q, r, p. State 0 picks s, r, p for the first
    // drawing pass; t and q follow in the second, by depth and not by their states 1 and 2. The
    // after-pass ignores the state and runs through all five.
    h.Draw(&view);
    // Transforms in list order; then unselected in draw order (deepest first), then the
    // others, then the after-pass over all.
    EXPECT_EQ(log, (std::vector<std::string>{"Tp", "Tq", "Tr", "Ts", "Tt", "Ds", "Dr", "Dp", "Dt", "Dq", "As",
                                             "At", "Aq", "Ar", "Ap"}));
    EXPECT_EQ(Names(h), (std::vector<std::string>{"p", "q", "r", "s", "t"}));
    h.DeselectAll();
    for (int i = 0; i < h.Count(); i++)
        EXPECT_EQ(h.Items(i)->State, 0);
}

TEST(OverlayHandler, SortSurvivesInconsistentComparators)
{
    std::vector<std::string> log;
    std::vector<std::unique_ptr<LoggingOverlay>> owned;
    std::vector<OverlayBase *> list;
    std::mt19937 rng(1);
    for (int i = 0; i < 200; i++) {
        // Depths are whole numbers from 0 to 19 spread over 200 overlays, so many are equal. The
        // list holds bare pointers, which the owned vector keeps alive.
        owned.push_back(std::make_unique<LoggingOverlay>(std::to_string(i), &log, float(rng() % 20)));
        list.push_back(owned.back().get());
    }
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer.
    static std::mt19937 noise(2);
    // The answers -1, 0 and 1 come at random and contradict each other. With std::sort this would
    // be undefined behaviour; here the sort must end and must neither lose nor duplicate a
    // pointer, which the set size then proves.
    SortOverlayList(list, [](OverlayBase *, OverlayBase *) { return int(noise() % 3) - 1; });
    std::set<OverlayBase *> all(list.begin(), list.end());
    EXPECT_EQ(all.size(), 200u); // still a permutation
    // Whole-unit depths make the comparator consistent: the deepest come first.
    SortOverlayList(list, CompareDepth);
    for (std::size_t i = 1; i < list.size(); i++)
        ASSERT_GE(list[i - 1]->Params[2], list[i]->Params[2]) << i;
}

TEST(OverlayKinds, LinesRectanglesAndTheirFlags)
{
    TImage image(30, 30);
    ScrollingWin view(&image);
    view.ScrollX = view.ScrollY = 0;
    OverlayHandler h;
    OverlayRect *rect = h.AddRect(0, 0, 10, 20, 0x00FF00);
    // The stored far corner is the last pixel drawn, one less than the arguments: 10 and 20 become
    // 9 and 19.
    EXPECT_EQ(rect->Params[2], 9);
    EXPECT_EQ(rect->Params[3], 19);
    rect->Visible = false; // a rectangle draws whatever its flag
    image.Picture.fill(0xFF000000u);
    h.Draw(&view);
    // The four sides overlap at the corners, which the set absorbs. Equality with the changed
    // pixels also proves that the inside is not filled.
    std::set<std::pair<int, int>> outline;
    for (int x = 0; x <= 9; x++)
        outline.insert({x, 0}), outline.insert({x, 19});
    for (int y = 0; y <= 19; y++)
        outline.insert({0, y}), outline.insert({9, y});
    EXPECT_EQ(Changed(image.Picture, 0xFF000000u), outline);
    EXPECT_EQ(At(image.Picture, 9, 19), 0x00FF00u);

    h.Clear();
    OverlayLine *line = h.AddLine(2, 3, 12, 3);
    EXPECT_EQ(line->Colour, 0xFF0000u);
    EXPECT_TRUE(line->Visible);
    float mx, my;
    line->Midpoint(&mx, &my);
    EXPECT_FLOAT_EQ(mx, 7);
    EXPECT_FLOAT_EQ(my, 3);
    EXPECT_FLOAT_EQ(line->Length(), 10);
    line->Visible = false;
    image.Picture.fill(0xFF000000u);
    h.Draw(&view);
    EXPECT_TRUE(Changed(image.Picture, 0xFF000000u).empty());
    line->Visible = true;
    view.Zoom = 1; // factor 2, scroll (0, 0): image x 2 .. 12 is screen 4 .. 24
    h.Draw(&view);
    // Columns 4 to 24 inclusive make 21 pixels, so the line stays one pixel thick although the
    // zoom factor is 2.
    EXPECT_EQ(Changed(image.Picture, 0xFF000000u).size(), 21u);
    EXPECT_EQ(At(image.Picture, 4, 6), 0xFF0000u);
    EXPECT_EQ(At(image.Picture, 24, 6), 0xFF0000u);
}

TEST(OverlayKinds, PointCursorAndBitmap)
{
    TImage image(40, 40);
    ScrollingWin view(&image);
    view.ScrollX = view.ScrollY = -10;
    OverlayHandler h;
    auto point = std::make_unique<OverlayPoint>();
    point->SetParams(MakeOverlayParams2(5, 6));
    point->Visible = false; // the point draws whatever its flag
    h.Add(std::move(point));
    image.Picture.fill(0xFF000000u);
    h.Draw(&view);
    std::set<std::pair<int, int>> cross;
    // Scroll -10 moves image point (5, 6) to screen (15, 16). The two diagonals share their
    // centre, so the cross has nine pixels.
    for (int k = -2; k <= 2; k++)
        cross.insert({15 + k, 16 + k}), cross.insert({15 + k, 16 - k});
    EXPECT_EQ(Changed(image.Picture, 0xFF000000u), cross);

    h.Clear();
    WinCursor *cursor = h.Add(std::make_unique<WinCursor>());
    cursor->SetPosition(10, 10);
    cursor->SetRadius(4);
    view.Zoom = 1;
    view.ScrollX = view.ScrollY = 0;
    image.Picture.fill(0xFF000000u);
    h.Draw(&view);
    EXPECT_FLOAT_EQ(cursor->Screen[2], 8); // radius scaled to the screen
    EXPECT_EQ(At(image.Picture, 20, 20), 0xFF000000u) << "the circle is not filled";
    const auto ring = Changed(image.Picture, 0xFF000000u);
    EXPECT_FALSE(ring.empty());
    for (auto [x, y] : ring) {
        // The centre (10, 10) lands on screen (20, 20) at factor 2. Distances are taken from pixel
        // centres, hence the 0.5, and the tolerance leaves room for the pen width and rounding.
        const double d = std::hypot(x + 0.5 - 20, y + 0.5 - 20);
        EXPECT_NEAR(d, 8, 2.5) << x << "," << y;
        EXPECT_EQ(At(image.Picture, x, y) & 0xFFFFFFu, 0xFF0000u);
    }
    cursor->Visible = false;
    image.Picture.fill(0xFF000000u);
    h.Draw(&view);
    EXPECT_TRUE(Changed(image.Picture, 0xFF000000u).empty());

    h.Clear();
    OverlayBitmap *bitmap = h.Add(std::make_unique<OverlayBitmap>());
    EXPECT_EQ(bitmap->Picture->Format, pf32bit);
    bitmap->Picture->SetSize(2, 1, pf32bit);
    // The second word, 0, must be skipped as transparent. Had it been painted, its zero top byte
    // would differ from the fill and (4, 4) would appear among the changed pixels.
    const Word words[2] = {0x00ABCDEF, 0};
    std::memcpy(bitmap->Picture->Data, words, sizeof words);
    bitmap->SetParams(MakeOverlayParams2(3, 4));
    view.Zoom = 0;
    image.Picture.fill(0xFF000000u);
    h.Draw(&view);
    EXPECT_EQ(bitmap->View, &view);
    EXPECT_EQ(Changed(image.Picture, 0xFF000000u), (std::set<std::pair<int, int>>{{3, 4}}));
    EXPECT_EQ(At(image.Picture, 3, 4), 0x00ABCDEFu);
    // Drawing the bitmap goes through the view, which must end up with the draw mode and the empty
    // source it had before.
    EXPECT_EQ(view.DrawMode, 1);
    EXPECT_EQ(view.Source, nullptr);
}

TEST(OverlayKinds, OnlyTreeNodesCanBePicked)
{
    OverlayPoint point;
    OverlayLine line;
    OverlayRect rect;
    OverlayBitmap bitmap;
    WinCursor cursor;
    for (OverlayBase *o : std::initializer_list<OverlayBase *>{&point, &line, &rect, &bitmap, &cursor}) {
        // These kinds answer -1 at a point, meaning no hit.
        EXPECT_EQ(o->HitDistance(1, 2), -1.0f);
        EXPECT_EQ(o->Colour, 0xFF0000u);
        EXPECT_TRUE(o->Visible);
        EXPECT_EQ(o->State, 0);
        EXPECT_EQ(o->Owner, nullptr);
    }
    cursor.Offset = 0.5f;
    cursor.SetPosition(3, 4);
    // The offset is subtracted from both coordinates as the position is stored: 3 - 0.5 = 2.5.
    EXPECT_FLOAT_EQ(cursor.Params[0], 2.5f);
    EXPECT_FLOAT_EQ(cursor.Params[1], 3.5f);
}
} // namespace
