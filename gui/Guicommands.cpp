// Commands of the main window whose work belongs to the tracing, editing, file, analysis and
// test features; the window holds their menu items and handlers, and the features fill them in.
#include "gui/Gui.h"

#include <QCheckBox>

#include <QAction>

// Editing
void TMainGUI::ForgetTreePointers()
{
    // Callers run this before the tree is swapped or cleared, since the node pointers reset below
    // would otherwise refer to nodes no longer in the current tree.
    StopTracingWorker();
    ConnectMode = false;
    ConnectParent = nullptr;
    PressedNode = nullptr;
    // CycleThroughSelected1Click searches from CycleIndex + 1, so -1 makes the next search begin
    // at node 0.
    CycleIndex = -1;
}

void TMainGUI::StoreUndo()
{
    // There is a single snapshot: each copy replaces the last one, and SwapUndo exchanges it with
    // the live tree, so a second undo brings the edit back. Without a tree the old snapshot stays.
    if (TreeHandler *tree = Tree())
        UndoTree->CopyFrom(tree);
}

// Mouse
void TMainGUI::ToSomaClick()
{
    ToSoma->setChecked(true);
}
void TMainGUI::ToBranchPointClick()
{
    ToBranchPoint->setChecked(true);
}
void TMainGUI::ImageMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TMainGUI::ImageMouseMove(Qt::KeyboardModifiers, int, int) {}
void TMainGUI::ImageMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}

// Semi-automatic tracing
void TMainGUI::RDarkDendritesClick()
{
    // ReestimateRadius1Click reads the RDarkDendrites button instead of this flag, so it works
    // without a Router.
    if (Router)
        Router->Patchwork->DarkDendrites = true;
}

void TMainGUI::RLightDendritesClick()
{
    if (Router)
        Router->Patchwork->DarkDendrites = false;
}

void TMainGUI::checkImprovedMidlineClick()
{
    if (Router)
        Router->Finder->ImprovedMidline = checkImprovedMidline->isChecked();
}
void TMainGUI::MProgressOffClick()
{
    MProgressOff->setChecked(true);
}
void TMainGUI::MShowRoutedClick()
{
    MShowRouted->setChecked(true);
}
void TMainGUI::MShowNeuritenessClick()
{
    MShowNeuriteness->setChecked(true);
}
void TMainGUI::MShowMidlineClick()
{
    MShowMidline->setChecked(true);
}

void TMainGUI::CycleAutotraceDisplay()
{
    QAction *order[] = {MProgressOff, MShowRouted, MShowNeuriteness, MShowMidline};
    for (int i = 0; i < 4; ++i) {
        if (order[i]->isChecked()) {
            // The modulo wraps the end round: from MShowMidline, i = 3 gives (3 + 1) % 4 = 0,
            // MProgressOff.
            order[(i + 1) % 4]->setChecked(true);
            // Without this return the next pass would find the item just checked and advance
            // again.
            return;
        }
    }
    // Reached only when none of the four is checked.
    MProgressOff->setChecked(true);
}

// Test menu (hidden)
void TMainGUI::AutotraceTestClick()
{
    AutotraceTest->setChecked(!AutotraceTest->isChecked());
}
void TMainGUI::LoadSavedTrace1Click() {}
void TMainGUI::Delete1Click() {}
void TMainGUI::CostFunctionClick(QAction *Sender)
{
    // Sender is dereferenced unchecked, so it must not be null.
    Sender->setChecked(true);
}
void TMainGUI::ShowParams1Click() {}
void TMainGUI::SetZPenalty1Click() {}
void TMainGUI::SaveStack1Click() {}
void TMainGUI::NonthreadProcessingTest1Click() {}
void TMainGUI::ThreadedProcessingTest1Click() {}
void TMainGUI::Matrixtest1Click() {}
void TMainGUI::CompositeRotationTest1Click() {}
void TMainGUI::GenerateTestStack1Click() {}
void TMainGUI::DrawSpeedTest1Click() {}
