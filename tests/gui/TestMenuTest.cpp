// The hidden Test menu, reached by code: saved traces written at the end of a trace and replayed,
// cost functions and the depth penalty, Save Stack, the timing tests, the matrix, rotation and
// test-cube commands, overlay deletion and the line-drawing timer.
#include "GuiFixture.h"
#include "StackFiles.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "platform/InputBox.h"
#include "tests/core/tracing/engine/SyntheticTube.h"
#include "tests/support/HangLimit.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <tuple>

using namespace tubestack;

namespace
{
// A node with its parent's position: equal lists mean the same tree, node for node.
using NodeRecord = std::tuple<float, float, float, float, int, bool, float, float, float>;

// Flattens a tree into records that can be compared across two handlers. The parent goes in by
// position, because pointers and indexes differ between trees. A root gets zeros there, and the
// bool beside them tells it from a child whose parent sits at (0, 0, 0). Floats are compared
// exactly, so a replay has to repeat the arithmetic, not just come close.
std::vector<NodeRecord> Nodes(TreeHandler *tree)
{
    std::vector<NodeRecord> nodes;
    for (int i = 0; i < tree->NodeCount(); ++i) {
        TreeOverlay *n = tree->Node(i), *p = n->Parent;
        nodes.emplace_back(n->X(), n->Y(), n->Z(), n->Radius(), n->Type, p != nullptr, p ? p->X() : 0,
                           p ? p->Y() : 0, p ? p->Z() : 0);
    }
    // Sorting takes the order of creation out of the comparison: two trees with the same nodes
    // added in another order still compare equal.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

int OverlaysInGroup(OverlayHandler *h, int group)
{
    int n = 0;
    for (int i = 0; i < h->Count(); ++i)
        n += h->Items(i)->Group == group;
    return n;
}

// The number of milliseconds in "... took 123ms".
long long Milliseconds(const std::string &text)
{
    // Finds the last "ms", then the space before it. In "took 123ms" the space is at 4 and "ms" at
    // 8, so three characters from 5 are parsed. Text without a number there makes stoll throw,
    // which fails the calling test.
    size_t end = text.rfind("ms"), begin = text.rfind(' ', end);
    return std::stoll(text.substr(begin + 1, end - begin - 1));
}

// Adds a scripted input box to the GUI fixture: a test queues replies in answers before it runs a
// command, each box shown is logged in inputs and takes one reply from the front, and with no
// reply queued the box counts as cancelled. The helpers put a synthetic tube into a window and
// trace along it without the mouse, which gives the tests a route to save, replay and compare.
class TestMenu : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        platform::SetInputAsker([this](const platform::InputRequest &r, std::string &text) {
            inputs.push_back(r);
            // Two cases cancel: an empty queue, and a queued nullopt. Only the second has an entry
            // to remove, so that the next box gets the next reply.
            if (answers.empty() || !answers.front()) {
                if (!answers.empty())
                    answers.pop_front();
                // Text is filled in even on Cancel, so a command that ignores the false result and
                // parses the text anyway shows up as an unexpected message or value.
                text = "typed but cancelled";
                return false;
            }
            // Copied out before the pop, which destroys the string it came from.
            text = *answers.front();
            answers.pop_front();
            return true;
        });
    }
    void TearDown() override
    {
        // The asker captures this fixture, so it has to be gone before the fixture is; otherwise a
        // later input box would call into a destroyed object.
        platform::SetInputAsker(nullptr);
        GuiFixture::TearDown();
    }

    // The window on the tube stack (made in memory), neurite radius slider at the tube's width.
    TMainGUI &OpenTube()
    {
        // The stack is built straight into the window's Stacks, past the loading command, so the
        // set-up steps that follow are called by hand. The parameters are applied last, once the
        // slider and the radio button have their values. Smoothing 20 stands for a Sigma of 2.0, a
        // tenth of the slider.
        TMainGUI &w = Make();
        BuildTubeStack(*w.Stacks, false);
        w.SetUpNewStack();
        w.UpdateSliceBar();
        w.SetSlice(true, float(TubeSlice));
        w.TSmoothing->setValue(20);
        w.RLightDendrites->click();
        w.ApplyTracingParameters();
        return w;
    }

