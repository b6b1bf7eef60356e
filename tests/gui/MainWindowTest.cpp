// The main window as built: caption, start-up stages, the menu vocabulary, the generated Plot
// menus, Help, the segment type list and the files beside the program.
#include "GuiFixture.h"
#include "analysis/ui/Options.h"
#include "gui/Aboutbox.h"
#include "gui/Startupforms.h"
#include "tests/support/HangLimit.h"
#include "tests/support/ModalWatchdog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using MainWindow = GuiFixture;

TEST_F(MainWindow, CaptionAndStagesOfTheConstructor)
{
    TMainGUI &w = Make();
    EXPECT_EQ(w.windowTitle().toStdString(), "Arbolyx V1.6.3");
    // Make() sets the stage to 0 first, so 13 shows that this very constructor ran through to its
    // last stage.
    EXPECT_EQ(platform::InitialisationStage.load(), 13);
    EXPECT_EQ(w.CycleIndex, -1);
    EXPECT_EQ(w.Mode, 0);
    EXPECT_EQ(w.ZoomLevel, 0);
    EXPECT_FALSE(w.LeftDrag.Active);
    EXPECT_EQ(w.LeftDrag.StartX, -1);
    EXPECT_TRUE(w.View3DUsable);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

TEST_F(MainWindow, TheTracingEngineIsBuiltAndFollowsTheControls)
{
    TMainGUI &w = Make();
    // Ends the test on a null engine, since every check below goes through it.
    ASSERT_TRUE(w.Router);
    // The engine works on the window's own stacks, not on a set of its own.
    EXPECT_EQ(w.Router->Stack, w.Stacks.get());
    // "N4+V" with depth penalty 1.3, improved midline off although its box starts ticked.
    EXPECT_EQ(w.Router->Finder->ExponentN, 4);
    EXPECT_EQ(w.Router->Finder->ExponentV, 1);
    EXPECT_FLOAT_EQ(w.Router->Finder->ZPenalty, 1.3f);
    EXPECT_FALSE(w.Router->Finder->ImprovedMidline);
    EXPECT_TRUE(w.checkImprovedMidline->isChecked());
    // Start values of the sliders: sigma 5, threshold 51, node spacing 10.
    EXPECT_FLOAT_EQ(w.Router->Patchwork->Sigma, 5.0f);
    EXPECT_EQ(w.Router->Finder->Threshold, 51);
    EXPECT_EQ(w.Router->NodeSpacing, 10);

    // Each step of the slider is worth 256 / 20 = 12.8, with the fraction cut off: position 1
    // gives 12, 2 gives 25 (25.6), 3 gives 38 (38.4), 19 gives 243 (243.2). Rounding to the
    // nearest would give 13 and 26 for the first two, so these rows tell the two apart.
    const struct {
        int Position;
        int Threshold;
    } thresholds[] = {{0, 0}, {1, 12}, {2, 25}, {3, 38}, {10, 128}, {19, 243}, {20, 256}};
    for (const auto &t : thresholds) {
        w.TrackBar1->setValue(t.Position);
        EXPECT_EQ(w.Router->Finder->Threshold, t.Threshold) << "position " << t.Position;
    }
    // This slider counts in tenths: 300 stands for a sigma of 30.
    w.TSmoothing->setValue(300);
    EXPECT_FLOAT_EQ(w.Router->Patchwork->Sigma, 30.0f);
    // The node spacing is taken over as it is, without a scale.
    w.TrackSegLength->setValue(17);
    EXPECT_EQ(w.Router->NodeSpacing, 17);

    // Both buttons are clicked in turn, so the engine is seen to take either value and not just to
    // keep its start value.
    w.RLightDendrites->click();
    EXPECT_FALSE(w.Router->Patchwork->DarkDendrites);
    w.RDarkDendrites->click();
    EXPECT_TRUE(w.Router->Patchwork->DarkDendrites);
    // The engine already had the improved midline off while the box was ticked, so this click
    // brings the two into agreement. Only the second click, back to ticked, changes the engine's
    // value.
    w.checkImprovedMidline->click(); // now unticked
    EXPECT_FALSE(w.Router->Finder->ImprovedMidline);
    w.checkImprovedMidline->click();
    EXPECT_TRUE(w.Router->Finder->ImprovedMidline);
}

// Whether Label shows all of its text: wholly inside Window and not covered, and as high as its
// width needs (wrapped) or as wide as its text (not wrapped).
testing::AssertionResult ShowsWholeText(const QLabel *Label, const QWidget *Window)
{
    // Brought into the window's coordinates, because a label's own position is relative to its
    // parent and could not be compared with the window's rectangle.
    const QRect inWindow(Label->mapTo(Window, QPoint(0, 0)), Label->size());
    if (!Label->isVisible())
        return testing::AssertionFailure() << "hidden";
    if (!Window->rect().contains(inWindow))
        return testing::AssertionFailure()
               << "at " << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
               << inWindow.height() << ", beyond the window's " << Window->width() << "x" << Window->height();
    // visibleRegion() leaves out what parents clip and siblings cover. Both sides are in the
    // label's own coordinates, so any difference means that part of it is hidden.
    if (Label->visibleRegion() != QRegion(Label->rect()))
        return testing::AssertionFailure() << "partly covered";
    // A wrapped label can be wide enough for its words and still cut off its last lines, so its
    // height is measured against what its present width needs. An unwrapped one has a single line,
    // where only the width can fall short.
    if (Label->wordWrap() ? Label->height() < Label->heightForWidth(Label->width())
                          : Label->width() < Label->sizeHint().width())
        return testing::AssertionFailure()
               << Label->width() << "x" << Label->height() << " for a text that needs "
               << (Label->wordWrap() ? Label->heightForWidth(Label->width()) : Label->sizeHint().width())
               << (Label->wordWrap() ? " px of height" : " px of width");
    return testing::AssertionSuccess();
}

// Why a semi-automatic trace added nothing is read whole where the user looks, without hovering
// and without a box, at the window's first size, in both wordings; it goes with the stacks.
TEST_F(MainWindow, TheHintAfterAnEmptyTraceIsShownWhole)
{
    TMainGUI &w = MakeActive();
    // The hint has to fit at the size the window first opens with; at another size the checks
    // below would say nothing about that.
    ASSERT_EQ(w.size(), QSize(1024, 768));
    QLabel *hint = w.TraceHint;
    EXPECT_FALSE(hint->isVisible());
    // The hint's wording depends on which look of the dendrites is chosen, so each is tried in
    // turn.
    for (QRadioButton *look : {w.RDarkDendrites, w.RLightDendrites}) {
        look->click();
        const std::string text = w.TraceStoppedHint();
        SCOPED_TRACE(text);
        w.SetTraceHint(text);
        // The layout reacts to the new text through posted events. Without handling them the
        // geometry measured below would still be that of the old text.
        QCoreApplication::processEvents();
        EXPECT_EQ(hint->text().toStdString(), text);
        EXPECT_TRUE(ShowsWholeText(hint, &w));
        // The view and the hint are both mapped to the window, so that their rectangles can be
        // compared whatever their parents are.
        const QRect view(w.Image->mapTo(&w, QPoint()), w.Image->size());
        EXPECT_TRUE(view.contains(QRect(hint->mapTo(&w, QPoint()), hint->size()))) << "not on the view";
    }
    // Narrower and lower: more lines, still whole, still on the view.
    w.resize(800, 600);
    // The image follows the window only once the layout has run; its width shows that the resize
    // has reached the inside of the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Image->width() < 600; }, testsupport::EventWaitMs));
    EXPECT_TRUE(ShowsWholeText(hint, &w));
    // As narrow as the window goes: the most lines.
    const int narrowest = std::max(w.minimumWidth(), w.minimumSizeHint().width());
    // An explicit minimum width is 0 unless it was set, in which case the layout's own minimum
    // decides; the larger of the two is as far as the window can be narrowed.
    w.resize(narrowest, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.width() == narrowest; }, testsupport::EventWaitMs));
    EXPECT_TRUE(ShowsWholeText(hint, &w)) << "at " << w.width() << " px, the narrowest";
    // The hint tells of a trace on the present stacks, so both its text and its place on the view
    // must go with them.
    w.ResetStackDisplay(); // as a change of the stacks does
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(hint->text().isEmpty());
    EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

