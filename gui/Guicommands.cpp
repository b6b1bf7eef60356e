// Commands of the main window whose work belongs to the tracing, editing, file, analysis and
// test features; the window holds their menu items and handlers, and the features fill them in.
#include "gui/Gui.h"

#include <QCheckBox>

#include <QAction>

// Files and projects
void TMainGUI::Load1Click() {}
void TMainGUI::LoadProject1Click() {}
void TMainGUI::SaveProject1Click() {}
void TMainGUI::LoadSWC1Click() {}
void TMainGUI::LoadandAdd1Click() {}
void TMainGUI::SaveSWCFile1Click() {}
void TMainGUI::ConvertMorphMLtoSWC1Click() {}
void TMainGUI::ConvertSWCfilestoMorphML1Click() {}
bool TMainGUI::OpenFile(const AnsiString &)
{
    return false;
}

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

// Analysis
void TMainGUI::menuAnalyseCurrentClick() {}
void TMainGUI::menuAnalyseSelectedSegmentsClick() {}
void TMainGUI::TotalPathLength1Click() {}
void TMainGUI::SomaVolume1Click() {}
void TMainGUI::SurfaceAreaInfo1Click() {}
void TMainGUI::SelectedPathLength1Click() {}
void TMainGUI::menuCreateQueryClick() {}
void TMainGUI::menuAnalyseSingleNeuronClick() {}
void TMainGUI::menuStatisticalTestsClick() {}
void TMainGUI::PlotMenuClick(QAction *) {}
void TMainGUI::menuCustomClick() {}
void TMainGUI::EuclideanDistancevsBranchOrder1Click() {}
