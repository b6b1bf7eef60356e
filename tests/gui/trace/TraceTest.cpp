// Semi-automatic tracing through the real main window on a generated stack with a bright curved
// tube (and its inverse): press, moves along the tube, release; Esc, clicks, closing mid-trace, an
// idle worker, and many traces in a row with the worker routing.
#include "gui/Winprogressdialog.h"
#include "tests/core/tracing/engine/SyntheticTube.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/StackFiles.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/HangLimit.h"
#include "tests/support/Watchdog.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <chrono>
#include <cmath>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <time.h>

using namespace tubestack;

namespace
{
class Trace : public GuiProgressFixture
{
protected:
    // The window in semi-automatic mode on the tube stack, at the tube's slice, with the neurite
    // radius slider at the tube's width. A Height above the tube stack's adds background rows.
    TMainGUI &Open(bool Dark, int Height = tubestack::Height)
    {
        TMainGUI &w = MakeActive();
        w.resize(900, 700);
        // Made in memory: the file loader's thread pool lives in Qt, which ThreadSanitizer cannot
        // see into, and the loading is not what these tests are about.
        SerialStack *stack = BuildTubeStack(*w.Stacks, Dark);
        for (int i = 0; Height != tubestack::Height && i < stack->SliceCount(); ++i) {
            TFakeBitmap *from = stack->GetBitmap(i);
            auto taller = std::make_unique<TFakeBitmap>(Width, Height, pf8bit);
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    taller->Row(y)[x] = y < tubestack::Height ? from->Row(y)[x] : from->Row(y % 8)[x];
            stack->GetSlice(i)->SetImage(std::move(taller));
        }
        w.SetUpNewStack();
        w.UpdateSliceBar();
        w.SetZoomLevel(0);
        w.SetSlice(true, float(TubeSlice));
        w.TSmoothing->setValue(20);
        (Dark ? w.RDarkDendrites : w.RLightDendrites)->click();
        w.BAutoTrace->click();
        w.RefreshDisplay();
        return w;
    }