// Whether Widget lies wholly inside Window and uncovered.
testing::AssertionResult ShownWhole(const QWidget *Widget, const QWidget *Window)
{
    const QRect inWindow(Widget->mapTo(Window, QPoint(0, 0)), Widget->size());
    // The failures name the widget, because the callers run through whole lists of them and the
    // line alone would not tell which one failed.
    if (!Widget->isVisible())
        return testing::AssertionFailure() << Widget->objectName().toStdString() << " hidden";
    if (!Window->rect().contains(inWindow))
        return testing::AssertionFailure()
               << Widget->objectName().toStdString() << " at " << inWindow.y() << ".." << inWindow.bottom()
               << ", beyond the window's height " << Window->height();
    if (Widget->visibleRegion() != QRegion(Widget->rect()))
        return testing::AssertionFailure() << Widget->objectName().toStdString() << " partly covered";
    return testing::AssertionSuccess();
}

// The window fits a screen 768 pixels tall with its title bar (a common laptop screen): the
// status bar then shows whole and the tracing page scrolls. With room (1280 x 1024 and more) the
// panels stand as they always have, nothing to scroll.
TEST_F(MainWindow, FitsAScreen768PixelsTallWithItsTitleBar)
{
    TMainGUI &w = MakeActive();
    // Height set aside for the title bar, which the window's own size does not include: of 768
    // pixels 730 are left for the window.
    constexpr int TitleBar = 38;
    // Takes the larger of the layout's minimum and the explicit one in each direction, which is
    // the size the window cannot go below.
    const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
    EXPECT_LE(least.height(), 768 - TitleBar);
    EXPECT_LE(least.width(), 1024);
    ASSERT_NE(w.layout(), nullptr);
    EXPECT_LE(w.layout()->totalMinimumSize().height(), 768 - TitleBar); // what the window manager is told

    // Set before measuring, since only the current page is laid out and visible.
    w.RightPageControl->setCurrentIndex(1); // the tallest page: the tracing settings
    auto *page = w.findChild<QScrollArea *>("SemiAutoPageScroll");
    ASSERT_NE(page, nullptr);
    // What must be whole at every size tried here. The controls inside the tracing page are not in
    // the list, because on the low window they may be scrolled out of sight; they are checked
    // further down, at the sizes with room.
    const QWidget *groups[] = {w.StatusBar,
                               w.StatusPanels[0],
                               w.StatusPanels[2],
                               w.Panel3,
                               w.findChild<QWidget *>("ContrastGroup"),
                               w.findChild<QWidget *>("StackInfoGroup"),
                               w.BOpen3DGUI,
                               w.BStackMode};
    // The size left on the small screen: 1024 x 730.
    w.resize(1024, 768 - TitleBar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.height() == 768 - TitleBar; }, testsupport::EventWaitMs));
    // Lets the layout and the scroll area settle at the new size before anything is measured.
    QCoreApplication::processEvents();
    for (const QWidget *g : groups)
        EXPECT_TRUE(ShownWhole(g, &w));
    // The page is taller than its area here, so its lower controls are within reach only through
    // the bar.
    EXPECT_TRUE(page->verticalScrollBar()->isVisible());
    // The page follows its area: as wide as what the area shows beside its scroll bar, so no
    // control runs under the bar or off the panel.
    EXPECT_EQ(page->widget()->width(), page->viewport()->width());

    for (const QSize size : {QSize(1280, 1024), QSize(1600, 1200)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        w.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.size() == size; }, testsupport::EventWaitMs));
        QCoreApplication::processEvents();
        for (const QWidget *g : groups)
            EXPECT_TRUE(ShownWhole(g, &w));
        // With room the bar has to go, not just stand idle, because it would take width from the
        // page.
        EXPECT_FALSE(page->verticalScrollBar()->isVisible());
        EXPECT_EQ(page->widget()->width(), page->viewport()->width());
        EXPECT_EQ(page->widget()->height(), page->viewport()->height()); // it fills the panel
        // Nothing scrolls at these sizes, so the page's own controls must be in full view as well.
        for (const QWidget *c : std::initializer_list<const QWidget *>{
                 w.TSmoothing, w.TrackBar1, w.TrackSegLength, w.LabelSegLength, w.RDarkDendrites,
                 w.RLightDendrites, w.checkZEstimation, w.checkImprovedMidline, w.checkRadEst,
                 w.checkRadiusMedian})
            EXPECT_TRUE(ShownWhole(c, &w));
        // The panel keeps its width at both sizes, so what a wider window gains goes to the rest
        // of it.
        EXPECT_EQ(w.findChild<QWidget *>("RightPanel")->width(), 230);
    }
}

// Three values and not a bool, because an item that cannot be ticked and one that is merely
// unticked are different things; the test checks isCheckable() by the first and isChecked() by the
// other two.
enum Tick { NoTick, Ticked, Unticked };

// What is expected of one menu or item, found by its object name. Names must be unique among the
// window's menus and actions, as the lookup takes the first match.
struct MenuRow {
    const char *Name;
    const char *Parent; // "" for the menu bar
    // The raw text of the item, with the & of the mnemonic and the tab that sets off a key shown
    // at the right.
    const char *Caption;
    // Compared as a key sequence; an empty text makes an empty sequence, which is what an item
    // without a shortcut has.
    const char *Shortcut;
    Tick Check;
    // The item's own flag only. The entries below Tree Rendering say false although that menu is
    // hidden and they cannot be reached through it.
    bool Hidden;
};

