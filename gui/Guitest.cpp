// The hidden Test menu: developer commands for the tracing engine (saved traces, cost functions,
// the depth penalty, timing tests), the stack code and the drawing speed. The menu stays hidden;
// the commands are reached by code.
#include "gui/Gui.h"
#include "core/images/Drawlib.h"
#include "core/images/Matlib.h"
#include "gui/Startupforms.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/InputBox.h"
#include "platform/System.h"

#include <QAction>

#include <cmath>
#include <memory>
#include <mutex>

namespace
{
// The dialogs TraceSave, TraceLoad and DStackSave. The saves have no overwrite question of their
// own: the chooser asks it.
AnsiString ChooseTraceFile(bool Save)
{
    platform::FileDialogRequest request;
    request.Title = Save ? "Save Trace" : "Load Saved Trace";
    request.Filter = "Text files (*.txt)";
    request.Save = Save;
    request.DefaultExtension = "txt";
    AnsiString name = platform::ChooseFile(request);
    return name.empty() || !Save ? name : WithDefaultExtension(name, ".txt");
}

AnsiString ChooseStackSaveFile()
{
    platform::FileDialogRequest request;
    request.Title = "Save Stack";
    request.Filter = "TIF files (*.tif)";
    request.Save = true;
    request.DefaultExtension = "tif";
    AnsiString name = platform::ChooseFile(request);
    return name.empty() ? name : WithDefaultExtension(name, ".tif");
}
} // namespace

void TMainGUI::AutotraceTestClick()
{
    AutotraceTest->setChecked(!AutotraceTest->isChecked());
}

bool TMainGUI::SaveTestTrace()
{
    if (!Router)
        return false;
    AnsiString name = ChooseTraceFile(true);
    if (name.empty())
        return false;
    return Router->SaveToFile(name);
}

void TMainGUI::LoadSavedTrace1Click()
{
    if (!Router || !View)
        return;
    AnsiString name = ChooseTraceFile(false);
    if (name.empty())
        return;
    StopTracingWorker();
    ApplyTracingParameters();
    // The file's Sigma replaces the slider's; the slider's threshold stays. A file that does not
    // load, or whose target is not reached, adds nothing (the reader has said why).
    if (!Router->LoadFromFile(name, true, false))
        return;
    repaint();
    OverlayHandler *overlays = View->Overlays.get();
    overlays->CurrentGroup = 3;
    Router->Patchwork->AddPatchOutlines(overlays);
    overlays->CurrentGroup = 1;
    Router->Finder->AddRouteLines(Router->TargetX, Router->TargetY, float(Router->TargetZ), overlays);
    overlays->CurrentGroup = 0;
    if (TreeHandler *tree = Tree()) {
        Router->RouteToTree(Router->TargetX, Router->TargetY, Router->TargetZ, tree, 3);
        // The route's nodes come child first; the tree keeps parents before children.
        SortTreeParentFirst();
    }
    RefreshDisplay();
}

void TMainGUI::Delete1Click()
{
    if (View)
        View->Overlays->DeleteAllButGroup(10);
    RefreshDisplay();
}

void TMainGUI::CostFunctionClick(QAction *Sender)
{
    if (!Sender)
        return;
    const int tag = Sender->data().toInt();
    ShowMessage("Assigning cost function: " + IntToStr(tag));
    if (Router) {
        std::lock_guard<std::mutex> lock(Router->StateLock());
        // Choosing a cost function also puts the depth penalty back to its start value.
        Router->Finder->SetCostFunction(tag, 1.3f);
    }
    Sender->setChecked(true);
}

void TMainGUI::ShowParams1Click()
{
    if (!Router)
        return;
    ShowMessage("Sigma is " + FloatToStr(Router->Patchwork->Sigma) + "\n" + "Threshold is " +
                IntToStr(Router->Finder->Threshold));
}