    QPoint Screen(int x, int y) { return window->View->ImageToScreenPoint(float(x) + 0.5f, float(y) + 0.5f); }
    void Press(int x, int y, Qt::MouseButton b = Qt::LeftButton)
    {
        QPoint s = Screen(x, y);
        window->ImageMouseDown(b, Qt::NoModifier, s.x(), s.y());
    }
    void Move(int x, int y)
    {
        QPoint s = Screen(x, y);
        window->ImageMouseMove(Qt::NoModifier, s.x(), s.y());
    }
    void Release(int x, int y, Qt::MouseButton b = Qt::LeftButton)
    {
        QPoint s = Screen(x, y);
        window->ImageMouseUp(b, Qt::NoModifier, s.x(), s.y());
    }
    // Waits until the worker's route reaches (x, y) of the tube's slice.
    testing::AssertionResult WaitReached(int x, int y)
    {
        const testsupport::HangLimit limit(std::chrono::seconds(120));
        while (!limit.Up()) {
            {
                std::lock_guard<std::mutex> lock(window->Router->StateLock());
                if (window->FindRouteEnd(x, y, float(TubeSlice), 1))
                    return testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return testing::AssertionFailure() << "no route yet, stopped by " << limit.Describe();
    }
    // Press on the tube at From, moves along it to To waiting for the route at each step.
    void TraceAlong(int From, int To)
    {
        Press(From, CentreRow(From));
        ASSERT_TRUE(window->Tracing);
        for (int x = From + 5; x <= To; x += 5) {
            Move(x, CentreRow(x));
            ASSERT_TRUE(WaitReached(x, CentreRow(x))) << "x " << x;
        }
        Move(To, CentreRow(To));
        ASSERT_TRUE(WaitReached(To, CentreRow(To)));
    }
    static double WorkerSeconds(std::thread &t)
    {
        clockid_t id;
        if (pthread_getcpuclockid(t.native_handle(), &id) != 0)
            return -1;
        timespec ts{};
        clock_gettime(id, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    int InGroup(int Group)
    {
        int n = 0;
        for (int i = 0; i < window->View->Overlays->Count(); ++i)
            n += window->View->Overlays->Items(i)->Group == Group;
        return n;
    }
    static int Roots(TreeHandler *tree)
    {
        int roots = 0;
        for (int i = 0; i < tree->NodeCount(); ++i)
            roots += tree->Node(i)->Parent == nullptr;
        return roots;
    }
};

class TraceVariants : public Trace, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TraceVariants, NodesLieOnTheTubeAndASecondDragContinues)
{
    const bool dark = GetParam();
    TMainGUI &w = Open(dark);
    // The light variant leaves the radius steps out: its nodes keep the route's radius.
    if (!dark) {
        w.checkRadEst->setChecked(false);
        w.checkRadiusMedian->setChecked(false);
    }
    TraceAlong(10, 125);
    // The preview: the route to the cursor and the patch outlines; with the Routing display, the
    // patches' route-cost pictures of this slice.
    w.MShowRouted->trigger();
    // A move whose reader lock found the worker inside a long cycle leaves the preview as it was.
    for (int tries = 0; tries < 100 && InGroup(2) == 0; ++tries)
        Move(125, CentreRow(125));
    EXPECT_GT(InGroup(1), 10);
    EXPECT_GT(InGroup(2), 0);
    EXPECT_GT(InGroup(3), 0);
    Release(125, CentreRow(125));
    for (int g = 0; g <= 3; ++g)
        EXPECT_EQ(InGroup(g), 0) << g;
    EXPECT_FALSE(w.Tracing);
    EXPECT_FALSE(w.WorkerThread.joinable());
    TreeHandler *tree = w.Tree();
    const int first = tree->NodeCount();
    ASSERT_GE(first, 8);
    bool radiusChanged = false;
    for (int i = 0; i < first; ++i) {
        TreeOverlay *n = tree->Node(i);
        EXPECT_LE(DistanceToCentre(n->X(), n->Y()), 2.0) << n->X() << ", " << n->Y();
        EXPECT_NEAR(n->Z(), float(TubeSlice), 1.0f);
        radiusChanged |= n->Radius() != 1.0f;
    }
    EXPECT_EQ(radiusChanged, dark) << "radius estimation ran against its check box";
    EXPECT_EQ(w.UndoTree->NodeCount(), 0);
    // The node at the release point is selected, so the trace can go on from it.
    ASSERT_EQ(tree->CountSelected(), 1);
    TreeOverlay *end = tree->FirstSelected();
    EXPECT_NEAR(end->X(), 125.5f, 2.0f);
    EXPECT_EQ(w.StatusText(1).toStdString(), "1 node selected");
    EXPECT_TRUE(w.TraceHint->text().isEmpty());
    EXPECT_EQ(Roots(tree), 1);

    // A second drag from just beyond the end (not on a node) joins the new piece to it.
    w.RefreshDisplay();
    TraceAlong(127, 245);
    EXPECT_EQ(w.LeftDrag.NodePress, 0);
    Release(245, CentreRow(245));
    ASSERT_GT(tree->NodeCount(), first + 5);
    for (int i = 0; i < tree->NodeCount(); ++i)
        EXPECT_LE(DistanceToCentre(tree->Node(i)->X(), tree->Node(i)->Y()), 2.0);
    EXPECT_EQ(Roots(tree), 1) << "the second piece did not join the first";
    EXPECT_EQ(w.UndoTree->NodeCount(), first);
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, TraceVariants, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

TEST_F(Trace, EscStopsTheWorkerButTheTraceGoesOnUntilTheRelease)
{
    TMainGUI &w = Open(false);
    TraceAlong(10, 60);
    const int linesTo60 = InGroup(1);
    ASSERT_GT(linesTo60, 0);
    w.KeyDown(Qt::Key_Escape);
    EXPECT_FALSE(w.WorkerThread.joinable());
    EXPECT_EQ(w.Worker.Status.load(), 1);
    // Still tracing: Ctrl steps the Autotrace Display and the preview follows the cursor over the
    // route reached so far.
    EXPECT_TRUE(w.Tracing);
    w.KeyDown(Qt::Key_Control);
    w.KeyUp(Qt::Key_Control);
    EXPECT_TRUE(w.MShowRouted->isChecked());
    Move(30, CentreRow(30));
    EXPECT_GT(InGroup(1), 0);
    EXPECT_LT(InGroup(1), linesTo60);
    EXPECT_GT(InGroup(2), 0);
    Move(60, CentreRow(60));
    Release(60, CentreRow(60));
    EXPECT_FALSE(w.Tracing);
    EXPECT_GE(w.Tree()->NodeCount(), 4);
    EXPECT_EQ(w.Tree()->CountSelected(), 1);
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

TEST_F(Trace, ClickWithoutMotionAddsNothingAndDeselects)
{
    TMainGUI &w = Open(false);
    TreeOverlay *kept = w.Tree()->AddNode(200, 30, TubeSlice, 3, nullptr);
    kept->State = 2;
    w.StoreUndo();
    w.Tree()->AddNode(220, 30, TubeSlice, 3, nullptr);
    w.RefreshDisplay();
    Press(60, CentreRow(60));
    EXPECT_TRUE(w.Tracing);
    Release(60, CentreRow(60));
    EXPECT_FALSE(w.WorkerThread.joinable());
    EXPECT_EQ(w.Tree()->NodeCount(), 2);
    EXPECT_EQ(w.Tree()->CountSelected(), 0);
    // The click changed nothing, so the only undo level is kept.
    EXPECT_EQ(w.UndoTree->NodeCount(), 1);
}

TEST_F(Trace, ClosingTheWindowMidTraceEndsTheWorker)
{
    TMainGUI &w = Open(false);
    Press(10, CentreRow(10));
    for (int x = 15; x <= 80; x += 5)
        Move(x, CentreRow(x));
    ASSERT_TRUE(w.WorkerThread.joinable());
    messages.Answers.push_back(mrYes);
    w.close();
    EXPECT_FALSE(w.WorkerThread.joinable());
    EXPECT_FALSE(w.Tracing);
    window.reset();
    // Destroyed without a close: the destructor joins the worker before the router and the
    // stacks go.
    Open(false);
    Press(10, CentreRow(10));
    Move(40, CentreRow(40));
    ASSERT_TRUE(window->WorkerThread.joinable());
    window.reset();
}

TEST_F(Trace, IdleWorkerSleepsAndTheStatusBarSaysWhy)
{
    TMainGUI &w = Open(false);
    w.TrackBar1->setValue(20); // the strictest threshold: the search soon stops near the start
    Press(10, CentreRow(10));
    Move(60, 200); // background, far from the tube
    const testsupport::HangLimit idleLimit(std::chrono::seconds(120));
    while (!w.Worker.Idle.load() && !idleLimit.Up())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(w.Worker.Idle.load()) << idleLimit.Describe();
    const double before = WorkerSeconds(w.WorkerThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double used = WorkerSeconds(w.WorkerThread) - before;
    EXPECT_GE(used, 0.0);
    EXPECT_LT(used, 0.05) << "the idle worker burns CPU";
    // The status bar says so once the worker has run dry, through the event loop, with or without
    // a further move (a move wakes the worker, which runs dry again a moment later).
    auto statusOnceIdle = [&] {
        const testsupport::HangLimit limit(std::chrono::seconds(20));
        while (w.StatusText(1).toStdString() != TMainGUI::SearchStoppedText && !limit.Up()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return w.StatusText(1).toStdString();
    };
    w.RefreshDisplay(); // whatever the last move said is gone
    ASSERT_NE(w.StatusText(1).toStdString(), TMainGUI::SearchStoppedText);
    EXPECT_EQ(statusOnceIdle(), TMainGUI::SearchStoppedText) << "not said without a further move";
    Move(61, 200);
    EXPECT_EQ(statusOnceIdle(), TMainGUI::SearchStoppedText) << "not said after a move";
    // The target moves on while the worker still sleeps at the old one (its report of running dry
    // arriving after the move, before it woke): that idleness says nothing of the new target.
    // Tried again should the worker wake by itself meanwhile.
    bool asleep = false;
    for (int tries = 0; !asleep && tries < 3; ++tries) {
        ASSERT_EQ(statusOnceIdle(), TMainGUI::SearchStoppedText);
        w.RefreshDisplay();
        unsigned old;
        {
            std::lock_guard<std::mutex> lock(w.Worker.WakeLock);
            old = w.Worker.TargetGeneration++; // the worker is not woken
        }
        w.ShowTraceProgress();
        {
            std::lock_guard<std::mutex> lock(w.Worker.WakeLock);
            asleep = w.Worker.Idle.load() && w.Worker.IdleGeneration == old;
        }
        if (asleep)
            EXPECT_NE(w.StatusText(1).toStdString(), TMainGUI::SearchStoppedText) << "said of the old target";
        w.Worker.Wake.notify_all();
    }
    EXPECT_TRUE(asleep) << "the worker never slept through the test";
    const int patches = w.Router->Patchwork->Count();
    ASSERT_GT(patches, 0);
    Release(61, 200);
    EXPECT_EQ(w.Tree()->NodeCount(), 0);
    EXPECT_FALSE(w.WorkerThread.joinable());
    // No route reached the release point: the patches stay until the next start, and the status
    // bar keeps saying why, in the names of the controls to try.
    EXPECT_EQ(w.Router->Patchwork->Count(), patches);
    EXPECT_EQ(w.TraceHint->text().toStdString(),
              "Nothing was traced: the search stopped short of the release point.  The neurite may be "
              "fainter than \"Neurite Threshold\" lets through (try a lower setting), or \"Light "
              "Dendrites\" may not match the image (neurites darker than the background need \"Dark "
              "Dendrites\").");
    EXPECT_TRUE(w.TraceHint->isVisible());
    w.RefreshDisplay();
    Move(62, 200);
    EXPECT_FALSE(w.TraceHint->text().isEmpty()) << "gone at the next redraw";
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front(); // no dialog
    // The next trace starts afresh.
    w.TrackBar1->setValue(4);
    Press(10, CentreRow(10));
    EXPECT_TRUE(w.TraceHint->text().isEmpty());
    EXPECT_FALSE(w.TraceHint->isVisible());
    Release(10, CentreRow(10));
}

TEST_F(Trace, ManyTracesInARowWithTheWorkerRouting)
{
    TMainGUI &w = Open(false);
    NoiseGenerator random(7);
    for (int round = 0; round < 30; ++round) {
        const int x0 = 20 + int(random.Next() % 200);
        Press(x0, CentreRow(x0));
        for (int m = 1; m <= 4; ++m) {
            const int x = std::min(250, x0 + m * 4);
            Move(x, CentreRow(x) + int(random.Next() % 5) - 2);
            if (round % 5 == 0 && m == 2)
                w.TrackBar1->setValue(int(random.Next() % 8));
            if (round % 7 == 3 && m == 3)
                w.KeyDown(Qt::Key_Escape);
            std::this_thread::sleep_for(std::chrono::milliseconds(int(random.Next() % 4)));
        }
        const int x1 = std::min(250, x0 + 16);
        Release(x1, CentreRow(x1));
        EXPECT_FALSE(w.WorkerThread.joinable());
    }
    EXPECT_TRUE(w.Tree()->SortParentFirst());
    for (int i = 0; i < w.Tree()->NodeCount(); ++i)
        EXPECT_LE(std::fabs(w.Tree()->Node(i)->X() - 128.0f), 130.0f);
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

// Under ThreadSanitizer this shows the tracing controls changing the router's parameters under
// its lock while the worker routes.
TEST_F(Trace, ControlsChangeWhileTheWorkerRoutes)
{
    TMainGUI &w = Open(false);
    Press(10, CentreRow(10));
    for (int i = 0; i < 40; ++i) {
        // Moving on along the tube keeps the worker expanding and making patches.
        Move(10 + i * 6, CentreRow(10 + i * 6));
        w.TrackSegLength->setValue(5 + i % 10);
        (i % 2 ? w.RDarkDendrites : w.RLightDendrites)->click();
        w.checkImprovedMidline->click();
        w.TrackBar1->setValue(i % 5);
        w.TSmoothing->setValue(15 + i % 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(w.Worker.Status.load(), 0);
    Release(245, CentreRow(245));
    EXPECT_FALSE(w.WorkerThread.joinable());
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

// The join rule of a trace's release: the new piece joins the selected node only when exactly one
// is selected and the piece starts closer to it in the plane than 0.05 x the larger side of the
// first stack's first slice (here 256 x 400: 20 pixels, where the width would give 12.8).
TEST_F(Trace, ANewPieceJoinsTheOneSelectedNodeWithinAFractionOfTheLargerSide)
{
    TMainGUI &w = Open(false, 400);
    // Nodes close together, so that the piece's start node lies within 2 pixels of the press.
    w.TrackSegLength->setValue(2);
    struct Row {
        const char *Name;
        std::vector<float> Above; // selected nodes, this far above the press point
        bool Joins;
    };
    const Row rows[] = {
        {"one selected within", {16}, true},
        {"one selected beyond", {24}, false},
        {"two selected, one within", {14, 60}, false},
        {"none selected", {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        w.Tree()->Clear();
        const float px = 60.5f, py = float(CentreRow(60)) + 0.5f;
        std::vector<TreeOverlay *> targets;
        for (float d : row.Above) {
            targets.push_back(w.Tree()->AddNode(px, py - d, float(TubeSlice), 1, nullptr));
            targets.back()->State = 2;
        }
        w.Tree()->AddNode(px, py - 120, float(TubeSlice), 1, nullptr); // unselected, far
        const int roots = Roots(w.Tree());
        w.RefreshDisplay();
        TraceAlong(60, 110);
        ASSERT_EQ(w.LeftDrag.NodePress, 0);
        Release(110, CentreRow(110));
        ASSERT_GT(w.Tree()->NodeCount(), int(row.Above.size()) + 4);
        EXPECT_EQ(Roots(w.Tree()), row.Joins ? roots : roots + 1);
        EXPECT_EQ(targets.empty() ? 0 : targets.front()->ChildCount, row.Joins ? 1 : 0);
    }
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

float ThrowingCost(void *, RouteCell *, RouteCell *)
{
    throw std::runtime_error("cost");
}

TEST_F(Trace, AnExceptionInTheWorkerAbortsTheTrace)
{
    for (bool releaseAtOnce : {false, true}) {
        TMainGUI &w = Open(false);
        w.Router->Finder->CostFunction = ThrowingCost;
        messages.Texts.clear();
        Press(10, CentreRow(10));
        const testsupport::HangLimit limit(std::chrono::seconds(30));
        while (w.Worker.Status.load() == 0 && !limit.Up())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(w.Worker.Status.load(), 2) << limit.Describe();
        if (releaseAtOnce) {
            Release(30, CentreRow(30));
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0], "Unknown error occurred in tracing thread.  Tracing aborted.");
        } else {
            Move(30, CentreRow(30));
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0], "Error: exception thrown in tracing algorithms.  Tracing aborted.");
            EXPECT_FALSE(w.LeftDrag.Active);
            Release(30, CentreRow(30));
            EXPECT_EQ(messages.Texts.size(), 1u);
        }
        EXPECT_FALSE(w.Tracing);
        EXPECT_FALSE(w.WorkerThread.joinable());
        EXPECT_EQ(w.Router->Patchwork->Count(), 0);
        EXPECT_EQ(w.Tree()->NodeCount(), 0);
        window.reset();
    }
}

// A long route over a stack read on first use: the slices the worker reads for a new column of
// patches are let go by the GUI thread as the worker reads them (a queued call), not only at the
// next redraw, so what is held stays near the budget while the worker runs.
TEST_F(Trace, TheSlicesTheWorkerReadsAreLetGoWithinTheBudgetWhileItRuns)
{
    constexpr int Side = 1024, Depth = 24, Plane = 12;
    constexpr std::int64_t SliceBytes = std::int64_t(Side) * Side, Budget = 3 * SliceBytes;
    const testsupport::Watchdog watchdog(std::chrono::seconds(240), "A trace over a stack read on first use");
    const std::string file = MakeDeflateStackFile(dir.File("deep.tif"), Side, Depth);
    SetStackMemoryBudget(Budget);
    testsupport::BudgetScope restore;
    TMainGUI &w = MakeActive();
    w.resize(900, 700);
    // Loaded here rather than through the file loader, whose thread pool ThreadSanitizer cannot
    // see into.
    SerialStack *stack = w.Stacks->AddStack();
    ASSERT_TRUE(stack->LoadStack(file, false));
    ASSERT_TRUE(stack->LoadAllBitmaps());
    ASSERT_TRUE(stack->LoadDeferred());
    messages.Texts.clear(); // what the stack takes, said once
    w.SetUpNewStack();
    w.UpdateSliceBar();
    w.SetZoomLevel(0);
    w.SetSlice(true, float(Plane));
    w.BAutoTrace->click();
    w.RefreshDisplay();
    // The patches made so far, or -1 while the worker is in a cycle: the GUI thread never waits
    // out a cycle, as the preview does not.
    auto patches = [&] {
        std::unique_lock<std::mutex> lock(w.Router->StateLock(), std::try_to_lock);
        return lock.owns_lock() ? w.Router->Patchwork->Count() : -1;
    };

    Press(100, 100); // a column of patches over the planes around 12, read on this thread
    ASSERT_TRUE(w.Tracing);
    int column = -1;
    for (const testsupport::HangLimit limit(std::chrono::seconds(60)); column < 0 && !limit.Up();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        column = patches();
    }
    ASSERT_GE(column, 8);
    Move(600, 100); // the worker reads another column, of slices mostly let go since
    ResetSliceMemoryPeak();
    const testsupport::HangLimit limit(std::chrono::seconds(120));
    int made = column;
    while (made < 2 * column && !limit.Up()) {
        QCoreApplication::processEvents(); // the GUI thread's event loop, without a redraw
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        made = std::max(made, patches());
    }
    ASSERT_EQ(made, 2 * column) << limit.Describe();
    QCoreApplication::processEvents();
    const std::int64_t peak = SliceMemoryPeak(), held = SliceMemoryHeld();
    Release(600, 100);
    EXPECT_FALSE(w.WorkerThread.joinable());
    // The slice on show, the one the worker reads and the budget; a little more when the worker
    // reads faster than the GUI thread gets round to it. Left to the next redraw, the worker's
    // column would hold most of its eleven slices.
    EXPECT_LE(peak, Budget + 3 * SliceBytes) << double(peak) / double(SliceBytes) << " slices";
    EXPECT_LE(held, Budget);
}

TEST_F(Trace, NullBlockIsRefused)
{
    EXPECT_EQ(AutoTraceThread(nullptr), 1);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "Error: Automatic tracing thread cannot run with NULL parameters!");
}
} // namespace