// The whole menu vocabulary of the main window.
const MenuRow MenuTable[] = {
    {"File1", "", "&File", "", NoTick, false},
    {"Load1", "File1", "Open...", "Ctrl+O", NoTick, false},
    {"LoadProject1", "File1", "Load Project", "", NoTick, false},
    {"SaveProject1", "File1", "Save Project", "", NoTick, false},
    {"LoadStack1", "File1", "Load Image Stack", "F2", NoTick, false},
    {"LoadStackNew1", "File1", "Load and Add Stack", "Ctrl+F2", NoTick, false},
    {"LoadSingleImage1", "File1", "Load Single Image", "Shift+F2", NoTick, false},
    {"LoadSWC1", "File1", "Load Reconstruction", "F3", NoTick, false},
    {"LoadandAdd1", "File1", "Load and Add Reconstruction", "Shift+F3", NoTick, false},
    {"SaveSWCFile1", "File1", "Save Reconstruction", "Ctrl+S", NoTick, false},
    {"ConvertMorphMLtoSWC1", "File1", "Convert MorphML to SWC", "", NoTick, false},
    {"ConvertSWCfilestoMorphML1", "File1", "Convert SWC to MorphML", "", NoTick, false},
    {"Quit1", "File1", "Quit", "Ctrl+Q", NoTick, false},
    {"Edit1", "", "&Edit", "", NoTick, false},
    {"Undo1", "Edit1", "Undo", "Ctrl+Z", NoTick, false},
    {"Autoselect1", "Edit1", "Autoselect", "", NoTick, false},
    {"Deletelonenodes1", "Autoselect1", "Select Lone Nodes", "", NoTick, false},
    {"menuSelectTips", "Autoselect1", "Select Terminal Tips", "", NoTick, false},
    {"SelectParentlessNodes1", "Autoselect1", "Select Parentless Nodes", "Ctrl+P", NoTick, false},
    {"SelectBranchPoints1", "Autoselect1", "Select Bifurcations", "", NoTick, false},
    {"SelectTrifurcations1", "Autoselect1", "Select Trifurcations", "Ctrl+T", NoTick, false},
    {"menuSelectQuadAndUp", "Autoselect1", "Select Quadrifications and Up", "", NoTick, false},
    {"SelectZeroLength1", "Autoselect1", "Select Zero Length Compartments", "", NoTick, false},
    {"menuShortCompartments", "Autoselect1", "Select Short Compartments", "", NoTick, false},
    {"menuSelectIncompleteBranchPoints", "Autoselect1", "Select Incomplete Branch Points", "", NoTick, false},
    {"SelectOverlappingPoints1", "Autoselect1", "Select Overlapping Points", "", NoTick, false},
    {"DeselectAll1", "Edit1", "Deselect All", "Ctrl+D", NoTick, false},
    {"InvertSelection1", "Edit1", "Invert Selection", "Ctrl+I", NoTick, false},
    {"CycleThroughSelected1", "Edit1", "Cycle Through Selected", "Ctrl+W", NoTick, false},
    {"ReestimateRadius1", "Edit1", "Re-estimate Radius", "Ctrl+R", NoTick, false},
    {"menuReestimateZ", "Edit1", "Re-estimate Z", "", NoTick, false},
    {"SetZtoCurrentSlice1", "Edit1", "Set Z to Current Slice", "Ctrl+C", NoTick, false},
    {"SubdivideSegment1", "Edit1", "Subdivide Segment", "Ctrl+B", NoTick, false},
    {"menuConnectNode", "Edit1", "Connect Node", "", NoTick, false},
    {"menuDisconnect", "Edit1", "Disconnect Selected", "", NoTick, false},
    {"menuReverseSection", "Edit1", "Reverse section", "", NoTick, false},
    {"View1", "", "&View", "", NoTick, false},
    {"ShowStack", "View1", "Show Stack", "F5", Ticked, false},
    {"ShowTree", "View1", "Show Tree", "F6", Ticked, false},
    {"TreeRendering1", "View1", "Tree Rendering", "", NoTick, true},
    {"EntireTree1", "TreeRendering1", "Segment Type \t1", "", Ticked, false},
    {"InPlane1", "TreeRendering1", "Depth \t2", "", Unticked, false},
    {"Skeletonised1", "TreeRendering1", "Skeletonised \t3", "", Ticked, false},
    {"Rectangles1", "TreeRendering1", "Show Radius \t4", "", Unticked, false},
    {"menuShowDirectionality", "TreeRendering1", "Show Directionality", "", Unticked, false},
    {"EntireTree2", "TreeRendering1", "Entire Tree \t5", "", Ticked, false},
    {"InFocus1", "TreeRendering1", "In Focus \t6", "", Unticked, false},
    {"ImageInterpolation1", "View1", "Image Interpolation", "", NoTick, false},
    {"CNoInterp", "ImageInterpolation1", "None", "F9", Ticked, false},
    {"CBilinear", "ImageInterpolation1", "Bilinear", "F10", Unticked, false},
    {"CBicubic", "ImageInterpolation1", "Bicubic", "F11", Unticked, false},
    {"AutotraceDisplay1", "View1", "Autotrace Display", "", NoTick, false},
    {"MProgressOff", "AutotraceDisplay1", "Normal", "", Ticked, false},
    {"MShowRouted", "AutotraceDisplay1", "Routing", "", Unticked, false},
    {"MShowNeuriteness", "AutotraceDisplay1", "Neuriteness", "", Unticked, false},
    {"MShowMidline", "AutotraceDisplay1", "Midline", "", Unticked, false},
    {"Options1", "", "&Options", "", NoTick, false},
    {"Tree1", "Options1", "Tree", "", NoTick, false},
    {"DeleteTree1", "Tree1", "Delete Tree", "", NoTick, false},
    {"Stack1", "Options1", "Stack", "", NoTick, false},
    {"UnloadStack1", "Stack1", "Unload Stack", "", NoTick, false},
    {"Halvestacksize1", "Stack1", "Halve stack size", "", NoTick, false},
    {"menuRotateX", "Stack1", "Rotate Stack X", "Ctrl+F", NoTick, false},
    {"menuRotateY", "Stack1", "Rotate Stack Y", "Ctrl+G", NoTick, false},
    {"menuRotateZ", "Stack1", "Rotate Stack Z", "Ctrl+H", NoTick, false},
    {"Controls1", "Options1", "Controls", "", NoTick, false},
    {"MReverseZoom", "Controls1", "Reverse Mouse Wheel Zoom", "", Unticked, false},
    {"MCentreZoom", "Controls1", "Centre to Cursor on Zoom", "", Ticked, false},
    {"BranchSelection1", "Options1", "Branch Selection (CTRL)", "", NoTick, false},
    {"ToSoma", "BranchSelection1", "To Soma", "", Ticked, false},
    {"ToBranchPoint", "BranchSelection1", "To Last Branch Point", "", Unticked, false},
    {"NodeDeletion1", "Options1", "Node Deletion", "", NoTick, false},
    {"RJoin", "NodeDeletion1", "Join Parent/Child", "", Ticked, false},
    {"RDisconnect", "NodeDeletion1", "Disconnect", "", Unticked, false},
    {"menuQueryNonTips", "NodeDeletion1", "Query when deleting non-tips", "", Ticked, false},
    {"Commenting1", "Options1", "Commenting", "", NoTick, false},
    {"menuRecordChanges", "Commenting1", "Record changes", "", Unticked, false},
    {"Options2", "Options1", "Options...", "", NoTick, false},
    {"TreeProcessing1", "", "&Tree Processing", "", NoTick, false},
    {"Transformations1", "TreeProcessing1", "Transformations", "", NoTick, false},
    {"ScaleTree1", "Transformations1", "Scale Tree", "", NoTick, false},
    {"FlipHorizontally1", "Transformations1", "Flip Horizontally", "", NoTick, false},
    {"FlipVertically1", "Transformations1", "Flip Vertically", "", NoTick, false},
    {"DepthInterpolation1", "TreeProcessing1", "Depth Interpolation", "", NoTick, false},
    {"SplinesmoothZ1", "DepthInterpolation1", "Spline Smooth Z", "", NoTick, false},
    {"TranslateZ1", "TreeProcessing1", "Translate Z", "", NoTick, true},
    {"Statistics1", "", "&Statistics", "", NoTick, false},
    {"menuAnalyseCurrent", "Statistics1", "Analyse Current Neuron", "", NoTick, false},
    {"menuAnalyseSelectedSegments", "Statistics1", "Analyse Selected Segments", "", NoTick, false},
    {"TotalPathLength1", "Statistics1", "Total Path Length", "", NoTick, false},
    {"SomaVolume1", "Statistics1", "Volume Info.", "", NoTick, false},
    {"SurfaceAreaInfo1", "Statistics1", "Surface Area Info.", "", NoTick, false},
    {"SelectedPathLength1", "Statistics1", "Selected Path Length", "", NoTick, false},
    {"menuCreateQuery", "Statistics1", "Create Query", "", NoTick, false},
    {"menuAnalyseSingleNeuron", "Statistics1", "Full Analysis of Single Neuron", "", NoTick, false},
    {"menuStatisticalTests", "Statistics1", "Perform Statistical Tests", "", NoTick, false},
    {"Plot1", "", "&Plot", "", NoTick, false},
    {"menuLine", "Plot1", "Line Graphs", "", NoTick, false},
    {"menuBar", "Plot1", "Bar Graphs", "", NoTick, false},
    {"menuScatter", "Plot1", "Scatter Graphs", "", NoTick, false},
    {"menuHist", "Plot1", "Histograms", "", NoTick, false},
    {"menuCustom", "Plot1", "Custom Graph", "", NoTick, false},
    {"Popular1", "Plot1", "Popular", "", NoTick, false},
    {"EuclideanDistancevsBranchOrder1", "Popular1", "Euclidean Distance vs Branch Order", "", NoTick, false},
    {"Test1", "", "Test", "", NoTick, true},
    {"Help1", "", "&Help", "", NoTick, false},
    {"CheckforUpdates1", "Help1", "Check for Updates...", "", NoTick, false},
    {"ArbolyxUserGroup1", "Help1", "Arbolyx User Group", "", NoTick, false},
    {"Maildeveloper1", "Help1", "Email developer", "", NoTick, false},
    {"About2", "Help1", "About...", "", NoTick, false},
};