    // Traces along the tube as the worker does (batches, then the patchwork follows the
    // cursor), from x = 10 to x = 200; answers the route's nodes, made in a tree of their own.
    void TraceAlongTube(TMainGUI &w, TreeHandler &nodes)
    {
        // The assertions here return from this helper only, not from the test that called it, so
        // callers check the node count of the tree before they go on.
        PatchworkRouter &r = *w.Router;
        ASSERT_TRUE(r.InitialiseRouting(10, CentreRow(10), TubeSlice));
        for (int x = 15; x <= 200; x += 5) {
            // Moves the cursor target 5 pixels at a time and gives each target at most 400 rounds.
            // A target that is never reached therefore ends the loop instead of hanging it, and
            // the route assertion at the end reports the failure.
            for (int i = 0; i < 400; ++i) {
                // GetCell can answer null, so the cell is tested for existence before it is tested
                // for being reached.
                RouteCell *c = r.GetCell(x, CentreRow(x), float(TubeSlice));
                if (c && IsReached(c))
                    break;
                r.Expand(500);
                r.ExtendPatchwork(x, CentreRow(x), float(TubeSlice));
            }
        }
        // Type 3 matches what a replay gives its nodes. Type is part of NodeRecord, so another
        // value here would make every comparison with a replayed tree fail.
        ASSERT_TRUE(r.RouteToTree(200, CentreRow(200), TubeSlice, &nodes, 3));
    }

    // Looks the action up by its Qt object name. The name has to match exactly, as findChild
    // answers null for an unknown one and the tests use the result directly.
    QAction *Item(TMainGUI &w, const char *name) { return w.findChild<QAction *>(name); }

    std::vector<platform::InputRequest> inputs;
    std::deque<std::optional<std::string>> answers; // none: Cancel
};

// Hiding the menu does not disable its actions: trigger() still works on them, which is how the
// other tests run the commands. A second trigger has to undo the tick of the first. Cost function
// 8, exponents 4 and 1, is the one ticked in a new window.
TEST_F(TestMenu, StaysHiddenAndItsItemsAreReachable)
{
    TMainGUI &w = Make();
    EXPECT_FALSE(w.Test1->menuAction()->isVisible());
    EXPECT_FALSE(w.AutotraceTest->isChecked());
    Item(w, "AutotraceTest")->trigger();
    EXPECT_TRUE(w.AutotraceTest->isChecked());
    Item(w, "AutotraceTest")->trigger();
    EXPECT_FALSE(w.AutotraceTest->isChecked());
    EXPECT_TRUE(w.CostFunctionItems[8]->isChecked());
}

TEST_F(TestMenu, ASavedTraceReplaysNodeForNode)
{
    TMainGUI &w = OpenTube();
    TreeHandler traced;
    TraceAlongTube(w, traced);
    ASSERT_GE(traced.NodeCount(), 10);

    // The end of a trace with Autotrace Testing ticked: the file is asked for and written.
    chosen.push_back(dir.File("trace"));
    ASSERT_TRUE(w.SaveTestTrace());
    ASSERT_TRUE(requests.back().Save);
    EXPECT_EQ(requests.back().Filter, "Text files (*.txt)");
    ASSERT_TRUE(FileExists(dir.File("trace.txt"))); // the dialog's default extension
    // Counted before the reset, as the replay has to build the same number of patches again from
    // the file alone.
    const int patches = w.Router->Patchwork->Count();
    w.Router->Reset();

    // Another Sigma on the slider: the file's replaces it. The threshold is the slider's (the
    // same here, so the route is the same).
    w.TSmoothing->setValue(50);
    messages.Texts.clear();
    chosen.push_back(dir.File("trace.txt"));
    w.LoadSavedTrace1Click();
    EXPECT_FALSE(requests.back().Save);
    // The slider at 50 would give 5.0; 2.0 shows that the value came from the file.
    EXPECT_FLOAT_EQ(w.Router->Patchwork->Sigma, 2.0f);
    EXPECT_EQ(w.Router->Patchwork->Count(), patches);
    ASSERT_EQ(messages.Texts.size(), 2u) << (messages.Texts.empty() ? "" : messages.Texts[0]);
    // Position 0 means the message starts with this text. The rest is a measured time, which
    // differs from run to run.
    EXPECT_EQ(messages.Texts[0].find(IntToStr(patches) + " patches successfully processed in "), 0u);
    EXPECT_EQ(messages.Texts[1].find("Route successfully calculated in "), 0u);
    EXPECT_EQ(Nodes(w.Tree()), Nodes(&traced));
    OverlayHandler *overlays = w.View->Overlays.get();
    // The replay draws one overlay in group 3 for each patch and puts the route into group 1.
    EXPECT_EQ(OverlaysInGroup(overlays, 3), patches);
    EXPECT_GT(OverlaysInGroup(overlays, 1), 0);
    // The current group has to be back at 0 after the replay, or whatever is drawn next would be
    // filed under one of the replay's groups.
    EXPECT_EQ(overlays->CurrentGroup, 0);
}

