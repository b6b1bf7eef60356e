// Commands of the main window whose work belongs to the tracing, editing, file, analysis and
// test features; the window holds their menu items and handlers, and the features fill them in.
#include "gui/Gui.h"

#include <QCheckBox>

#include <QAction>

// Editing
void TMainGUI::ForgetTreePointers()
{
    StopTracingWorker();
    ConnectMode = false;
    ConnectParent = nullptr;
    PressedNode = nullptr;
    CycleIndex = -1;
}

void TMainGUI::StoreUndo()
{
    if (TreeHandler *tree = Tree())
        UndoTree->CopyFrom(tree);
}