TEST_F(MainWindow, MenuVocabulary)
{
    TMainGUI &w = Make();
    for (const MenuRow &row : MenuTable) {
        SCOPED_TRACE(row.Name);
        QAction *item = nullptr;
        QObject *parent = nullptr;
        // A submenu appears in its parent as an action that carries its caption, while the object
        // name is on the menu itself. So the name is looked up as a menu first and then as a plain
        // action.
        if (auto *menu = w.findChild<QMenu *>(row.Name)) {
            item = menu->menuAction();
            parent = menu->parent();
        } else {
            item = w.findChild<QAction *>(row.Name);
            // Guards the lookup that found nothing, since the assertion on item comes only after
            // this.
            parent = item ? item->parent() : nullptr;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text().toStdString(), row.Caption);
        EXPECT_EQ(item->shortcut(), QKeySequence(row.Shortcut));
        EXPECT_EQ(item->isCheckable(), row.Check != NoTick);
        // A tick means something only for an item that can have one.
        if (row.Check != NoTick) {
            EXPECT_EQ(item->isChecked(), row.Check == Ticked);
        }
        EXPECT_EQ(item->isVisible(), !row.Hidden);
        // A row with an empty parent name belongs to the bar, which is then compared as an object
        // and not by its name.
        if (*row.Parent) {
            EXPECT_EQ(parent->objectName().toStdString(), row.Parent);
        } else {
            // Written with the base class because TMainGUI has a member of its own called menuBar,
            // the Bar Graphs menu, which hides the function of that name.
            EXPECT_EQ(parent, w.QMainWindow::menuBar());
        }
    }
}

TEST_F(MainWindow, MenusOfTheBarInOrder)
{
    TMainGUI &w = Make();
    std::vector<std::string> captions;
    // actions() lists hidden entries as well, which is why Test is expected in the result although
    // it does not show in the bar.
    for (QAction *a : w.QMainWindow::menuBar()->actions())
        captions.push_back(a->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"&File", "&Edit", "&View", "&Options", "&Tree Processing",
                                                  "&Statistics", "&Plot", "Test", "&Help"}));
}

TEST_F(MainWindow, PlotMenusHoldEveryPropertyAgainstEveryOther)
{
    TMainGUI &w = Make();
    const auto &table = w.MorphOptions->PropertyTable;
    const size_t n = table.size();
    ASSERT_EQ(n, 36u);
    // The table is ordered by its key, so its first and last entries must be the first and last
    // menus too.
    const std::string first = table.begin()->first;
    const std::string last = table.rbegin()->first;
    int kind = 0;
    for (QMenu *parent : {w.menuLine, w.menuBar, w.menuScatter}) {
        SCOPED_TRACE(parent->objectName().toStdString());
        // Only the direct children count: these are the submenus, one for each property on the
        // first axis.
        QList<QMenu *> items = parent->findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(size_t(items.size()), n);
        EXPECT_EQ(items.front()->title().toStdString(), first);
        EXPECT_EQ(items.front()->objectName().toStdString(), "menu" + TMainGUI::SpacesToUnderscores(first));
        size_t subItems = 0;
        for (QMenu *item : items)
            subItems += size_t(item->actions().size());
        // Every property is paired with all of them, itself included: 36 x 36 = 1296 entries in
        // each of the three menus.
        EXPECT_EQ(subItems, n * n);
        // The last menu's first entry joins the two ends of the table, so a mix-up of the two
        // properties would show in its caption and in its name.
        QAction *sub = items.back()->actions().front();
        EXPECT_EQ(sub->text().toStdString(), last + " vs " + first);
        EXPECT_EQ(sub->objectName().toStdString(), "menu" + TMainGUI::SpacesToUnderscores(last) + "_VS_" +
                                                       TMainGUI::SpacesToUnderscores(first));
        // The number the click handler gets to tell the kind of graph: 0 for lines, 1 for bars, 2
        // for scatter, in the order of the loop. Histograms follow with 3.
        EXPECT_EQ(sub->data().toInt(), kind++);
    }
    QList<QAction *> hist = w.menuHist->actions();
    ASSERT_EQ(size_t(hist.size()), n);
    EXPECT_EQ(hist.front()->text().toStdString(), first);
    EXPECT_EQ(hist.front()->data().toInt(), 3);
    // A histogram needs one property only, so its entries are plain items without a second level.
    EXPECT_TRUE(hist.front()->menu() == nullptr);
    // The names keep the table's byte-wise order.
    EXPECT_EQ(w.menuHist->findChild<QAction *>("menuBranch_Order")->text().toStdString(), "Branch Order");
}