TEST_F(TestMenu, ALoadedTraceRoutesWithTheSlidersThreshold)
{
    TMainGUI &w = OpenTube();
    TreeHandler traced;
    TraceAlongTube(w, traced);
    chosen.push_back(dir.File("trace.txt"));
    ASSERT_TRUE(w.SaveTestTrace());
    w.Router->Reset();
    w.TrackBar1->setValue(2);
    chosen.push_back(dir.File("trace.txt"));
    w.LoadSavedTrace1Click();
    // Slider step 2 gives 2 * 0.05 * 256 = 25.6, cut to 25. The expectation repeats the float cast
    // so that both sides round alike.
    EXPECT_EQ(w.Router->Finder->Threshold, int(float(2 * 0.05) * 256));
    EXPECT_GT(w.Tree()->NodeCount(), 1);
}

// The end of a trace through the mouse with "Autotrace Testing" ticked writes the trace; replayed
// (post-processing off on both sides) it gives the same nodes.
TEST_F(TestMenu, AutotraceTestingSavesTheTraceAtItsEnd)
{
    TMainGUI &w = MakeActive();
    w.resize(900, 700);
    BuildTubeStack(*w.Stacks, false);
    w.SetUpNewStack();
    w.UpdateSliceBar();
    w.SetZoomLevel(0);
    w.SetSlice(true, float(TubeSlice));
    w.TSmoothing->setValue(20);
    w.RLightDendrites->click();
    for (QCheckBox *box : {w.checkZEstimation, w.checkRadEst, w.checkRadiusMedian})
        box->setChecked(false);
    w.BAutoTrace->click();
    w.RefreshDisplay();
    Item(w, "AutotraceTest")->trigger();

    // The half pixel aims at the middle of the image pixel, so rounding to whole screen
    // coordinates does not slip into a neighbouring one.
    auto screen = [&](int x) {
        return w.View->ImageToScreenPoint(float(x) + 0.5f, float(CentreRow(x)) + 0.5f);
    };
    QPoint p = screen(10);
    w.ImageMouseDown(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    ASSERT_TRUE(w.Tracing);
    for (int x = 15; x <= 120; x += 5) {
        p = screen(x);
        w.ImageMouseMove(Qt::NoModifier, p.x(), p.y());
        // A new limit for each cursor step: 120 seconds to reach this one point, not for the whole
        // trace.
        const testsupport::HangLimit limit(std::chrono::seconds(120));
        bool reached = false;
        while (!reached && !limit.Up()) {
            {
                // The search runs beside this thread and changes the same routing state, so the
                // lookup takes the router's lock. The inner block frees it before the sleep;
                // holding it there would stall the search being waited for.
                std::lock_guard<std::mutex> lock(w.Router->StateLock());
                reached = w.FindRouteEnd(x, CentreRow(x), float(TubeSlice), 0) != nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(reached) << x << ", stopped by " << limit.Describe();
    }
    // Queued before the button is released, because the release itself ends the trace and opens
    // the save dialog.
    chosen.push_back(dir.File("mouse.txt"));
    w.ImageMouseUp(Qt::LeftButton, Qt::NoModifier, p.x(), p.y());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Save);
    ASSERT_TRUE(FileExists(dir.File("mouse.txt")));
    for (int i = 0; i < w.Tree()->NodeCount(); ++i)
        w.Tree()->Node(i)->Type = 3; // the replay's type; the trace takes the segment box's
    // The records are copies, so they outlive the Clear that follows.
    const std::vector<NodeRecord> traced = Nodes(w.Tree());
    ASSERT_GE(traced.size(), 8u);

    w.Tree()->Clear();
    chosen.push_back(dir.File("mouse.txt"));
    w.LoadSavedTrace1Click();
    EXPECT_EQ(Nodes(w.Tree()), traced);
}

// A file that does not load, or whose target is never reached, adds no node and no overlay.
TEST_F(TestMenu, AFailedLoadAddsNothing)
{
    struct Case {
        const char *Name;
        std::string Text;
        const char *Message;
    };
    // Eight lines: Sigma, threshold, then three coordinates each for the start and the target. A
    // patch adds five more, the last being its parent's index, with -1 for none.
    const std::string header =
        "2\n51\n10\n" + IntToStr(CentreRow(10)) + "\n5\n200\n" + IntToStr(CentreRow(200)) + "\n5\n";
    const Case cases[] = {
        {"too short", "2\n51\n10\n", "There are only 3 lines in the specified file."},
        {"no patches", header, "Error: no nodes remain to be routed"},
        {"parent index", header + "0\n0\n128\n5\n0\n", "ParentIndex too high"},
        {"not a number", header + "0\n0\nbig\n5\n-1\n", "line 11"},
    };
    // One window serves all the cases, so a node or overlay left by one bad file would also show
    // in the next.
    TMainGUI &w = OpenTube();
    OverlayHandler *overlays = w.View->Overlays.get();
    const int before = overlays->Count();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::WriteFile(dir.File("bad.txt"), c.Text);
        messages.Texts.clear();
        chosen.push_back(dir.File("bad.txt"));
        w.LoadSavedTrace1Click();
        EXPECT_EQ(w.Tree()->NodeCount(), 0);
        EXPECT_EQ(overlays->Count(), before);
        // Other messages may come with the expected one, so any text containing it will do.
        bool said = std::any_of(messages.Texts.begin(), messages.Texts.end(),
                                [&](const std::string &t) { return t.find(c.Message) != std::string::npos; });
        EXPECT_TRUE(said) << (messages.Texts.empty() ? "" : messages.Texts.back());
    }
    // Without a stack the reader refuses at once; a cancelled dialog does nothing at all.
    TMainGUI &empty = Make();
    messages.Texts.clear();
    chosen.push_back(dir.File("bad.txt"));
    empty.LoadSavedTrace1Click();
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Stack not loaded"});
    messages.Texts.clear();
    // The one queued file name is used up by now, so this dialog counts as cancelled.
    empty.LoadSavedTrace1Click();
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(TestMenu, CostFunctionsSetTheExponentsAndResetThePenalty)
{
    const int exponents[9][2] = {{1, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {4, 1}};
    TMainGUI &w = Make();
    RouteFinder *finder = w.Router->Finder.get();
    for (int i = 0; i < 9; ++i) {
        // A value other than the default before each round, so that the reset to 1.3 is seen for
        // each item and not just the first.
        finder->ZPenalty = 7.0f;
        messages.Texts.clear();
        w.CostFunctionItems[size_t(i)]->trigger();
        EXPECT_EQ(messages.Texts, std::vector<std::string>{"Assigning cost function: " + IntToStr(i)});
        EXPECT_EQ(finder->ExponentN, exponents[i][0]) << i;
        EXPECT_EQ(finder->ExponentV, exponents[i][1]) << i;
        EXPECT_FLOAT_EQ(finder->ZPenalty, 1.3f);
        // The items behave as a radio group: ticking one clears the other eight.
        for (int j = 0; j < 9; ++j)
            EXPECT_EQ(w.CostFunctionItems[size_t(j)]->isChecked(), i == j);
    }
}

TEST_F(TestMenu, ShowParamsShowsSigmaAndThreshold)
{
    TMainGUI &w = Make();
    w.TSmoothing->setValue(25);
    w.ApplyTracingParameters();
    Item(w, "ShowParams1")->trigger();
    // Slider 25 divided by 10 is 2.5. Threshold 51 is 0.2 * 256 = 51.2 with the fraction cut off.
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Sigma is 2.5\nThreshold is 51"});
}

TEST_F(TestMenu, SetZPenalty)
{
    struct Case {
        std::optional<std::string> Answer; // none: Cancel
        float Penalty;
        std::string Message;
    };
    // An empty answer and Cancel both leave the penalty alone without a message; a refused answer
    // leaves it alone and says why. 1e60 is refused because it is beyond the range of a float, and
    // zero is accepted while a negative number is not.
    const Case cases[] = {
        {"0.5", 0.5f, ""}, // the prompt's lower bound is not enforced
        {"2.25", 2.25f, ""},
        {"0", 0.0f, ""},
        {"", 1.3f, ""},
        {std::nullopt, 1.3f, ""},
        {"abc", 1.3f, "PEBKAC Error: abc is not a valid floating point number"},
        {"nan", 1.3f, "PEBKAC Error: nan is not a valid floating point number"},
        {"1e60", 1.3f, "PEBKAC Error: 1e60 is not a valid floating point number"},
        {"-1", 1.3f, "PEBKAC Error: -1 is not a valid Z penalty factor: it must not be negative"},
    };
    TMainGUI &w = Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Answer.value_or("(cancel)"));
        w.Router->Finder->ZPenalty = 1.3f;
        messages.Texts.clear();
        inputs.clear();
        answers.push_back(c.Answer);
        Item(w, "SetZPenalty1")->trigger();
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0].Caption, "Test Mode");
        EXPECT_EQ(inputs[0].Prompt, "Please enter new Z penalty factor (>=1)");
        // The float nearest to 1.3 is not exactly 1.3; rounding to four significant digits hides
        // the difference.
        EXPECT_EQ(inputs[0].Default, "1.3");
        EXPECT_FLOAT_EQ(w.Router->Finder->ZPenalty, c.Penalty);
        EXPECT_EQ(messages.Texts,
                  c.Message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Message});
    }
    // The current value is offered in four digits.
    w.Router->Finder->ZPenalty = 1.234567f;
    answers.push_back(std::nullopt);
    inputs.clear();
    w.SetZPenalty1Click();
    EXPECT_EQ(inputs.at(0).Default, "1.235");
}

