// Loading, placing, rotating, halving and unloading stacks; the stack information and fitting.
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSlider>

bool TMainGUI::StacksHoldSlices() const
{
    return false;
}

bool TMainGUI::FirstStackHasSlices() const
{
    return false;
}

bool TMainGUI::LoadImageStack(const AnsiString &, bool, bool)
{
    return false;
}

void TMainGUI::SetUpNewStack() {}

void TMainGUI::UpdateSliceBar() {}

void TMainGUI::UpdateStackInfo()
{
    LStackRes->setText("Resolution: -");
    LStackImages->setText("Images: -");
    LStackMemory->setText("Memory Used: -");
}

void TMainGUI::ResetStackDisplay()
{
    UpdateSliceBar();
    UpdateStackInfo();
    SliceBarGuard = false;
    SegmentBoxGuard = false;
    ShowStack->setChecked(true);
    ConnectMode = false;
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
}

void TMainGUI::FitViewToTree() {}

void TMainGUI::FitViewToStacks(bool) {}

void TMainGUI::Autofocus(int, int, int) {}

StackSlice *TMainGUI::FindFocusSlice(int, int, TreeOverlay *, int)
{
    return nullptr;
}

void TMainGUI::ShowProgress(const AnsiString &Caption)
{
    if (frmProgressDialog)
        frmProgressDialog->StartProgress(Caption);
}

void TMainGUI::LoadStack1Click() {}
void TMainGUI::LoadStackNew1Click() {}
void TMainGUI::LoadSingleImage1Click() {}
void TMainGUI::UnloadStack1Click() {}
void TMainGUI::Halvestacksize1Click() {}
void TMainGUI::menuRotateXClick() {}
void TMainGUI::menuRotateYClick() {}
void TMainGUI::menuRotateZClick() {}