TEST_F(MainWindow, PlotMenuNameThatIsNoIdentifierStopsTheBuild)
{
    TMainGUI &w = Make();
    w.menuHist->clear();
    // The object names are made from the property names. Length gives a valid one; the apostrophe
    // in the second name cannot stand in an identifier, and only spaces are replaced.
    EXPECT_THROW(w.BuildPlotMenus({"Length", "Rall's Ratio"}), platform::Exception);
    // The items made before the bad name stay.
    ASSERT_FALSE(w.menuLine->findChildren<QMenu *>("menuLength").isEmpty());
    // Each space becomes an underscore of its own, so the two spaces before the c give two.
    EXPECT_EQ(TMainGUI::SpacesToUnderscores("a b  c"), "a_b__c");
}

TEST_F(MainWindow, HelpItemsOpenTheirConfiguredAddresses)
{
    // No settings file at first (a run before may have left one): the built-in addresses, and no
    // word of the missing file.
    std::filesystem::remove(SettingsFileName());
    TMainGUI &w = Make();
    w.CheckforUpdates1->trigger();
    w.ArbolyxUserGroup1->trigger();
    w.Maildeveloper1->trigger();
    // Ends the test on a wrong count, since the entries are read by index below.
    ASSERT_EQ(opened.size(), 3u);
    // rfind with position 0 looks only at the start of the text, so the result is 0 just when the
    // address begins with this prefix.
    EXPECT_EQ(opened[0].rfind("https://", 0), 0u);
    EXPECT_EQ(opened[1].rfind("https://", 0), 0u);
    EXPECT_EQ(opened[2].rfind("mailto:", 0), 0u);

    {
        // The block ends this object's life, and its destructor writes the value to the file. The
        // command after the block would otherwise read a file without it.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Arbolyx", "Arbolyx");
        settings.setValue("Help/DeveloperMail", "mailto:someone@example.org");
    }
    // The window was built before the file existed, so the address has to be looked up at the time
    // of the command.
    w.Maildeveloper1->trigger();
    EXPECT_EQ(opened.back(), "mailto:someone@example.org");
    // Back to the built-in addresses, which the messages below are expected to name.
    std::filesystem::remove(SettingsFileName());
    EXPECT_TRUE(messages.Texts.empty());

    // Nothing can open the address: the user is told, once per command.
    platform::SetUrlOpener([](const std::string &) { return false; });
    // The failing opener records nothing, so opened[0] and opened[2] still hold the built-in
    // addresses of the first round.
    w.CheckforUpdates1->trigger();
    w.Maildeveloper1->trigger();
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_EQ(messages.Texts[0],
              "No web browser could be started to open " + opened[0] + ".  Please open it yourself.");
    EXPECT_EQ(messages.Texts[1],
              "No mail program could be started to open " + opened[2] + ".  Please open it yourself.");
}

// The settings file is read only when it is a regular file of at most 64 KB: beyond that (a sparse
// file of 3 GB), or in place of a file, the Help items lead to their built-in addresses, quickly and
// in little memory, and the user is told once, whichever items are chosen and how often.
TEST_F(MainWindow, AnUnfitSettingsFileGivesTheBuiltInAddressesAndOneMessage)
{
    TMainGUI &w = Make();
    const std::string file = SettingsFileName();
    // What other tests left there comes back at the end.
    const bool had = std::filesystem::is_regular_file(file);
    // Keeps the text of a file found here, to be written back at the end. Without a file the text
    // stays empty and had is false, so that none is made up.
    const std::string before = had ? testsupport::ReadFile(file) : std::string();
    // The folder may not exist yet when this test runs first or alone.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // An address that differs from the built-in one, so that opened[2] tells whether the file was
    // read.
    const std::string mail = "[Help]\nDeveloperMail=mailto:someone@example.org\n";
    const std::int64_t atTheLimit = MaxSettingsFileBytes;
    // The limit is tried from both sides: 65536 bytes are read, 65537 are not. The 3 GB are
    // shifted as a 64-bit number, since 3 << 30 does not fit a 32-bit int. The message gives bytes
    // where rounded units would show two equal sizes.
    const struct {
        const char *Name;
        std::int64_t Size; // the file's, NUL bytes after its text; -1: a FIFO in its place; -2: none
        const char *Mail;  // where Mail developer leads
        std::string Message;
    } cases[] = {
        {"no file", -2, "mailto:developer@arbolyx.org", ""},
        {"at the limit", atTheLimit, "mailto:someone@example.org", ""},
        {"one byte beyond", atTheLimit + 1, "mailto:developer@arbolyx.org",
         "The settings file " + file +
             " was not read (it is 65537 bytes, more than the 65536 bytes a file of its kind can hold): the "
             "Help menu uses its built-in addresses."},
        {"3 GB", std::int64_t(3) << 30, "mailto:developer@arbolyx.org",
         "The settings file " + file +
             " was not read (it is 3.0 GB, more than the 64.0 KB a file of its kind can hold): the Help menu "
             "uses its built-in addresses."},
        {"a FIFO", -1, "mailto:developer@arbolyx.org",
         "The settings file " + file +
             " was not read (it is not a regular file): the Help menu uses its built-in addresses."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what the case before left, whatever its kind: mkfifo fails on a path that is
        // taken.
        std::filesystem::remove(file);
        if (c.Size == -1) {
            // Opening a FIFO to read waits until someone writes to it. A command that opened the
            // file without looking at its kind would hang here.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else if (c.Size >= 0) {
            testsupport::WriteFile(file, mail);
            // Lengthens the file with NUL bytes without writing them, so that even 3 GB take
            // hardly any room on a file system with sparse files.
            ASSERT_EQ(::truncate(file.c_str(), off_t(c.Size)), 0);
        }
        messages.Texts.clear();
        opened.clear();
        // The commands run under a limit on time and memory, so reading the big file or waiting on
        // the FIFO fails the case. The body gives its verdict as a bool and explains a failure on
        // stderr.
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory([&] {
            // Two rounds of the three items: six addresses are opened, but the message may come
            // only once.
            for (int i = 0; i < 2; ++i) {
                w.CheckforUpdates1->trigger();
                w.ArbolyxUserGroup1->trigger();
                w.Maildeveloper1->trigger();
            }
            const std::vector<std::string> said =
                c.Message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Message};
            // Indexes 2 and 5 are the mail address in the first and second round. The size is
            // compared first, so that the indexes are not reached when fewer addresses were
            // opened.
            const bool right = opened.size() == 6 && opened[0] == "https://arbolyx.org/updates" &&
                               opened[1] == "https://arbolyx.org/users" && opened[2] == c.Mail &&
                               opened[5] == c.Mail && messages.Texts == said;
            if (!right) {
                for (const std::string &o : opened)
                    std::fprintf(stderr, "opened %s\n", o.c_str());
                for (const std::string &t : messages.Texts)
                    std::fprintf(stderr, "said %s\n", t.c_str());
            }
            return right;
        }));
    }
    // Also takes away the FIFO of the last case, so that no later test meets it.
    std::filesystem::remove(file);
    if (had)
        testsupport::WriteFile(file, before);
}

