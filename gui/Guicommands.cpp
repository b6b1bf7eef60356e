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


// Test menu (hidden)
void TMainGUI::AutotraceTestClick()
{
    AutotraceTest->setChecked(!AutotraceTest->isChecked());
}
void TMainGUI::LoadSavedTrace1Click() {}
void TMainGUI::Delete1Click() {}
void TMainGUI::CostFunctionClick(QAction *Sender)
{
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
