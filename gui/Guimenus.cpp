// The main window's menu vocabulary and the generated Plot menus.
#include "gui/Gui.h"
#include "platform/Exceptions.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include <cctype>

// Builds the main window's menus and keeps a pointer to nearly each menu and item in a member, so
// that other code can read or set its tick. BuildMenus lays out the fixed menus through AddItem,
// AddToggle, AddRadio and AddSubmenu, which name the Qt objects and tie a click to a member
// function. BuildPlotMenus then fills four of those menus from a list of property names, so it has
// to run after BuildMenus. Handlers given to the Add functions run inside RunCommand; the cost
// function items, the generated plot items and the opening and closing of the Edit menu call their
// functions directly.
QAction *TMainGUI::AddItem(QMenu *menu, const char *name, const char *caption, const char *shortcut,
                           void (TMainGUI::*handler)())
{
    // The menu is the action's parent and deletes it, so a stored pointer is good only as long as
    // its menu lives. Captions are read as UTF-8 because some hold characters beyond ASCII, such
    // as the ² of the cost functions.
    auto *a = new QAction(QString::fromUtf8(caption), menu);
    a->setObjectName(name);
    // Null and "" both mean no shortcut. While the key hook applies, KeyDown sees a key before the
    // menus do, and without its modifiers: Ctrl+1 would reach it as Key_1, change the colour mode
    // and never get to an item here. A new shortcut therefore has to use a key for which KeyDown
    // returns false.
    if (shortcut && *shortcut)
        a->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    // A null handler leaves the action unconnected, for callers that connect it in their own way,
    // as AddToggle and the cost function loop do. The window is the connection's context, so the
    // connection ends with the window that the lambda captures.
    if (handler)
        connect(a, &QAction::triggered, this,
                [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
    menu->addAction(a);
    return a;
}

// Adds an item with a tick of its own, independent of other items. The handler finds the tick as
// it was before the click and has to change it; a handler that returns early leaves the tick
// unchanged.
QAction *TMainGUI::AddToggle(QMenu *menu, const char *name, const char *caption, const char *shortcut,
                             bool ticked, void (TMainGUI::*handler)())
{
    // No handler is passed on: AddItem would connect it as well, and each click would then run it
    // twice, the first time with the tick already flipped by Qt.
    QAction *a = AddItem(menu, name, caption, shortcut, nullptr);
    a->setCheckable(true);
    a->setChecked(ticked);
    // Qt flips the tick before it reports the click; the handler does the flipping itself.
    connect(a, &QAction::triggered, this, [this, a, handler](bool checked) {
        // A click on a ticked item arrives with checked false, and this sets the tick back to true
        // before the handler looks at it. setChecked emits toggled but not triggered, so this
        // lambda doesn't call itself.
        a->setChecked(!checked);
        RunCommand([this, handler] { (this->*handler)(); });
    });
    return a;
}

// Adds one choice of an exclusive group. Unlike a toggle, the handler runs after Qt has moved the
// tick, so it finds its own item ticked. Clicking the choice that is already ticked triggers the
// handler again, so a handler must bear being repeated. Callers pass ticked as true for exactly
// one item of a group, which makes it the choice at startup.
QAction *TMainGUI::AddRadio(QMenu *menu, QActionGroup *group, const char *name, const char *caption,
                            const char *shortcut, bool ticked, void (TMainGUI::*handler)())
{
    QAction *a = AddItem(menu, name, caption, shortcut, handler);
    // Checkable is set before the tick, as a tick doesn't show on an action that isn't checkable.
    a->setCheckable(true);
    a->setChecked(ticked);
    group->addAction(a);
    return a;
}

// Adds a menu inside another one or, when menu is null, at the end of the menu bar. Menus and
// items appear in the order of the calls.
QMenu *TMainGUI::AddSubmenu(QMenu *menu, const char *name, const char *caption)
{
    // The call is qualified because this class has a member called menuBar, the bar graph menu,
    // which hides the function of QMainWindow.
    QMenu *sub = menu ? menu->addMenu(QString::fromUtf8(caption))
                      : QMainWindow::menuBar()->addMenu(QString::fromUtf8(caption));
    sub->setObjectName(name);
    // A menu is represented in its parent by an action, a separate object. The suffix keeps the
    // two names apart: File1 is the menu and File1Item its entry in the bar.
    sub->menuAction()->setObjectName(QString(name) + "Item");
    return sub;
}

namespace
{
// Makes a group in which one tick drives out the other. The owner deletes the group; the actions
// stay with their menus, since joining a group doesn't change an action's parent.
QActionGroup *RadioGroup(QObject *owner)
{
    auto *g = new QActionGroup(owner);
    g->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    return g;
}
} // namespace

// Creates the fixed menus in the order in which the user sees them and sets the member pointers,
// which mustn't be used before this has run. It clears nothing first, so a second call would add a
// second set of menus and leave the members pointing at the new one.
void TMainGUI::BuildMenus()
{
    File1 = AddSubmenu(nullptr, "File1", "&File");
    // This goes through OpenFile, which chooses the loader by the file's extension. A
    // reconstruction opened this way replaces the tree, just as with Load Reconstruction.
    Load1 = AddItem(File1, "Load1", "Open...", "Ctrl+O", &TMainGUI::Load1Click);
    File1->addSeparator();
    LoadProject1 = AddItem(File1, "LoadProject1", "Load Project", "", &TMainGUI::LoadProject1Click);
    SaveProject1 = AddItem(File1, "SaveProject1", "Save Project", "", &TMainGUI::SaveProject1Click);
    File1->addSeparator();
    LoadStack1 = AddItem(File1, "LoadStack1", "Load Image Stack", "F2", &TMainGUI::LoadStack1Click);
    LoadStackNew1 =
        AddItem(File1, "LoadStackNew1", "Load and Add Stack", "Ctrl+F2", &TMainGUI::LoadStackNew1Click);
    LoadSingleImage1 =
        AddItem(File1, "LoadSingleImage1", "Load Single Image", "Shift+F2", &TMainGUI::LoadSingleImage1Click);
    File1->addSeparator();
    LoadSWC1 = AddItem(File1, "LoadSWC1", "Load Reconstruction", "F3", &TMainGUI::LoadSWC1Click);
    // Differs from the item above in passing Replace as false. That reaches LoadSWC only: a
    // MorphML file replaces the tree from here too.
    LoadandAdd1 =
        AddItem(File1, "LoadandAdd1", "Load and Add Reconstruction", "Shift+F3", &TMainGUI::LoadandAdd1Click);
    // The key hook is asked about S first, and KeyDown returns false for it with or without Ctrl.
    // If it returned true, the event would be accepted there and Ctrl+S would no longer save.
    SaveSWCFile1 =
        AddItem(File1, "SaveSWCFile1", "Save Reconstruction", "Ctrl+S", &TMainGUI::SaveSWCFile1Click);
    File1->addSeparator();
    // Both conversions read into trees of their own, so the reconstruction on show and its save
    // name aren't touched.
    ConvertMorphMLtoSWC1 = AddItem(File1, "ConvertMorphMLtoSWC1", "Convert MorphML to SWC", "",
                                   &TMainGUI::ConvertMorphMLtoSWC1Click);
    ConvertSWCfilestoMorphML1 = AddItem(File1, "ConvertSWCfilestoMorphML1", "Convert SWC to MorphML", "",
                                        &TMainGUI::ConvertSWCfilestoMorphML1Click);
    File1->addSeparator();
    Quit1 = AddItem(File1, "Quit1", "Quit", "Ctrl+Q", &TMainGUI::Quit1Click);

    Edit1 = AddSubmenu(nullptr, "Edit1", "&Edit");
    // These two follow the opening and closing of the menu, not a click on an item. A shortcut
    // such as Ctrl+Z triggers its action without opening the menu, so the handlers of the items
    // below can't count on Edit1Click having run before them.
    connect(Edit1, &QMenu::aboutToShow, this, [this] { Edit1Click(); });
    connect(Edit1, &QMenu::aboutToHide, this, [this] { Edit1Closed(); });
    Undo1 = AddItem(Edit1, "Undo1", "Undo", "Ctrl+Z", &TMainGUI::Undo1Click);
    Edit1->addSeparator();
    Autoselect1 = AddSubmenu(Edit1, "Autoselect1", "Autoselect");
    // The object name and the caption are independent: code that looks an item up by name needs
    // Deletelonenodes1, whatever the user reads. A caption can be reworded without touching the
    // name.
    Deletelonenodes1 =
        AddItem(Autoselect1, "Deletelonenodes1", "Select Lone Nodes", "", &TMainGUI::Deletelonenodes1Click);
    menuSelectTips =
        AddItem(Autoselect1, "menuSelectTips", "Select Terminal Tips", "", &TMainGUI::menuSelectTipsClick);
    SelectParentlessNodes1 = AddItem(Autoselect1, "SelectParentlessNodes1", "Select Parentless Nodes",
                                     "Ctrl+P", &TMainGUI::SelectParentlessNodes1Click);
    SelectBranchPoints1 = AddItem(Autoselect1, "SelectBranchPoints1", "Select Bifurcations", "",
                                  &TMainGUI::SelectBranchPoints1Click);
    SelectTrifurcations1 = AddItem(Autoselect1, "SelectTrifurcations1", "Select Trifurcations", "Ctrl+T",
                                   &TMainGUI::SelectTrifurcations1Click);
    menuSelectQuadAndUp = AddItem(Autoselect1, "menuSelectQuadAndUp", "Select Quadrifications and Up", "",
                                  &TMainGUI::menuSelectQuadAndUpClick);
    SelectZeroLength1 = AddItem(Autoselect1, "SelectZeroLength1", "Select Zero Length Compartments", "",
                                &TMainGUI::SelectZeroLength1Click);
    menuShortCompartments = AddItem(Autoselect1, "menuShortCompartments", "Select Short Compartments", "",
                                    &TMainGUI::menuShortCompartmentsClick);
    menuSelectIncompleteBranchPoints =
        AddItem(Autoselect1, "menuSelectIncompleteBranchPoints", "Select Incomplete Branch Points", "",
                &TMainGUI::menuSelectIncompleteBranchPointsClick);
    SelectOverlappingPoints1 = AddItem(Autoselect1, "SelectOverlappingPoints1", "Select Overlapping Points",
                                       "", &TMainGUI::SelectOverlappingPoints1Click);
    DeselectAll1 = AddItem(Edit1, "DeselectAll1", "Deselect All", "Ctrl+D", &TMainGUI::DeselectAll1Click);
    InvertSelection1 =
        AddItem(Edit1, "InvertSelection1", "Invert Selection", "Ctrl+I", &TMainGUI::InvertSelection1Click);
    CycleThroughSelected1 = AddItem(Edit1, "CycleThroughSelected1", "Cycle Through Selected", "Ctrl+W",
                                    &TMainGUI::CycleThroughSelected1Click);
    Edit1->addSeparator();
    ReestimateRadius1 = AddItem(Edit1, "ReestimateRadius1", "Re-estimate Radius", "Ctrl+R",
                                &TMainGUI::ReestimateRadius1Click);
    menuReestimateZ = AddItem(Edit1, "menuReestimateZ", "Re-estimate Z", "", &TMainGUI::menuReestimateZClick);
    SetZtoCurrentSlice1 = AddItem(Edit1, "SetZtoCurrentSlice1", "Set Z to Current Slice", "Ctrl+C",
                                  &TMainGUI::SetZtoCurrentSlice1Click);
    SubdivideSegment1 =
        AddItem(Edit1, "SubdivideSegment1", "Subdivide Segment", "Ctrl+B", &TMainGUI::SubdivideSegment1Click);
    Edit1->addSeparator();
    menuConnectNode = AddItem(Edit1, "menuConnectNode", "Connect Node", "", &TMainGUI::menuConnectNodeClick);
    menuDisconnect =
        AddItem(Edit1, "menuDisconnect", "Disconnect Selected", "", &TMainGUI::menuDisconnectClick);
    menuReverseSection =
        AddItem(Edit1, "menuReverseSection", "Reverse section", "", &TMainGUI::menuReverseSectionClick);

    View1 = AddSubmenu(nullptr, "View1", "&View");
    ShowStack = AddToggle(View1, "ShowStack", "Show Stack", "F5", true, &TMainGUI::ShowStackClick);
    // Loading a reconstruction and the keys 1 to 6 also tick this item, through setChecked. That
    // doesn't emit triggered, so ShowTreeClick doesn't run for them and the callers refresh the
    // display themselves.
    ShowTree = AddToggle(View1, "ShowTree", "Show Tree", "F6", true, &TMainGUI::ShowTreeClick);
    TreeRendering1 = AddSubmenu(View1, "TreeRendering1", "Tree Rendering");
    // The submenu is built but its entry in View is hidden, so the user can't open it there. Its
    // items exist all the same and hold their ticks; KeyDown changes the colour, style and focus
    // modes with the keys 1 to 6 and then calls SyncRenderingMenu.
    TreeRendering1->menuAction()->setVisible(false);
    // Colour, style and focus each get a group of their own although they share a menu. In a
    // single group, choosing Depth would take the tick from Skeletonised and from Entire Tree.
    QActionGroup *colourItems = RadioGroup(this);
    EntireTree1 = AddRadio(TreeRendering1, colourItems, "EntireTree1", "Segment Type", "", true,
                           &TMainGUI::EntireTree1Click);
    InPlane1 =
        AddRadio(TreeRendering1, colourItems, "InPlane1", "Depth", "", false, &TMainGUI::InPlane1Click);
    TreeRendering1->addSeparator();
    // KeyDown steps the tree style through four values, 0 to 3, while this group has three items,
    // so styles and items don't match one to one.
    QActionGroup *styleItems = RadioGroup(this);
    Skeletonised1 = AddRadio(TreeRendering1, styleItems, "Skeletonised1", "Skeletonised", "", true,
                             &TMainGUI::Skeletonised1Click);
    Rectangles1 = AddRadio(TreeRendering1, styleItems, "Rectangles1", "Show Radius", "", false,
                           &TMainGUI::Rectangles1Click);
    menuShowDirectionality =
        AddRadio(TreeRendering1, styleItems, "menuShowDirectionality", "Show Directionality", "", false,
                 &TMainGUI::menuShowDirectionalityClick);
    TreeRendering1->addSeparator();
    QActionGroup *focusItems = RadioGroup(this);
    EntireTree2 = AddRadio(TreeRendering1, focusItems, "EntireTree2", "Entire Tree", "", true,
                           &TMainGUI::EntireTree2Click);
    InFocus1 =
        AddRadio(TreeRendering1, focusItems, "InFocus1", "In Focus", "", false, &TMainGUI::InFocus1Click);
    ImageInterpolation1 = AddSubmenu(View1, "ImageInterpolation1", "Image Interpolation");
    QActionGroup *interpolationItems = RadioGroup(this);
    CNoInterp = AddRadio(ImageInterpolation1, interpolationItems, "CNoInterp", "None", "F9", true,
                         &TMainGUI::CNoInterpClick);
    CBilinear = AddRadio(ImageInterpolation1, interpolationItems, "CBilinear", "Bilinear", "F10", false,
                         &TMainGUI::CBilinearClick);
    CBicubic = AddRadio(ImageInterpolation1, interpolationItems, "CBicubic", "Bicubic", "F11", false,
                        &TMainGUI::CBicubicClick);
    AutotraceDisplay1 = AddSubmenu(View1, "AutotraceDisplay1", "Autotrace Display");
    QActionGroup *traceDisplayItems = RadioGroup(this);
    MProgressOff = AddRadio(AutotraceDisplay1, traceDisplayItems, "MProgressOff", "Normal", "", true,
                            &TMainGUI::MProgressOffClick);
    MShowRouted = AddRadio(AutotraceDisplay1, traceDisplayItems, "MShowRouted", "Routing", "", false,
                           &TMainGUI::MShowRoutedClick);
    MShowNeuriteness = AddRadio(AutotraceDisplay1, traceDisplayItems, "MShowNeuriteness", "Neuriteness", "",
                                false, &TMainGUI::MShowNeuritenessClick);
    MShowMidline = AddRadio(AutotraceDisplay1, traceDisplayItems, "MShowMidline", "Midline", "", false,
                            &TMainGUI::MShowMidlineClick);

    Options1 = AddSubmenu(nullptr, "Options1", "&Options");
    Tree1 = AddSubmenu(Options1, "Tree1", "Tree");
    DeleteTree1 = AddItem(Tree1, "DeleteTree1", "Delete Tree", "", &TMainGUI::DeleteTree1Click);
    Stack1 = AddSubmenu(Options1, "Stack1", "Stack");
    UnloadStack1 = AddItem(Stack1, "UnloadStack1", "Unload Stack", "", &TMainGUI::UnloadStack1Click);
    Halvestacksize1 =
        AddItem(Stack1, "Halvestacksize1", "Halve stack size", "", &TMainGUI::Halvestacksize1Click);
    menuRotateX = AddItem(Stack1, "menuRotateX", "Rotate Stack X", "Ctrl+F", &TMainGUI::menuRotateXClick);
    menuRotateY = AddItem(Stack1, "menuRotateY", "Rotate Stack Y", "Ctrl+G", &TMainGUI::menuRotateYClick);
    menuRotateZ = AddItem(Stack1, "menuRotateZ", "Rotate Stack Z", "Ctrl+H", &TMainGUI::menuRotateZClick);
    Controls1 = AddSubmenu(Options1, "Controls1", "Controls");
    MReverseZoom = AddToggle(Controls1, "MReverseZoom", "Reverse Mouse Wheel Zoom", "", false,
                             &TMainGUI::MReverseZoomClick);
    MCentreZoom = AddToggle(Controls1, "MCentreZoom", "Centre to Cursor on Zoom", "", true,
                            &TMainGUI::MCentreZoomClick);
    BranchSelection1 = AddSubmenu(Options1, "BranchSelection1", "Branch Selection (CTRL)");
    QActionGroup *branchItems = RadioGroup(this);
    ToSoma = AddRadio(BranchSelection1, branchItems, "ToSoma", "To Soma", "", true, &TMainGUI::ToSomaClick);
    ToBranchPoint = AddRadio(BranchSelection1, branchItems, "ToBranchPoint", "To Last Branch Point", "",
                             false, &TMainGUI::ToBranchPointClick);
    NodeDeletion1 = AddSubmenu(Options1, "NodeDeletion1", "Node Deletion");
    QActionGroup *deletionItems = RadioGroup(this);
    RJoin =
        AddRadio(NodeDeletion1, deletionItems, "RJoin", "Join Parent/Child", "", true, &TMainGUI::RJoinClick);
    RDisconnect = AddRadio(NodeDeletion1, deletionItems, "RDisconnect", "Disconnect", "", false,
                           &TMainGUI::RDisconnectClick);
    NodeDeletion1->addSeparator();
    menuQueryNonTips = AddToggle(NodeDeletion1, "menuQueryNonTips", "Query when deleting non-tips", "", true,
                                 &TMainGUI::menuQueryNonTipsClick);
    Commenting1 = AddSubmenu(Options1, "Commenting1", "Commenting");
    // Other code reads this tick directly. While it is on, LoadReconstruction copies the loaded
    // tree into ReferenceTree, and SaveSWCFile1Click adds an edit history made against that copy
    // to the file's header.
    menuRecordChanges = AddToggle(Commenting1, "menuRecordChanges", "Record changes", "", false,
                                  &TMainGUI::menuRecordChangesClick);
    Options1->addSeparator();
    Options2 = AddItem(Options1, "Options2", "Options...", "", &TMainGUI::Options2Click);

    TreeProcessing1 = AddSubmenu(nullptr, "TreeProcessing1", "&Tree Processing");
    Transformations1 = AddSubmenu(TreeProcessing1, "Transformations1", "Transformations");
    ScaleTree1 = AddItem(Transformations1, "ScaleTree1", "Scale Tree", "", &TMainGUI::ScaleTree1Click);
    FlipHorizontally1 = AddItem(Transformations1, "FlipHorizontally1", "Flip Horizontally", "",
                                &TMainGUI::FlipHorizontally1Click);
    FlipVertically1 =
        AddItem(Transformations1, "FlipVertically1", "Flip Vertically", "", &TMainGUI::FlipVertically1Click);
    DepthInterpolation1 = AddSubmenu(TreeProcessing1, "DepthInterpolation1", "Depth Interpolation");
    SplinesmoothZ1 =
        AddItem(DepthInterpolation1, "SplinesmoothZ1", "Spline Smooth Z", "", &TMainGUI::SplinesmoothZ1Click);
    TranslateZ1 = AddItem(TreeProcessing1, "TranslateZ1", "Translate Z", "", &TMainGUI::TranslateZ1Click);
    // The item is created, so its member is valid, but it isn't shown. Qt also disables a hidden
    // action, so a shortcut given to it wouldn't work either.
    TranslateZ1->setVisible(false);

    Statistics1 = AddSubmenu(nullptr, "Statistics1", "&Statistics");
    menuAnalyseCurrent = AddItem(Statistics1, "menuAnalyseCurrent", "Analyse Current Neuron", "",
                                 &TMainGUI::menuAnalyseCurrentClick);
    menuAnalyseSelectedSegments =
        AddItem(Statistics1, "menuAnalyseSelectedSegments", "Analyse Selected Segments", "",
                &TMainGUI::menuAnalyseSelectedSegmentsClick);
    Statistics1->addSeparator();
    TotalPathLength1 =
        AddItem(Statistics1, "TotalPathLength1", "Total Path Length", "", &TMainGUI::TotalPathLength1Click);
    SomaVolume1 = AddItem(Statistics1, "SomaVolume1", "Volume Info.", "", &TMainGUI::SomaVolume1Click);
    SurfaceAreaInfo1 =
        AddItem(Statistics1, "SurfaceAreaInfo1", "Surface Area Info.", "", &TMainGUI::SurfaceAreaInfo1Click);
    SelectedPathLength1 = AddItem(Statistics1, "SelectedPathLength1", "Selected Path Length", "",
                                  &TMainGUI::SelectedPathLength1Click);
    Statistics1->addSeparator();
    menuCreateQuery =
        AddItem(Statistics1, "menuCreateQuery", "Create Query", "", &TMainGUI::menuCreateQueryClick);
    menuAnalyseSingleNeuron =
        AddItem(Statistics1, "menuAnalyseSingleNeuron", "Full Analysis of Single Neuron", "",
                &TMainGUI::menuAnalyseSingleNeuronClick);
    menuStatisticalTests = AddItem(Statistics1, "menuStatisticalTests", "Perform Statistical Tests", "",
                                   &TMainGUI::menuStatisticalTestsClick);

    // The four graph menus start out empty; BuildPlotMenus fills them once the property names are
    // known.
    Plot1 = AddSubmenu(nullptr, "Plot1", "&Plot");
    menuLine = AddSubmenu(Plot1, "menuLine", "Line Graphs");
    menuBar = AddSubmenu(Plot1, "menuBar", "Bar Graphs");
    menuScatter = AddSubmenu(Plot1, "menuScatter", "Scatter Graphs");
    menuHist = AddSubmenu(Plot1, "menuHist", "Histograms");
    int tag = 0;
    for (QMenu *m : {menuLine, menuBar, menuScatter, menuHist})
        m->menuAction()->setData(tag++);
    Plot1->addSeparator();
    menuCustom = AddItem(Plot1, "menuCustom", "Custom Graph", "", &TMainGUI::menuCustomClick);
    Popular1 = AddSubmenu(Plot1, "Popular1", "Popular");
    EuclideanDistancevsBranchOrder1 =
        AddItem(Popular1, "EuclideanDistancevsBranchOrder1", "Euclidean Distance vs Branch Order", "",
                &TMainGUI::EuclideanDistancevsBranchOrder1Click);

    Test1 = AddSubmenu(nullptr, "Test1", "Test");
    AutotraceTest =
        AddToggle(Test1, "AutotraceTest", "Autotrace Testing", "", false, &TMainGUI::AutotraceTestClick);
    LoadSavedTrace1 =
        AddItem(Test1, "LoadSavedTrace1", "Load Saved Trace", "", &TMainGUI::LoadSavedTrace1Click);
    Test1->addSeparator();
    Delete1 = AddItem(Test1, "Delete1", "Delete Overlays", "", &TMainGUI::Delete1Click);
    Test1->addSeparator();
    CostFunction1 = AddSubmenu(Test1, "CostFunction1", "Cost Function");
    QActionGroup *costItems = RadioGroup(this);
    // Names and captions are parallel arrays: entry i of both describes cost function i. An added
    // entry needs both arrays, the loop's bound and the size of CostFunctionItems changed
    // together. The names stay plain identifiers, while the captions carry the superscripts.
    const char *costNames[9] = {"CostN",   "CostNV",  "CostN2V",  "CostNV2", "CostN2V2",
                                "CostN3V", "CostNV3", "CostN3V3", "CostN4V"};
    const char *costCaptions[9] = {"N", "N+V", "N²+V", "N+V²", "N²+V²", "N³+V", "N+V³", "N³+V³", "N4+V"};
    for (int i = 0; i < 9; ++i) {
        // The last entry, N4+V, is the one ticked at startup. No handler is passed because the
        // function called needs to know which item was clicked, and a handler takes no argument.
        QAction *a = AddRadio(CostFunction1, costItems, costNames[i], costCaptions[i], "", i == 8, nullptr);
        // One function serves all nine items, and the number in the data tells them apart. It
        // equals the item's place in CostFunctionItems, so a number leads to its item and back.
        a->setData(i);
        connect(a, &QAction::triggered, this, [this, a] { CostFunctionClick(a); });
        CostFunctionItems[size_t(i)] = a;
    }
    ShowParams1 =
        AddItem(Test1, "ShowParams1", "Show Current Tracing Params", "", &TMainGUI::ShowParams1Click);
    SetZPenalty1 = AddItem(Test1, "SetZPenalty1", "Set Z Penalty", "", &TMainGUI::SetZPenalty1Click);
    Test1->addSeparator();
    SaveStack1 = AddItem(Test1, "SaveStack1", "Save Stack", "", &TMainGUI::SaveStack1Click);
    SliceIndexTest1 = AddItem(Test1, "SliceIndexTest1", "Slice Index Test", "", nullptr);
    Test3Dvolume1 = AddItem(Test1, "Test3Dvolume1", "Test 3D volume", "", nullptr);
    Test1->addSeparator();
    NonthreadProcessingTest1 = AddItem(Test1, "NonthreadProcessingTest1", "Non-threaded Processing Test", "",
                                       &TMainGUI::NonthreadProcessingTest1Click);
    ThreadedProcessingTest1 = AddItem(Test1, "ThreadedProcessingTest1", "Threaded Processing Test", "",
                                      &TMainGUI::ThreadedProcessingTest1Click);
    Test1->addSeparator();
    Matrixtest1 = AddItem(Test1, "Matrixtest1", "Matrix test", "", &TMainGUI::Matrixtest1Click);
    CompositeRotationTest1 = AddItem(Test1, "CompositeRotationTest1", "Composite Rotation Test", "",
                                     &TMainGUI::CompositeRotationTest1Click);
    GenerateTestStack1 =
        AddItem(Test1, "GenerateTestStack1", "Generate Test Stack", "", &TMainGUI::GenerateTestStack1Click);
    Test1->addSeparator();
    DrawSpeedTest1 = AddItem(Test1, "DrawSpeedTest1", "Draw Speed Test", "", &TMainGUI::DrawSpeedTest1Click);

    Help1 = AddSubmenu(nullptr, "Help1", "&Help");
    CheckforUpdates1 =
        AddItem(Help1, "CheckforUpdates1", "Check for Updates...", "", &TMainGUI::CheckforUpdates1Click);
    ArbolyxUserGroup1 =
        AddItem(Help1, "ArbolyxUserGroup1", "Arbolyx User Group", "", &TMainGUI::ArbolyxUserGroup1Click);
    Maildeveloper1 = AddItem(Help1, "Maildeveloper1", "Email developer", "", &TMainGUI::Maildeveloper1Click);
    Help1->addSeparator();
    About2 = AddItem(Help1, "About2", "About...", "", &TMainGUI::About2Click);
}

// Turns a property's caption into part of an object name: "Branch Order" gives "Branch_Order".
// Only the space is replaced, so a tab or a bracket stays and is refused by CheckComponentName.
// Two captions that differ only in space against underscore give the same name.
AnsiString TMainGUI::SpacesToUnderscores(const AnsiString &Text)
{
    AnsiString s = Text;
    for (char &c : s)
        if (c == ' ')
            c = '_';
    return s;
}

namespace
{
// Item names follow the rules of identifiers, as the names of the form's own items do.
void CheckComponentName(const AnsiString &name)
{
    // An empty name or one that starts with a digit is refused. The names built below start with
    // "menu", so there it is the characters of the property that decide.
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    // The bytes are taken as unsigned because isalnum is undefined for negative values, which a
    // plain char may hold for text beyond ASCII. A name such as "menuArea_(total)" fails at its
    // first bracket.
    for (unsigned char c : name)
        ok = ok && (std::isalnum(c) || c == '_');
    // BuildPlotMenus doesn't catch this, so one unsuitable property name ends the building and
    // passes the exception to its caller. The entries added before it stay in the menus.
    if (!ok)
        throw platform::Exception("A component named " + name + " is not a valid component name");
}
} // namespace

// Gives each property an entry in the four graph menus. Under line, bar and scatter the entry is a
// submenu that pairs the property with each one in the list, itself included; under histograms it
// is a single item. Ten properties make 3 × 10 × 10 + 10 = 310 items. Nothing is removed first, so
// a second call would add the entries again.
void TMainGUI::BuildPlotMenus(const std::vector<AnsiString> &Properties)
{
    // The position in this array is the graph kind k, stored in the items' data, and has to agree
    // with the tags that BuildMenus gave these menus.
    QMenu *parents[4] = {menuLine, menuBar, menuScatter, menuHist};
    for (int k = 0; k < 4; ++k) {
        for (const AnsiString &p : Properties) {
            AnsiString name = "menu" + SpacesToUnderscores(p);
            CheckComponentName(name);
            // A histogram needs one property only, so its item hangs directly in the menu and the
            // loop over second properties is skipped.
            if (k == 3) {
                auto *item = new QAction(QString::fromStdString(p), parents[k]);
                item->setObjectName(QString::fromStdString(name));
                item->setData(3);
                // The item passes itself, so that PlotMenuClick can tell the entries apart by
                // their data, name and text. The captured pointer can't outlive its target, as the
                // connection ends when the item is deleted.
                connect(item, &QAction::triggered, this, [this, item] { PlotMenuClick(item); });
                parents[k]->addAction(item);
                continue;
            }
            auto *item = new QMenu(QString::fromStdString(p), parents[k]);
            // The same name is given under each of the four parents, so a search by name has to
            // start from the right graph menu to find a particular one.
            item->setObjectName(QString::fromStdString(name));
            for (const AnsiString &q : Properties) {
                // The first property comes from the outer menu and the second from the inner loop:
                // Length with Branch Order gives "menuLength_VS_Branch_Order" and the caption
                // "Length vs Branch Order". The order matters, as the reversed pair is an item of
                // its own.
                AnsiString subName = name + "_VS_" + SpacesToUnderscores(q);
                CheckComponentName(subName);
                auto *sub = new QAction(QString::fromStdString(p + " vs " + q), item);
                sub->setObjectName(QString::fromStdString(subName));
                // Here k is 0, 1 or 2, since histograms have left the loop above. The names don't
                // contain the kind of graph, so this number is what tells a line graph from a bar
                // graph of the same pair.
                sub->setData(k);
                connect(sub, &QAction::triggered, this, [this, sub] { PlotMenuClick(sub); });
                item->addAction(sub);
            }
            // addMenu doesn't take ownership of the submenu; the parent given when it was
            // constructed is what deletes it.
            parents[k]->addMenu(item);
        }
    }
}