TEST_F(MainWindow, AboutBoxShowsTheVersion)
{
    // Built before there is a main window: its texts do not depend on one.
    TAboutBoxWindow about;
    EXPECT_EQ(about.windowTitle().toStdString(), "About Arbolyx...");
    EXPECT_EQ(about.Label1->text().toStdString(), "Arbolyx V1.6.3");

    Make();
    // The menu command shows the box this global points to, here a local of the test.
    AboutBoxWindow = &about;
    bool shownModally = false;
    testsupport::ModalWatchdog watchdog;
    // A timer of 0 fires once an event loop runs, and here the first is the one of the modal box.
    // It notes how the box is shown and then accepts it; otherwise About2Click() would not return.
    QTimer::singleShot(0, [&] {
        shownModally = about.isModal() && about.isVisible();
        about.accept();
    });
    window->About2Click();
    // Cleared while the box still exists, so that the global never points to a dead object.
    AboutBoxWindow = nullptr;
    EXPECT_TRUE(shownModally);
}

TEST_F(MainWindow, SegmentTypeListFromTheFileBesideTheProgram)
{
    TMainGUI &w = Make();
    // The four lines that SetUp wrote to SegmentsDefault.txt, each with its number from 1 put in
    // front.
    ASSERT_EQ(w.SegmentBox->count(), 4);
    EXPECT_EQ(w.SegmentBox->itemText(0).toStdString(), "1 - Soma");
    EXPECT_EQ(w.SegmentBox->itemText(3).toStdString(), "4 - Apical");
    EXPECT_EQ(w.SegmentBox->currentIndex(), 0);
}

TEST_F(MainWindow, SegmentTypeListFiles)
{
    // A segment file given by its number of lines, with the entries and the message expected of
    // it.
    struct Case {
        const char *Name;
        int Lines; // -1: no file
        int Entries;
        const char *Message;
    };
    // The list takes at most 100 entries, so of 150 lines the last one shown is "100 - Type 100".
    // An empty file is a valid, empty list and gives no message; only a missing one brings back
    // the ten defaults.
    const Case cases[] = {
        {"150 lines", 150, 100, nullptr},
        {"3 lines", 3, 3, nullptr},
        {"empty file", 0, 0, nullptr},
        {"missing file", -1, 10,
         "Error: the given segment file, types.txt, does not exist.\n\nReverting to segment defaults."},
    };
    // One window for all cases, so each load has to replace the list of the load before; were
    // entries added, the 3 lines would give 103.
    TMainGUI &w = Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        messages.Texts.clear();
        std::string file = dir.File("types.txt");
        // The case with -1 lines writes nothing, so the file of the case before must be gone.
        std::filesystem::remove(file);
        if (c.Lines >= 0) {
            std::string text;
            for (int i = 0; i < c.Lines; ++i)
                text += "Type " + std::to_string(i + 1) + "\n";
            testsupport::WriteFile(file, text);
        }
        w.LoadSegmentTypes(file);
        EXPECT_EQ(w.SegmentBox->count(), c.Entries);
        if (c.Message) {
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0], c.Message);
            // The tenth and last of the defaults, at index 9.
            EXPECT_EQ(w.SegmentBox->itemText(9).toStdString(), "10 - Positional info");
        } else {
            EXPECT_TRUE(messages.Texts.empty());
            // With no entries there is no last one to look at.
            if (c.Entries > 0) {
                EXPECT_EQ(w.SegmentBox->itemText(c.Entries - 1).toStdString(),
                          std::to_string(c.Entries) + " - Type " + std::to_string(c.Entries));
            }
        }
    }
}

TEST_F(MainWindow, MissingSegmentListAtStartUpFallsBackWithItsMessage)
{
    // SetUp wrote this file and the constructor reads it, so it has to go before the window is
    // made.
    std::filesystem::remove(dir.File("SegmentsDefault.txt"));
    TMainGUI &w = Make();
    ASSERT_EQ(messages.Texts.size(), 1u);
    // The message names the file without its folder.
    EXPECT_EQ(messages.Texts[0], "Error: the given segment file, SegmentsDefault.txt, does not "
                                 "exist.\n\nReverting to segment defaults.");
    EXPECT_EQ(w.SegmentBox->count(), 10);
}