void TMainGUI::SetZPenalty1Click()
{
    if (!Router)
        return;
    AnsiString text = FloatToStrF(Router->Finder->ZPenalty, 4);
    // Cancel changes nothing, and neither does an empty answer.
    if (!InputQuery("Test Mode", "Please enter new Z penalty factor (>=1)", text) || text.empty())
        return;
    float value;
    try {
        value = float(StrToFloat(text));
    } catch (const EConvertError &) {
        value = NAN;
    }
    if (!std::isfinite(value)) {
        ShowMessage("PEBKAC Error: " + text + " is not a valid floating point number");
        return;
    }
    // The penalty multiplies step costs: a negative one would put cheaper cells behind dearer ones
    // in the route search's queue.
    if (value < 0.0f) {
        ShowMessage("PEBKAC Error: " + text + " is not a valid Z penalty factor: it must not be negative");
        return;
    }
    std::lock_guard<std::mutex> lock(Router->StateLock());
    Router->Finder->ZPenalty = value;
}

void TMainGUI::SaveStack1Click()
{
    if (!Stacks || Stacks->IsEmpty())
        return;
    AnsiString name = ChooseStackSaveFile();
    if (name.empty())
        return;
    if (Stacks->Count() > 0 && Stacks->Stacks[0]->SaveAsTiff(name))
        ShowMessageDialog("The stack has been saved successfully.", TMsgDlgType::mtInformation, mbOK);
    else
        ShowMessageDialog("Error: the stack could not be saved.  Please check drive space, write permissions "
                          "and possible presence of gremlins.",
                          TMsgDlgType::mtError, mbOK);
}

void TMainGUI::NonthreadProcessingTest1Click()
{
    if (!Router)
        return;
    StopTracingWorker();
    Router->NonThreadedProcessingTest();
}

void TMainGUI::ThreadedProcessingTest1Click()
{
    if (!Router)
        return;
    StopTracingWorker();
    Router->ThreadedProcessingTest();
}

void TMainGUI::Matrixtest1Click()
{
    IntMatrix3 m, r;
    IdentityMatrix(m);
    ShowMatrix(m, "Identity");
    RotationMatrixX(r);
    PostMultiplyMatrix(m, r);
    TransposeMatrix(r);
    PostMultiplyMatrix(m, r);
    ShowMatrix(m, "Result:");
}

void TMainGUI::CompositeRotationTest1Click()
{
    AnsiString sequence = "ZZZ";
    if (!InputQuery("Define composite rotation string", "Enter it now!", sequence))
        return;
    if (TurnStacks([this, &sequence] { Stacks->RotateComposite(sequence); }))
        StacksReplaced();
}

void TMainGUI::GenerateTestStack1Click()
{
    ImageDialogTitle = "Please select the first image in the stack";
    AnsiString file = ChooseImageFile();
    if (file.empty())
        return;
    StopTracingWorker();
    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->DisableStackOverlay();
    if (Stacks->Count() == 0)
        Stacks->AddStack();
    // Built aside, so a folder without the six faces leaves the first stack as it was.
    auto cube = std::make_unique<SerialStack>();
    cube->GenerateTestStack(ExtractFilePath(file));
    if (cube->SliceCount() == 0)
        return;
    SerialStack *first = Stacks->Stacks[0].get();
    cube->OriginX = first->OriginX;
    cube->OriginY = first->OriginY;
    cube->OriginZ = first->OriginZ;
    cube->Callback = first->Callback;
    Stacks->Stacks[0] = std::move(cube);
    StacksReplaced();
}

void TMainGUI::DrawSpeedTest1Click()
{
    if (!View || !View->WindowBitmap)
        return;
    const std::uint64_t started = platform::GetTickCount();
    for (int i = 0; i < 1000000; ++i)
        DrawLine(View->WindowBitmap, 10, 10, 100, 80, 0xFFFFFF);
    ShowMessage("Line drawing took " + IntToStr(static_cast<long long>(platform::GetTickCount() - started)) +
                "ms");
}
