// The main window's owned objects: the stacks, the 2D view with the reconstruction tree, the undo
// and reference trees, the tracing engine and the overlays that live in the view.
#include "gui/Gui.h"
#include "platform/System.h"

#include <new>

void TMainGUI::CreateStacks()
{
    try {
        Stacks = std::make_unique<MultiStack>();
    } catch (const std::bad_alloc &) {
        ShowMessage(
            "Incredibly bad and nasty error - could not allocate MultiStack.\n\nErrrmm.... I think I'll "
            "just close.\n\nPlease upgrade your calculator.");
        throw; // start-up reports the stage and ends
    }
}

void TMainGUI::CreateView()
{
    View = std::make_unique<ScrollingOverlay>(Image);
    View->Stacks = Stacks.get();
}

void TMainGUI::CreateTrees()
{
    UndoTree = std::make_unique<TreeHandler>();
    ReferenceTree = std::make_unique<TreeHandler>();
}

void TMainGUI::CreateRouter()
{
    Router = std::make_unique<PatchworkRouter>(Stacks.get());
    // Cost function "N4+V" with depth penalty 1.3; the improved midline starts off although its
    // box starts ticked, so the flag follows the box only after the first click.
    Router->Finder->SetCostFunction(8, 1.3f);
    Router->Finder->ImprovedMidline = false;
}

void TMainGUI::CreateTraceCursor()
{
    try {
        auto cursor = std::make_unique<WinCursor>();
        View->Overlays->CurrentGroup = 10;
        TraceCursorShown = false;
        cursor->Visible = false;
        TraceCursor = View->Overlays->Add(std::move(cursor));
    } catch (const std::bad_alloc &) {
        ShowMessage("Could not allocate auto-trace cursor");
    }
}

void TMainGUI::CreateRubberBand()
{
    RubberBand = View->Overlays->AddLine(0, 0, 100, 100);
    RubberBand->Group = 10;
    RubberBand->Visible = false;
}

void TMainGUI::DestroyOwnedObjects()
{
    // The cursor and the rubber band belong to the view's overlay list.
    TraceCursor = nullptr;
    RubberBand = nullptr;
    PressedNode = nullptr;
    ConnectParent = nullptr;
    DraggedStack = nullptr;
    // The router's patches point into the stacks' slices: it goes first.
    Router.reset();
    Stacks.reset();
    View.reset();
    UndoTree.reset();
    ReferenceTree.reset();
    MorphOptions.reset();
}

bool TMainGUI::ShowTraceCursor(bool Visible)
{
    if (!TraceCursor)
        return false;
    bool was = TraceCursor->Visible;
    TraceCursor->Visible = Visible;
    return was;
}

void TMainGUI::HandStacksToRouter()
{
    if (Router)
        Router->SetStack(Stacks.get());
}

TreeHandler *TMainGUI::Tree() const
{
    return View ? View->Tree.get() : nullptr;
}

int TMainGUI::TreeNodeCount() const
{
    return Tree() ? Tree()->NodeCount() : 0;
}

int TMainGUI::SelectedNodeCount() const
{
    return Tree() ? Tree()->CountSelected() : 0;
}

bool TMainGUI::TreeDepthRange(float &Lowest, float &Highest) const
{
    if (TreeNodeCount() == 0)
        return false;
    Lowest = Tree()->Extremum(false, 2, false);
    Highest = Tree()->Extremum(true, 2, false);
    return true;
}

void TMainGUI::SetTreeFocusDepth(float Z)
{
    if (Tree())
        Tree()->FocusDepth = Z;
}

void TMainGUI::SetTreeDisplay(int Style, int Colour, int Focus)
{
    TreeHandler *t = Tree();
    if (!t)
        return;
    if (Style >= 0)
        t->Style2D = Style;
    if (Colour >= 0)
        t->ColourMode = Colour;
    if (Focus >= 0)
        t->FocusMode = Focus;
}

int TMainGUI::TreeHandlerFlags() const
{
    return Tree() ? Tree()->Flags : 0;
}

void TMainGUI::BuildTreeTubes()
{
    if (Tree())
        Tree()->BuildTubes();
}

void TMainGUI::SortTreeParentFirst()
{
    if (Tree())
        Tree()->SortParentFirst();
}

void TMainGUI::DrawView(bool DrawStacks, bool DrawOverlays, float Z)
{
    View->Draw(DrawStacks, DrawOverlays, Z);
}

void TMainGUI::MoveDraggedStackToSlice()
{
    if (Mode == 2 && LeftDrag.Active && DraggedStack)
        DraggedStack->OriginZ = SliceZ - LeftDrag.OffsetZ;
}

void TMainGUI::WriteAutoBackup()
{
    const AnsiString dir = platform::ProgramDir();
    bool first = Tree()->SaveSWC(dir + "__AutoBackup1.swc", false) == 1;
    bool second = Tree()->SaveSWC(dir + "__AutoBackup2.swc", false) == 1;
    if (!first || !second)
        ReportUnwritableProgramDir();
}