TEST_F(MainWindow, OptionsFileIsWrittenWhenMissingAndReadWhenPresent)
{
    Make();
    // The constructor found no options file in the new folder and must have written one.
    ASSERT_TRUE(FileExists(dir.File("OptionData.cfg")));
    // The window goes before the file is changed under it, so that the next one starts from the
    // file alone.
    window.reset();

    // An existing file is read, not overwritten with the defaults: also one without the GUI
    // options block, whose GUI options stay as they were.
    OptionData changed;
    changed.SetDefaults();
    // One value from each part of the file: this one belongs to the GUI block, PKval to the
    // analysis options. So the two parts can be told apart when one of them is missing.
    changed.ZoomToCursor = true;
    changed.PKval = 2.0f;
    ASSERT_TRUE(changed.SaveOptions());
    const std::string complete = testsupport::ReadFile(dir.File("OptionData.cfg"));
    // The GUI block is an element inside another of the same name, so its end is the closing tag
    // twice over.
    const size_t guiEnd = complete.find("</GUI_options>\n</GUI_options>\n");
    ASSERT_NE(guiEnd, std::string::npos);
    // The text after the GUI block with the XML declaration put back in front, as that stood
    // before the block and was cut off with it.
    const std::string withoutGui =
        "<?xml version=\"1.0\" ?>\n" +
        complete.substr(guiEnd + std::string("</GUI_options>\n</GUI_options>\n").size());
    // Without the GUI block ZoomToCursor keeps the false it had, while PKval still comes from the
    // file as 2. The missing block is worth a message but does not make the file unusable.
    const struct {
        const char *Name;
        std::string Text;
        bool ZoomToCursor;
        std::vector<std::string> Messages;
    } cases[] = {
        {"complete", complete, true, {}},
        {"no GUI block", withoutGui, false, {"Could not find GUI options in OptionData.cfg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::WriteFile(dir.File("OptionData.cfg"), c.Text);
        messages.Texts.clear();
        window.reset();
        TMainGUI &w = Make();
        EXPECT_EQ(w.MorphOptions->ZoomToCursor, c.ZoomToCursor);
        EXPECT_FLOAT_EQ(w.MorphOptions->PKval, 2.0f);
        // Compared as text, so even a rewrite with the same values would be noticed.
        EXPECT_EQ(testsupport::ReadFile(dir.File("OptionData.cfg")), c.Text);
        // A copy is made only when the file is replaced, which must not happen in either case.
        EXPECT_FALSE(std::filesystem::exists(dir.File("OptionData.cfg.corrupted")));
        EXPECT_EQ(messages.Texts, c.Messages);
    }
}

// At start-up a file that does not load is replaced with the defaults only after its old text was
// kept beside it, in a copy of its own; the message names both files.
TEST_F(MainWindow, OptionsFileThatDoesNotLoadAtStartUpIsKeptBeforeItIsReplaced)
{
    const std::string path = dir.File("OptionData.cfg");
    // A file that cannot be used, and the messages it leads to: one from the load itself, if it
    // has any, and then the one about the replacement.
    struct Case {
        const char *Name;
        std::string Text;
        std::string LoadMessage; // "" none
        std::string Fault;       // what the one message tells beside the file ("" nothing)
    };
    // The first text is no valid XML, as its end tag does not match, and the fault is given with
    // its line. The other two are well-formed but lack options the load needs; there the message
    // gives no fault beside the file.
    const Case cases[] = {
        {"not well-formed", "<?xml version=\"1.0\" ?>\n<GUI_options><GUI_options>typo</GUI_option>", "",
         ", line 2: Error reading end tag"},
        {"no BoolOpts", "<?xml version=\"1.0\" ?>\n<morph_analysis_options />",
         "Could not find GUI options in OptionData.cfg", ""},
        {"corrupted",
         "<morph_analysis_options><BoolOpts><option><tag>incCables</tag></option></BoolOpts>"
         "</morph_analysis_options>",
         "Could not find GUI options in OptionData.cfg", ""},
    };
    // Takes the first name for a copy, so new copies have to be numbered: -2, -3 and -4 for the
    // three cases.
    testsupport::WriteFile(path + ".corrupted", "an earlier copy");
    int n = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::WriteFile(path, c.Text);
        messages.Texts.clear();
        window.reset();
        TMainGUI &w = Make();
        const std::string copy = path + ".corrupted-" + std::to_string(n++);
        // The load's own message first, if any; one box tells the rest.
        ASSERT_FALSE(messages.Texts.empty());
        // One message when the load says nothing itself, more than one when it does.
        ASSERT_EQ(messages.Texts.size() == 1, c.LoadMessage.empty());
        // Without a message of the load, front and back are the same entry and the comparison
        // holds by itself; with one, the load's message must come first.
        EXPECT_EQ(messages.Texts.front(), c.LoadMessage.empty() ? messages.Texts.back() : c.LoadMessage);
        EXPECT_EQ(messages.Texts.back(),
                  "Options File is corrupted: " + path + (c.Fault.empty() ? "" : c.Fault + ". It") +
                      " was replaced with the default options; its old text is kept in " + copy + ".");
        // The copy holds the old text to the byte, so hand-made settings can still be recovered
        // from it.
        EXPECT_EQ(testsupport::ReadFile(copy), c.Text);
        EXPECT_FLOAT_EQ(w.MorphOptions->PKval, 1.5f);
        // A second reader, apart from the window: the file that was put in place must load by
        // itself.
        OptionData file;
        EXPECT_TRUE(file.LoadOptions());
    }
    // The earlier copy must not have been written over by any of the three.
    EXPECT_EQ(testsupport::ReadFile(path + ".corrupted"), "an earlier copy");
}

// The options dialog shown from the main window's menu: saved, then shown again after one field
// of the file was emptied. The dialog shows the defaults the load falls back to, and after Exit
// the window, the file and the next start all hold them.
TEST_F(MainWindow, OptionsDialogAfterACorruptedFileAgreesWithTheWindowAndTheFile)
{
    TMainGUI &w = Make();
    TfrmOptions dialog;
    // The menu command shows the dialog this global points to, here a local of the test.
    frmOptions = &dialog;
    // Options... with Action run inside the modal showing, which Button then ends.
    auto showOptions = [&](const std::function<void()> &Action, QPushButton *Button) {
        testsupport::ModalWatchdog watchdog;
        // Fires inside the modal loop of the dialog. The button is clicked last because it ends
        // that loop, and with it the showing.
        QTimer::singleShot(0, &dialog, [&] {
            Action();
            Button->click();
        });
        // Returns only when the dialog has been closed, so what follows sees the finished result.
        w.findChild<QAction *>("Options2")->trigger();
        EXPECT_FALSE(dialog.isVisible());
    };
    // Two choices that differ from the defaults, so that a later fall back to the defaults can be
    // seen.
    showOptions(
        [&] {
            dialog.rdoBOseg->setChecked(true);
            dialog.rdoPKV2->setChecked(true);
        },
        dialog.cmdSave);
    // The save must reach the options the window works with and not only the file.
    EXPECT_FALSE(w.MorphOptions->avgBOcable);
    EXPECT_FLOAT_EQ(w.MorphOptions->PKval, 2.0f);

    // A small well-formed file with those options and one empty field.
    testsupport::WriteFile(dir.File("OptionData.cfg"),
                           "<?xml version=\"1.0\" ?>\n"
                           "<GUI_options><GUI_options><option><tag>ZoomToCursor</tag><value>true</value>"
                           "</option></GUI_options></GUI_options>\n"
                           "<morph_analysis_options>\n"
                           "<BoolOpts><option><tag>avgBOcable</tag><value>false</value></option></BoolOpts>\n"
                           "<FloatOpts><option><tag>PKval</tag><value>2</value></option></FloatOpts>\n"
                           "<TypeRefs />\n"
                           "<PropData><Prop><PropName>Seg Length</PropName><Origin>seg</Origin>"
                           "<DefaultInterval></DefaultInterval></Prop></PropData>\n"
                           "</morph_analysis_options>\n");
    messages.Texts.clear();
    // Each starts with the opposite of what is expected below, so the checks fail if the action in
    // the dialog never runs.
    bool cables = false, value15 = false, segments = true, value2 = true;
    showOptions(
        [&] {
            // Read while the dialog is up, to see what the user is shown and not what remains
            // after Exit.
            cables = dialog.rdoBOcable->isChecked();
            segments = dialog.rdoBOseg->isChecked();
            value15 = dialog.rdoPKV15->isChecked();
            value2 = dialog.rdoPKV2->isChecked();
        },
        dialog.cmdExit);
    const std::string path = dir.File("OptionData.cfg");
    // A single message: the file was replaced and its old text kept. No earlier copy stands in the
    // folder, so the name has no number.
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Options File is corrupted: " + path +
                                                       " was replaced with the default options; its old text "
                                                       "is kept in " +
                                                       path + ".corrupted."});
    EXPECT_TRUE(cables);
    EXPECT_FALSE(segments);
    EXPECT_TRUE(value15);
    EXPECT_FALSE(value2);
    // Exit saves nothing by choice of the user, yet the window must hold the same defaults as the
    // dialog did, and not the values of the earlier save.
    EXPECT_TRUE(w.MorphOptions->avgBOcable);
    EXPECT_FLOAT_EQ(w.MorphOptions->PKval, 1.5f);
    // The field that was empty in the file has its default again.
    EXPECT_FLOAT_EQ(w.MorphOptions->PropertyTable["Seg Length"].defaultInterval, 1);

    messages.Texts.clear();
    OptionData file;
    EXPECT_TRUE(file.LoadOptions());
    EXPECT_TRUE(file.avgBOcable);
    EXPECT_FLOAT_EQ(file.PKval, 1.5f);
    // Cleared before the next window is made, so that it starts without a dialog, as a new run of
    // the program does.
    frmOptions = nullptr;
    window.reset();
    TMainGUI &next = Make();
    // The replaced file must load without a word, or the user would be told of the same fault at
    // each start.
    EXPECT_TRUE(messages.Texts.empty());
    EXPECT_TRUE(next.MorphOptions->avgBOcable);
    EXPECT_FLOAT_EQ(next.MorphOptions->PKval, 1.5f);
    EXPECT_EQ(next.MorphOptions->Types.size(), 4u);
}

