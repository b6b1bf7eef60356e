// The main window's commands that change or select the reconstruction outside the mouse
// gestures: undo, deletion, the Autoselect and selection commands, depth and radius, the
// transformations, connecting and disconnecting, Delete Tree, edit tracking and the segment type
// of the selected nodes.
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "gui/Wintreescaledialog.h"
#include "platform/Exceptions.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QRadioButton>

#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace
{
// The 3D window shows the reconstruction through a tree pointer of its own; after a swap it must
// point at the tree the view now holds. A 3D window without such a pointer reads the view's tree
// itself, and nothing is to be done.
template <class Window> void Point3DWindowAt(Window *Win, TreeHandler *Tree)
{
    if constexpr (requires { Win->Tree = Tree; }) {
        if (Win)
            Win->Tree = Tree;
    } else {
        (void)Win;
        (void)Tree;
    }
}

// Runs a tree operation that reports the share it has done: on 10^6 nodes such an operation
// takes seconds, so the progress window comes up with its first report (a small tree reports
// none) and the File menu is greyed meanwhile. Cancel or Escape stops the operation at its next
// report. The operation puts back what it changed when it stops or fails, so the tree is as it was;
// a failure is said under Command's name. The window goes and the menu comes back on every path.
// Answers whether the operation ran to its end.
bool WithProgress(TMainGUI *Window, const AnsiString &Command, const AnsiString &Caption,
                  const std::function<void(const std::function<void(float)> &)> &Work)
{
    try {
        auto menus = Window->FileMenuDisabled();
        auto progress = Window->ProgressScope(Caption, true);
        const StackLoadCallback report = Window->ProgressReport();
        Work([&report](float Fraction) {
            bool cancel = false;
            if (report.Assigned())
                report(AnsiString(), Fraction, &cancel);
            if (cancel)
                throw platform::Cancelled();
        });
        return true;
    } catch (const platform::Cancelled &) {
        return false;
    } catch (const std::exception &e) {
        Window->ReportFailure(Command + " failed, and the reconstruction is as it was before.", e,
                              AnsiString());
        return false;
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Undo

void TMainGUI::SwapUndo()
{
    // A drag holds on to nodes of the current tree and moves them on its next step.
    if (AnyDragActive() || !View || !UndoTree)
        return;
    ForgetTreePointers();
    const int style = View->Tree->Style2D, colour = View->Tree->ColourMode, focus = View->Tree->FocusMode;
    std::swap(View->Tree, UndoTree);
    View->Tree->Style2D = style;
    View->Tree->ColourMode = colour;
    View->Tree->FocusMode = focus;
    Point3DWindowAt(ThreeDGUI, View->Tree.get());
    Update3DGeometry();
    Refresh3DView(false);
    RefreshDisplay();
    if (ThreeDActive())
        ThreeDGUI->Render();
}

void TMainGUI::Undo1Click()
{
    SwapUndo();
}

// ---------------------------------------------------------------------------------------------
// Deletion

void TMainGUI::DeletePressed()
{
    TreeHandler *tree = Tree();
    const int count = tree ? tree->CountSelected() : 0;
    if (count == 0)
        return;
    ConnectMode = false;
    ConnectParent = nullptr;
    PressedNode = nullptr;
    const bool join = RJoin->isChecked();
    try {
        if (count == 1) {
            TreeOverlay *node = tree->FirstSelected();
            if (node->ChildCount > 0 && menuQueryNonTips->isChecked() &&
                ShowMessageDialog("Are you sure that you want to delete this dendritic segment?",
                                  TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
                return;
            StoreUndo();
            // The parent becomes the selection, so that deleting again walks back along the branch.
            if (node->Parent)
                node->Parent->State = 2;
            tree->DeleteNode(node, join);
        } else {
            if (ShowMessageDialog("Are you sure that you want to delete these " + IntToStr(count) +
                                      " dendritic segments?",
                                  TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
                return;
            StoreUndo();
            tree->DeleteSelected(join);
        }
    } catch (const std::exception &) {
        ShowMessageDialog("void __fastcall TMainGUI::DeletePressed() - Hugely annoying byzantine error "
                          "thrown when deleting "
                          "segments.\nOne day I may even find out what the hell is causing it\nUntil then, "
                          "be glad that I've "
                          "thrown this try/catch loop around it else the app would have just closed down and "
                          "lost your work ;)",
                          TMsgDlgType::mtError, mbOK);
    }
    Update3DGeometry();
    RefreshDisplay();
}

void TMainGUI::DeleteTree1Click()
{
    if (ShowMessageDialog("Are you sure you want to delete the current tree reconstruction?  Any unsaved "
                          "changes will be lost.\n\nThis action may not be undone.",
                          TMsgDlgType::mtWarning, mbYes | mbNo | mbCancel) != mrYes)
        return;
    ForgetTreePointers();
    if (TreeHandler *tree = Tree())
        tree->Clear();
    StoreUndo();
    RefreshDisplay();
    Refresh3DView(false);
}

// ---------------------------------------------------------------------------------------------
// Autoselect and selection

namespace
{
// Runs a selection operation on the tree, after clearing the selection when asked.
void SelectBy(TMainGUI *Window, bool ClearFirst, void (*Select)(TreeHandler *))
{
    TreeHandler *tree = Window->Tree();
    if (!tree)
        return;
    if (ClearFirst)
        tree->DeselectAll();
    Select(tree);
    Window->RefreshDisplay();
}
} // namespace

void TMainGUI::Deletelonenodes1Click()
{
    TreeHandler *tree = Tree();
    if (!tree)
        return;
    // An empty tree has nothing to select: its snapshot would only overwrite the last edit's.
    if (tree->NodeCount() > 0) {
        StoreUndo();
        tree->SelectLoneNodes();
    }
    RefreshDisplay();
}

void TMainGUI::menuSelectTipsClick()
{
    SelectBy(this, true, [](TreeHandler *t) { t->SelectByChildCount(0, false); });
}
void TMainGUI::SelectParentlessNodes1Click()
{
    SelectBy(this, false, [](TreeHandler *t) { t->SelectParentless(); });
}
void TMainGUI::SelectBranchPoints1Click()
{
    SelectBy(this, true, [](TreeHandler *t) { t->SelectByChildCount(2, false); });
}
void TMainGUI::SelectTrifurcations1Click()
{
    SelectBy(this, false, [](TreeHandler *t) { t->SelectByChildCount(3, false); });
}
void TMainGUI::menuSelectQuadAndUpClick()
{
    SelectBy(this, false, [](TreeHandler *t) { t->SelectByChildCount(4, true); });
}
void TMainGUI::SelectZeroLength1Click()
{
    SelectBy(this, true, [](TreeHandler *t) { t->SelectZeroLength(); });
}
void TMainGUI::menuShortCompartmentsClick()
{
    SelectBy(this, true, [](TreeHandler *t) { t->SelectShortCompartments(0.1f); });
}
void TMainGUI::menuSelectIncompleteBranchPointsClick()
{
    SelectBy(this, true, [](TreeHandler *t) { t->SelectIncompleteBranchPoints(5); });
}
void TMainGUI::SelectOverlappingPoints1Click()
{
    SelectBy(this, true, [](TreeHandler *t) { t->SelectOverlapping(); });
}
void TMainGUI::DeselectAll1Click()
{
    SelectBy(this, false, [](TreeHandler *t) { t->DeselectAll(); });
}

void TMainGUI::InvertSelection1Click()
{
    SelectBy(this, false, [](TreeHandler *t) { t->InvertSelection(); });
    if (ThreeDActive())
        ThreeDGUI->Render();
}

void TMainGUI::CycleThroughSelected1Click()
{
    TreeHandler *tree = Tree();
    if (!tree)
        return;
    const int i = tree->NextSelectedIndex(CycleIndex + 1);
    if (i < 0)
        return;
    TreeOverlay *node = tree->Node(i);
    // A cancelled read of the node's slice leaves the view and the cycle where they were.
    if (!ReadSlicesFor(node->Z()))
        return;
    CycleIndex = i;
    View->CentreOnImagePoint(node->X(), node->Y());
    SetSlice(true, node->Z());
    RefreshDisplay();
}

// The items that need a selection are enabled as the menu opens; when it closes they are all
// enabled again, so that their shortcuts always reach the commands (which check the selection
// themselves) and a selection made after the menu was last opened is not locked out.
void TMainGUI::Edit1Click()
{
    const int n = SelectedNodeCount();
    ReestimateRadius1->setEnabled(n != 0);
    SetZtoCurrentSlice1->setEnabled(n != 0);
    DeselectAll1->setEnabled(n != 0);
    menuConnectNode->setEnabled(n == 1);
    menuDisconnect->setEnabled(n > 1);
}

void TMainGUI::Edit1Closed()
{
    for (QAction *a : {ReestimateRadius1, SetZtoCurrentSlice1, DeselectAll1, menuConnectNode, menuDisconnect})
        a->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Segment type of the selected nodes

void TMainGUI::RBSomaClick()
{
    TreeHandler *tree = Tree();
    if (SegmentBoxGuard || !tree)
        return;
    const int type = SegmentBox->currentIndex() + 1;
    bool changes = false;
    for (int i = 0; i < tree->NodeCount() && !changes; ++i)
        changes = tree->Node(i)->State > 0 && tree->Node(i)->Type != type;
    // Nothing selected, or every selected node has the type already: nothing to undo.
    if (!changes)
        return;
    StoreUndo();
    for (int i = 0; i < tree->NodeCount(); ++i)
        if (tree->Node(i)->State > 0)
            tree->Node(i)->Type = type;
    RefreshDisplay();
}

// ---------------------------------------------------------------------------------------------
// Depth and radius

void TMainGUI::ReestimateRadius1Click()
{
    TreeHandler *tree = Tree();
    if (!tree || !StacksHoldSlices() || tree->CountSelected() == 0)
        return;
    const WorkUnderWay work; // to the command's end: its clean-up sends events too
    // The snapshot is the tree as it was, taken only once the measuring has run to its end: a
    // stopped or failed command leaves the last snapshot as it was too. Four bytes a node beside
    // the node's own hundred and more.
    std::vector<float> before(size_t(tree->NodeCount()));
    for (int i = 0; i < tree->NodeCount(); ++i)
        before[size_t(i)] = tree->Node(i)->Radius();
    if (WithProgress(this, "Re-estimate Radius", "Re-estimating radii",
                     [this, tree](const std::function<void(float)> &Report) {
                         tree->ReestimateRadius(Stacks.get(), RDarkDendrites->isChecked(), Report);
                     })) {
        StoreUndo();
        for (int i = 0; i < UndoTree->NodeCount() && i < int(before.size()); ++i)
            UndoTree->Node(i)->Radius() = before[size_t(i)];
    }
    RefreshDisplay();
}

void TMainGUI::menuReestimateZClick()
{
    const WorkUnderWay work;
    if (TreeHandler *tree = Tree())
        WithProgress(this, "Re-estimate Z", "Re-estimating depths",
                     [this, tree](const std::function<void(float)> &Report) {
                         tree->ReestimateZ(Stacks.get(), Report);
                     });
    RefreshDisplay();
}

void TMainGUI::SetZtoCurrentSlice1Click()
{
    if (TreeHandler *tree = Tree())
        tree->SetSelectedZ(SliceZ);
    RefreshDisplay();
}

void TMainGUI::SplinesmoothZ1Click()
{
    TreeHandler *tree = Tree();
    if (!tree)
        return;
    if (ShowMessageDialog(
            "This will smooth the Z-coordinates of the reconstruction with B Splines, thus losing the "
            "original slice-relative Z coordinates.  If you proceed, it is recommended that you save the "
            "reconstruction under a different filename so that the original slice-relative data is not "
            "lost.  Do you want to continue?",
            TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
        return;
    // Nothing driven by an event touches the tree until the history says what was done.
    const WorkUnderWay work;
    bool smoothed = false;
    // A stop or failure has put the depths back, and a copy beyond the budget has said why nothing
    // changed.
    if (WithProgress(this, "Spline Smooth Z", "Smoothing depths",
                     [tree, &smoothed](const std::function<void(float)> &Report) {
                         smoothed = tree->SplineSmoothZ(Report);
                     }) &&
        smoothed)
        tree->AddHistoryLine("B-Spline smoothing applied on Z.");
    Update3DGeometry();
    Refresh3DView(false);
    RefreshDisplay();
}

void TMainGUI::TranslateZ1Click()
{
    if (TreeHandler *tree = Tree())
        tree->ScaleZ(1, -1);
    RefreshDisplay();
}

// ---------------------------------------------------------------------------------------------
// Transformations

void TMainGUI::ScaleTree1Click()
{
    TreeHandler *tree = Tree();
    if (!tree || !TreeScaleDialog)
        return;
    DialogOpen = true;
    platform::ScopeGuard open([this] { DialogOpen = false; });
    if (TreeScaleDialog->exec() == QDialog::Accepted &&
        ShowMessageDialog(
            "Warning: scaling the reconstruction in this way is permanent.   If you proceed, it is "
            "recommended that you save the reconstruction under a different filename so that the "
            "original pixel-relative data is not lost.  Do you want to continue?",
            TMsgDlgType::mtWarning, mbYes | mbNo) == mrYes) {
        // A refused scaling (a result beyond the single range) changed nothing to record.
        if (TreeScaleDialog->ApplyTo(tree))
            tree->AddHistoryLine("Tree scaled");
    }
    open.Run();
    RefreshDisplay();
}

void TMainGUI::FlipHorizontally1Click()
{
    if (TreeHandler *tree = Tree())
        tree->FlipHorizontally();
    RefreshDisplay();
}

void TMainGUI::FlipVertically1Click()
{
    if (TreeHandler *tree = Tree())
        tree->FlipVertically();
    RefreshDisplay();
}

// ---------------------------------------------------------------------------------------------
// Connectivity

void TMainGUI::menuConnectNodeClick()
{
    const int n = SelectedNodeCount();
    if (n == 0) {
        ShowMessageDialog(
            "Error: no parent node selected.  In order to connect nodes, select the desired "
            "parent dendritic node first, reselect this option, then click on the desired child "
            "node.",
            TMsgDlgType::mtWarning, mbOK);
    } else if (n == 1) {
        ConnectParent = Tree()->FirstSelected();
        ConnectMode = true;
    } else {
        ShowMessageDialog(
            "Only the desired parent node must be selected in order to create a connection.  "
            "Select the desired parent dendritic node first, reselect this option, then click on "
            "the desired child node.",
            TMsgDlgType::mtWarning, mbOK);
    }
    RefreshDisplay();
}

void TMainGUI::toolbarConnectClick()
{
    menuConnectNodeClick();
}

void TMainGUI::menuDisconnectClick()
{
    if (SelectedNodeCount() < 2) {
        ShowMessageDialog(
            "Please select two or more nodes in order for their mutual connections to be removed.",
            TMsgDlgType::mtInformation, mbOK);
        return;
    }
    if (ShowMessageDialog("Are you sure that you wish to remove the connections between all selected nodes?",
                          TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
        return;
    Tree()->DisconnectSelected();
    Update3DGeometry();
    Refresh3DView(false);
    RefreshDisplay();
}

void TMainGUI::toolbarDisconnectClick()
{
    menuDisconnectClick();
}

void TMainGUI::toolbarRemoveParentClick()
{
    const int n = SelectedNodeCount();
    if (n == 0) {
        ShowMessageDialog("When a single node is selected, this button severs the connection between the "
                          "selected node and its parent.",
                          TMsgDlgType::mtInformation, mbOK);
        return;
    }
    if (n > 1) {
        ShowMessageDialog("This action can only be performed when only one node is selected.  In order to "
                          "remove multiple connections, use the 'Disconnect Selected Nodes' toolbar button.",
                          TMsgDlgType::mtInformation, mbOK);
        return;
    }
    TreeOverlay *node = Tree()->FirstSelected();
    StoreUndo();
    if (node->Parent) {
        --node->Parent->ChildCount;
        node->Parent = nullptr;
    }
    Update3DGeometry();
    Refresh3DView(false);
    RefreshDisplay();
}

void TMainGUI::menuReverseSectionClick()
{
    TreeHandler *tree = Tree();
    if (!tree)
        return;
    // The snapshot comes first even when the selection is refused, as the command has always done.
    StoreUndo();
    if (!tree->ReverseSection())
        ShowMessageDialog(
            "To reverse directionality a single unbranching section of neurite must be selected",
            TMsgDlgType::mtInformation, mbOK);
    Update3DGeometry();
    RefreshDisplay();
}

void TMainGUI::toolbarReverseClick()
{
    menuReverseSectionClick();
}

void TMainGUI::SubdivideSegment1Click()
{
    TreeHandler *tree = Tree();
    TreeOverlay *node = tree ? tree->FirstSelected() : nullptr;
    if (!node)
        return;
    tree->SubdivideSegment(node, 2);
    tree->SortParentFirst();
    Update3DGeometry();
    Refresh3DView(false);
    RefreshDisplay();
}

// ---------------------------------------------------------------------------------------------
// Options > Tree and Node Deletion, edit tracking

void TMainGUI::RJoinClick()
{
    RJoin->setChecked(true);
}
void TMainGUI::RDisconnectClick()
{
    RDisconnect->setChecked(true);
}
void TMainGUI::menuQueryNonTipsClick()
{
    menuQueryNonTips->setChecked(!menuQueryNonTips->isChecked());
}

void TMainGUI::menuRecordChangesClick()
{
    menuRecordChanges->setChecked(!menuRecordChanges->isChecked());
    if (menuRecordChanges->isChecked()) {
        if (TreeHandler *tree = Tree()) {
            tree->RecordOriginalIndices();
            ReferenceTree->CopyFrom(tree);
        }
        ShowMessageDialog(
            "Edit tracking enabled: all changes to the reconstruction will be added as comments "
            "in the SWC file header.  Unless keeping track of every change is of high importance, "
            "this option does not usually need to be enabled.\n\nThe current tree state will be "
            "used as the original.",
            TMsgDlgType::mtInformation, mbOK);
    } else {
        ShowMessageDialog("Edit tracking is now disabled.", TMsgDlgType::mtInformation, mbOK);
    }
}