TEST_F(TestMenu, SaveStackWritesOnePagePerSlice)
{
    TMainGUI &w = Make();
    w.SaveStack1Click(); // no stack: not even the dialog
    EXPECT_TRUE(requests.empty());

    // Three different sizes, so that a mix-up of width, height and depth cannot pass unnoticed.
    const std::string source = MakeStackFile(dir.File("source.tif"), 7, 5, 3, Pattern);
    ASSERT_TRUE(w.LoadImageStack(source, false, false));
    messages.Texts.clear();
    // No extension is given; the file is expected as copy.tif below.
    chosen.push_back(dir.File("copy"));
    w.SaveStack1Click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Save);
    EXPECT_EQ(requests[0].Filter, "TIF files (*.tif)");
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"The stack has been saved successfully."});

    // Read back with libtiff itself first, so the page count does not rest on the program's own
    // reader. A directory is one page.
    TIFF *tif = TIFFOpen(dir.File("copy.tif").c_str(), "r");
    ASSERT_TRUE(tif);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
    TIFFClose(tif);
    SerialStack copy;
    ASSERT_TRUE(copy.LoadStack(dir.File("copy.tif"), true));
    ASSERT_TRUE(copy.LoadAllBitmaps());
    ASSERT_EQ(copy.SliceCount(), 3);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(copy.GetBitmap(z)->Row(y)[x], w.Stacks->Stacks[0]->GetBitmap(z)->Row(y)[x]);
}

