// The main window's owned objects: the stacks, the 2D view, the trees, the tracing engine and
// the overlays that live in the view.
#include "gui/Gui.h"

#include <chrono>
#include <thread>

void TMainGUI::CreateStacks() {}

void TMainGUI::CreateView()
{
    View = std::make_unique<ScrollingWin>(Image);
}

void TMainGUI::CreateTrees() {}

void TMainGUI::CreateRouter() {}

void TMainGUI::CreateTraceCursor() {}

void TMainGUI::CreateRubberBand() {}

void TMainGUI::DestroyOwnedObjects()
{
    View.reset();
    MorphOptions.reset();
}

bool TMainGUI::ShowTraceCursor(bool)
{
    return false;
}

void TMainGUI::SetRouterNodeSpacing(int) {}

void TMainGUI::ApplyTracingParameters() {}

TreeHandler *TMainGUI::Tree() const
{
    return nullptr;
}

void TMainGUI::WriteAutoBackup() {}

void TMainGUI::StopTracingWorker()
{
    if (!Tracing)
        return;
    Worker.Stop = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (Worker.Status.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Tracing = false;
}

int TMainGUI::TreeNodeCount() const
{
    return 0;
}

void TMainGUI::MoveDraggedStackToSlice() {}

int TMainGUI::SelectedNodeCount() const
{
    return 0;
}

bool TMainGUI::TreeDepthRange(float &, float &) const
{
    return false;
}

void TMainGUI::SetTreeFocusDepth(float) {}

void TMainGUI::SetTreeDisplay(int, int, int) {}

int TMainGUI::TreeHandlerFlags() const
{
    return ColourMode() == 1 ? 1 : TreeStyle() == 1 ? 2 : 0;
}

void TMainGUI::BuildTreeTubes() {}

void TMainGUI::SortTreeParentFirst() {}

void TMainGUI::DrawView(bool, bool, float)
{
    View->AssignBitmap(nullptr);
    View->Draw();
}