// In a program folder that cannot be written, an options file that does not load is left as it is:
// why it did not load is shown before the folder is reported; a missing file needs no word.
TEST_F(MainWindow, AnOptionsFileThatDoesNotLoadInAnUnwritableFolderIsNamedWithItsFault)
{
    const std::string path = dir.File("OptionData.cfg");
    // The whole text about the folder, which is the same in both cases; what differs is whether a
    // fault comes before it.
    const std::string report = "The program's folder " + dir.Path() +
                               "/ cannot be written to, so the options file \"OptionData.cfg\" and the "
                               "auto-backups \"__AutoBackup1.swc\" and \"__AutoBackup2.swc\" cannot be "
                               "saved there.  Arbolyx carries on without them; save your reconstruction "
                               "yourself.";
    const struct {
        const char *Name;
        const char *Text; // nullptr: no file
        std::vector<std::string> Messages;
    } cases[] = {
        {"not well-formed",
         "<?xml version=\"1.0\" ?>\n<GUI_options><GUI_options>typo</GUI_option>",
         {path + ", line 2: Error reading end tag.", report}},
        {"missing", nullptr, {report}},
    };
    // The folder can be written; the window is told it cannot, so that this holds whoever runs it.
    TMainGUI::SetProgramDirWritableCheck([] { return false; });
    // Takes the replaced check away however the test ends. It is set for the class and not for one
    // window, so it would otherwise reach the windows of later tests.
    struct Restore {
        ~Restore() { TMainGUI::SetProgramDirWritableCheck(nullptr); }
    } restore;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(path);
        if (c.Text)
            testsupport::WriteFile(path, c.Text);
        messages.Texts.clear();
        window.reset();
        TMainGUI &w = Make();
        // Order matters: the fault of the file comes first, then the folder. For the missing file
        // the folder's message stands alone.
        EXPECT_EQ(messages.Texts, c.Messages);
        // The window goes on with the defaults although it could not store them.
        EXPECT_FLOAT_EQ(w.MorphOptions->PKval, 1.5f);
        // A file that was there stays and a missing one is not created.
        EXPECT_EQ(std::filesystem::exists(path), c.Text != nullptr);
        if (c.Text)
            EXPECT_EQ(testsupport::ReadFile(path), c.Text);
        // Nothing was replaced, so there must be no copy either.
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupted"));
    }
}

TEST_F(MainWindow, UnwritableProgramFolderIsReportedOnceAndStartUpGoesOn)
{
    // A folder below a plain file can never be written, whoever runs the test.
    testsupport::WriteFile(dir.File("plain"), "x");
    platform::SetProgramDir(dir.File("plain") + "/sub");
    TMainGUI &w = Make();
    // Counts just the messages about the folder, since this folder has no segment list either and
    // start-up may report other things too.
    int reports = 0;
    for (const std::string &t : messages.Texts)
        reports += t.find("cannot be written to") != std::string::npos;
    EXPECT_EQ(reports, 1);
    // The last stage was reached, so the report did not cut the start-up short.
    EXPECT_EQ(platform::InitialisationStage.load(), 13);
    EXPECT_EQ(w.MorphOptions->PropertyTable.size(), 36u);
}

TEST_F(MainWindow, ClosingAsksFirst)
{
    TMainGUI &w = Make();
    w.show();
    // The answer the recording message service gives to the question; no real box appears.
    messages.Answers = {mrNo};
    // close() gives false when the window refuses, and the window must then stay on the screen.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "Are you sure you wish to exit Arbolyx?  Any unsaved data will be lost.");
    // The flag is down again after the question; left set, it would keep the keyboard hook deaf.
    EXPECT_FALSE(w.DialogOpen);
    bool closed = false;
    // Connected only now, after the refused attempt, so it records the accepted one alone.
    QObject::connect(&w, &TMainGUI::MainFormClosed, [&] { closed = true; });
    messages.Answers = {mrYes};
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(closed);
}

TEST_F(MainWindow, MessageDialogMarksItselfOpenWhileShown)
{
    TMainGUI &w = Make();
    // Stands in for the message service to look at the flag at the moment the question is asked.
    // After the call it would be too late, since the flag is down again by then.
    struct Probe : platform::MessageService {
        TMainGUI *w;
        bool openDuring = false;
        void ShowMessage(const std::string &) override {}
        int MessageDlg(const std::string &, TMsgDlgType, unsigned) override
        {
            openDuring = w->DialogOpen;
            return mrNo;
        }
    } probe;
    // Set before the probe is installed, because MessageDlg reads the window through it.
    probe.w = &w;
    platform::SetMessageService(&probe);
    // The answer of the service must come back to the caller unchanged.
    EXPECT_EQ(w.ShowMessageDialog("Question?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
    // The fixture's service is put back while the probe still exists, so that no later message
    // goes to a dead object.
    platform::SetMessageService(&messages);
    EXPECT_TRUE(probe.openDuring);
    EXPECT_FALSE(w.DialogOpen);
}

// What a menu command throws (here its file dialog, which needs memory as well, or fails
// otherwise) is shown in one message in a user's words; nothing crosses into Qt.
TEST_F(MainWindow, WhatAMenuCommandThrowsIsShown)
{
    TMainGUI &w = Make();
    // A lack of memory gets a wording of its own, since the text of bad_alloc says nothing to a
    // user. A platform::Exception carries a readable text and is shown as it is.
    const struct {
        std::function<void()> Fail;
        std::string Said;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "this machine could not give the memory the command needed"},
        {[] { throw platform::Exception("the file dialog could not be shown"); },
         "the file dialog could not be shown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Said);
        // The open command asks for a file first, so an exception thrown from the chooser comes up
        // in the middle of the command.
        platform::SetFileChooser([&c](const platform::FileDialogRequest &) -> std::string {
            c.Fail();
            return {};
        });
        messages.Texts.clear();
        // The command runs inside Qt's signal delivery, through which exceptions must not pass. So
        // it has to catch them itself, and this call returns normally.
        w.Load1->trigger();
        EXPECT_EQ(messages.Texts, std::vector<std::string>{c.Said});
    }
}
} // namespace