TEST_F(TestMenu, AFailedStackSaveKeepsTheOldFile)
{
    TMainGUI &w = Make();
    const std::string source = MakeStackFile(dir.File("source.tif"), 7, 5, 3, Pattern);
    ASSERT_TRUE(w.LoadImageStack(source, false, false));
    // A slice of another size cannot go into the file.
    w.Stacks->Stacks[0]->AddEmptySlice()->SetImage(std::make_unique<TFakeBitmap>(4, 4, pf8bit));
    // Not a TIFF at all, so even a partly written page would change the bytes compared below.
    testsupport::WriteFile(dir.File("old.tif"), "the old file");
    messages.Texts.clear();
    chosen.push_back(dir.File("old.tif"));
    w.SaveStack1Click();
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"Error: the stack could not be saved.  Please check drive "
                                       "space, write permissions and possible presence of "
                                       "gremlins."});
    // The odd slice is the fourth, after three that fit. Writing straight into the target would
    // have destroyed the old contents before the failure was noticed.
    EXPECT_EQ(testsupport::ReadFile(dir.File("old.tif")), "the old file");
    // No temporary file is left behind.
    for (const auto &entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(TestMenu, TimingTestsReportAndTheirRatioIsPrinted)
{
    TMainGUI &w = Make();
    // A small stack just inside the tests' patches keeps them quick; bench_trace times full ones.
    SerialStack *stack = w.Stacks->AddStack();
    for (int z = 0; z < 11; ++z) {
        auto image = std::make_unique<TFakeBitmap>(4, 4, pf8bit);
        // 16 bytes are the whole 4 x 4 image at one byte a pixel, filled as one block.
        std::fill(image->Data, image->Data + 16, 90);
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    stack->OriginX = 98;
    stack->OriginY = 98;
    w.SetUpNewStack();
    platform::SetTickSource(nullptr); // the real clock: these commands time themselves
    messages.Texts.clear();
    Item(w, "NonthreadProcessingTest1")->trigger();
    Item(w, "ThreadedProcessingTest1")->trigger();
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_EQ(messages.Texts[0].find("Non-threaded image processing took "), 0u);
    EXPECT_EQ(messages.Texts[1].find("Threaded image processing took "), 0u);
    const long long plain = Milliseconds(messages.Texts[0]), threaded = Milliseconds(messages.Texts[1]);
    // The ratio is printed and not checked, as it depends on the machine and its load. A run too
    // short to measure gives 0 ms, and the test on plain avoids dividing by it.
    std::cout << "[ timing   ] non-threaded " << plain << " ms, threaded " << threaded
              << " ms, threaded/non-threaded " << (plain > 0 ? double(threaded) / double(plain) : 0.0)
              << "\n";
    // The commands have to clear away the patches they made for timing.
    EXPECT_EQ(w.Router->Patchwork->Count(), 0);
}

TEST_F(TestMenu, MatrixTestShowsTheIdentityTwice)
{
    TMainGUI &w = Make();
    Item(w, "Matrixtest1")->trigger();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Identity\n\n1  0  0\n0  1  0\n0  0  1",
                                                        "Result:\n\n1  0  0\n0  1  0\n0  0  1"}));
}

TEST_F(TestMenu, CompositeRotationTurnsTheStacks)
{
    TMainGUI &w = Make();
    const std::string source = MakeStackFile(dir.File("source.tif"), 7, 5, 3, Pattern);
    ASSERT_TRUE(w.LoadImageStack(source, false, false));
    // Kept to compare identity: after Cancel the window must still hold this very object, not an
    // equal copy.
    SerialStack *before = w.Stacks->Stacks[0].get();

    answers.push_back(std::nullopt); // Cancel: nothing turns
    w.CompositeRotationTest1Click();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].Caption, "Define composite rotation string");
    EXPECT_EQ(inputs[0].Prompt, "Enter it now!");
    EXPECT_EQ(inputs[0].Default, "ZZZ");
    EXPECT_EQ(w.Stacks->Stacks[0].get(), before);
    EXPECT_EQ(w.Stacks->Stacks[0]->GetBitmap(0)->Width, 7);

    // Three quarter turns about Z, as three single turns make them.
    MultiStack expected;
    expected.AddStack()->LoadStack(source, true);
    expected.Stacks[0]->LoadAllBitmaps();
    expected.RotateZ();
    expected.RotateZ();
    expected.RotateZ();
    answers.push_back("ZZZ");
    w.CompositeRotationTest1Click();
    SerialStack *turned = w.Stacks->Stacks[0].get();
    ASSERT_EQ(turned->SliceCount(), 3);
    // One quarter turn and three both turn 7 x 5 into 5 x 7, so the sizes alone cannot tell them
    // apart; the pixels do. The sizes are asserted first because the loops below index rows by
    // them.
    for (int z = 0; z < 3; ++z) {
        TFakeBitmap *a = turned->GetBitmap(z), *b = expected.Stacks[0]->GetBitmap(z);
        ASSERT_EQ(a->Width, 5);
        ASSERT_EQ(a->Height, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(a->Row(y)[x], b->Row(y)[x]);
    }
}

TEST_F(TestMenu, GenerateTestStackBuildsTheCubeFromSixFaces)
{
    TMainGUI &w = Make();
    const std::string source = MakeStackFile(dir.File("source.tif"), 7, 5, 3, Pattern);
    ASSERT_TRUE(w.LoadImageStack(source, false, false));

    // Without the faces the first stack stays as it was.
    messages.Texts.clear();
    // The command asks for one image only. No face files exist in the folder yet, so this run has
    // to fail.
    chosen.push_back(dir.File("source.tif"));
    w.GenerateTestStack1Click();
    EXPECT_EQ(requests.back().Title, "Please select the first image in the stack");
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("could not load"), std::string::npos);
    EXPECT_EQ(w.Stacks->Stacks[0]->SliceCount(), 3);

    // Face1 and Face6 are width x height, Face2 and Face5 depth x height, Face3 and Face4 width x depth.
    const int sizes[6][2] = {{8, 6}, {5, 6}, {8, 5}, {8, 5}, {5, 6}, {8, 6}};
    // Each face has one grey of its own, 0 to 200 in steps of 40. The files are named Face1.bmp to
    // Face6.bmp, and only the first is handed to the dialog.
    for (int f = 0; f < 6; ++f) {
        QImage face(sizes[f][0], sizes[f][1], QImage::Format_RGB32);
        face.fill(qRgb(40 * f, 40 * f, 40 * f));
        ASSERT_TRUE(face.save(QString::fromStdString(dir.File("Face" + IntToStr(f + 1) + ".bmp")), "BMP"));
    }
    chosen.push_back(dir.File("Face1.bmp"));
    w.GenerateTestStack1Click();
    SerialStack *cube = w.Stacks->Stacks[0].get();
    // The depth of 5 comes from the side faces, for example Face2 with 5 x 6; the 8 x 6 of Face1
    // becomes the size of a slice.
    ASSERT_EQ(cube->SliceCount(), 5);
    EXPECT_EQ(cube->GetBitmap(0)->Width, 8);
    EXPECT_EQ(cube->GetBitmap(0)->Height, 6);
}

TEST_F(TestMenu, DeleteOverlaysKeepsGroupTen)
{
    TMainGUI &w = Make();
    OverlayHandler *h = w.View->Overlays.get();
    // A line added takes the handler's current group, so this leaves overlays in four groups, of
    // which only 10 may survive.
    for (int g : {0, 1, 3, 10}) {
        h->CurrentGroup = g;
        h->AddLine(0, 0, 5, 5);
    }
    h->CurrentGroup = 0;
    // Counted and not assumed to be 1, so the test holds however many overlays group 10 contains
    // at this point.
    const int tens = OverlaysInGroup(h, 10);
    Item(w, "Delete1")->trigger();
    EXPECT_EQ(h->Count(), tens);
    EXPECT_EQ(OverlaysInGroup(h, 10), tens);
}

TEST_F(TestMenu, DrawSpeedTestReportsItsTime)
{
    TMainGUI &w = Make();
    w.resize(400, 300);
    w.RefreshDisplay();
    now = 1000;
    // Each reading moves the clock on by 7, so two readings in a row, such as 1007 and 1014,
    // differ by exactly 7. The reported time holds only if nothing else reads the clock between
    // the command's start and its end.
    platform::SetTickSource([this] { return now += 7; });
    Item(w, "DrawSpeedTest1")->trigger();
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Line drawing took 7ms"});
}
} // namespace
