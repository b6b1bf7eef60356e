// The File menu: opening any file by its kind, loading and saving reconstructions (SWC and
// MorphML), project files, and the batch conversions between MorphML and SWC.
#include "analysis/Morphmlhandler.h"
#include "core/images/Projectfile.h"
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"

#include <QAction>
#include <QMenu>
#include <QSlider>

#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace
{
const char *const MorphologyFilter =
    "Morphology Files (*.swc *.xml);;SWC Files (*.swc);;MorphML Files (*.xml);;All Files (*)";

AnsiString Extension(const AnsiString &FileName)
{
    return LowerCase(ExtractFileExt(FileName));
}

bool Confirmed(TMainGUI &Window, const AnsiString &Text)
{
    return Window.ShowMessageDialog(Text, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
}

// The name a save goes to: chosen in the dialog, given Ext when it has no extension and, where a
// file of that name exists, kept only when the user agrees to replace it; empty otherwise.
AnsiString ChooseSaveName(TMainGUI &Window, platform::FileDialogRequest Request, const AnsiString &Ext,
                          const AnsiString &Kind)
{
    Request.Save = true;
    Request.ConfirmOverwrite = false; // the question below names the file with its extension
    Request.DefaultExtension = Ext.substr(1);
    AnsiString name = platform::ChooseFile(Request);
    if (name.empty())
        return name;
    name = WithDefaultExtension(name, Ext);
    if (FileExists(name) && !Confirmed(Window, "The " + Kind + " file " + ExtractFileName(name) +
                                                   " already exists - do you want to overwrite it?"))
        return AnsiString();
    return name;
}
} // namespace

bool TMainGUI::IsMorphologyFile(const AnsiString &FileName)
{
    const AnsiString ext = Extension(FileName);
    return ext == ".swc" || ext == ".xml";
}

bool TMainGUI::IsProjectFile(const AnsiString &FileName)
{
    return Extension(FileName) == ".aproj";
}

void TMainGUI::Load1Click()
{
    platform::FileDialogRequest request;
    request.Title = "Please select the file you would like to load.";
    request.Filter = "All Supported Files (*.swc *.xml *.bmp *.jpg *.jpeg *.tif *.tiff *.aproj);;"
                     "Image Files (*.bmp *.jpg *.jpeg *.tif *.tiff);;Morphology Files (*.swc *.xml);;"
                     "Project Files (*.aproj);;All Files (*)";
    const AnsiString name = platform::ChooseFile(request);
    if (!name.empty())
        OpenFile(name);
}

bool TMainGUI::OpenFile(const AnsiString &FileName)
{
    if (IsImageFile(FileName)) {
        auto menus = FileMenuDisabled();
        const float sliceBefore = SliceZ;
        SliceZ = 0;
        // A failed load keeps the stacks, so the view stays at their slice as well.
        const bool loaded = LoadImageStack(FileName, false, false);
        if (!loaded)
            SliceZ = sliceBefore;
        menus.Run();
        RefreshDisplay();
        return loaded;
    }
    if (IsMorphologyFile(FileName))
        return LoadReconstruction(FileName, true);
    if (IsProjectFile(FileName))
        return LoadProject(FileName);
    ShowMessageDialog("Error: I have no idea how to open " + FileName + ".  Learn to live with it.",
                      TMsgDlgType::mtError, mbOK);
    return false;
}

void TMainGUI::LoadSWC1Click()
{
    LoadReconstruction("", true);
}

void TMainGUI::LoadandAdd1Click()
{
    LoadReconstruction("", false);
}

bool TMainGUI::LoadReconstruction(AnsiString FileName, bool Replace)
{
    if (AnyDragActive())
        return false;
    if (FileName.empty()) {
        platform::FileDialogRequest request;
        request.Title = "Please select morphology file to load";
        request.Filter = MorphologyFilter;
        FileName = platform::ChooseFile(request);
        if (FileName.empty())
            return false;
    }
    if (!FileExists(FileName))
        return false;
    // A read that failed left the tree as it was: nothing of what follows applies.
    if (!ReadMorphologyFile(FileName, Replace))
        return false;
    // Save proposes the loaded name, as SWC (Save writes SWC whatever was loaded).
    SaveFileName = ChangeFileExt(FileName, ".swc");
    MorphologyFileName = FileName;

    if (View3DUsable && ThreeDGUI)
        ThreeDGUI->ApplyGeometry();
    UpdateSliceBar();
    BuildTreeTubes();
    Update3DGeometry();
    if (View3DUsable && ThreeDGUI && ThreeDGUI->isVisible() &&
        !(ThreeDGUI->CNoAutoFit && ThreeDGUI->CNoAutoFit->isChecked()))
        ThreeDGUI->AutoFit();
    FitViewToTree();
    Refresh3DView(false);

    StoreUndo();
    if (menuRecordChanges->isChecked() && Tree()) {
        Tree()->RecordOriginalIndices();
        ReferenceTree->CopyFrom(Tree());
    }
    RefreshDisplay();
    return true;
}

bool TMainGUI::ReadMorphologyFile(const AnsiString &FileName, bool Replace)
{
    if (!IsMorphologyFile(FileName)) {
        ShowMessageDialog("Error: this morphology file format is not supported.  It's a hard life, eh?",
                          TMsgDlgType::mtError, mbOK);
        return false;
    }
    TreeHandler *tree = Tree();
    if (!tree)
        return false;
    if (Extension(FileName) == ".swc") {
        // Nothing may go on pointing into the tree while it changes.
        ForgetTreePointers();
        if (!tree->LoadSWC(FileName, Replace)) {
            ShowMessageDialog("Error: the SWC file could not be loaded - " + tree->LastSWCError().Text() +
                                  ".  The reconstruction was left as it was.",
                              TMsgDlgType::mtWarning, mbOK);
            return false;
        }
    } else {
        // A MorphML file always replaces the tree, and only once it has been read whole.
        std::unique_ptr<TreeHandler> read;
        try {
            read = MorphMLhandler(tree, MorphOptions.get(), FileName, "pixels").LoadTree();
        } catch (const std::exception &e) {
            ShowMessageDialog(FileName + ": " + e.what(), TMsgDlgType::mtError, mbOK);
        }
        if (!read)
            return false;
        ForgetTreePointers();
        tree->CopyFrom(read.get());
    }
    tree->RecountChildren();
    LastBackupTime = ClockSeconds();
    SortTreeParentFirst();
    ShowTree->setChecked(true);
    tree->DeselectAll();
    if (StacksHoldSlices())
        FitViewToTree();
    return true;
}

void TMainGUI::SaveSWCFile1Click()
{
    if (AnyDragActive())
        return;
    TreeHandler *tree = Tree();
    if (!tree)
        return;
    platform::FileDialogRequest request;
    request.Filter = "SWC Files (*.swc)";
    request.InitialDir = SaveFileName;
    const AnsiString name = ChooseSaveName(*this, request, ".swc", "morphology");
    if (name.empty())
        return;
    // The history lines belong to this save only: a failed save leaves the header as it was.
    TStringList header = *tree->HeaderLines;
    if (menuRecordChanges->isChecked())
        tree->AddEditHistory(ReferenceTree.get());
    if (!tree->SaveSWC(name, true)) {
        *tree->HeaderLines = header;
        ShowMessageDialog("Error: morphology file could not be saved.  " + tree->LastSWCError().Text(),
                          TMsgDlgType::mtWarning, mbOK);
        return;
    }
    SaveFileName = name;
    MorphologyFileName = name;
}

// ---------------------------------------------------------------- projects

void TMainGUI::SaveProject1Click()
{
    platform::FileDialogRequest request;
    request.Title = "Please select filename to save project file under...";
    request.Filter = "Project File (*.aproj)";
    const AnsiString name = ChooseSaveName(*this, request, ".aproj", "project");
    if (name.empty())
        return;
    AnsiString reason;
    if (!WriteProjectFile(name, *Stacks, &reason))
        ShowMessageDialog("Error: the project file " + name + " could not be written (" + reason +
                              ").  Any file of that name was left as it was.",
                          TMsgDlgType::mtError, mbOK);
}

void TMainGUI::LoadProject1Click()
{
    platform::FileDialogRequest request;
    request.Filter = "Project File (*.aproj)";
    const AnsiString name = platform::ChooseFile(request);
    if (!name.empty())
        LoadProject(name);
}

bool TMainGUI::LoadProject(const AnsiString &FileName)
{
    if (!FileExists(FileName))
        return false;
    const AnsiString failure =
        "Error occurred when attempting to open Project File.  Please refer to Volume 4, "
        "page 357, paragraph 3 of the manual for details.";
    repaint();
    AnsiString reading = FileName; // the file being read, for the message of a failure
    bool released = false;         // the stacks on show have gone
    try {
        auto progress = ProgressScope("Loading stack data");
        // Read whole into new stacks; the loaded ones stay until the file has been read.
        auto read = std::make_unique<MultiStack>();
        ReadProjectFile(FileName, *read);
        // Every slice file is checked before the stacks on show are given up. A slice that is not
        // a file at all refuses the project (a FIFO would hang the reader, a device feed it
        // without end); one that is missing or a folder is named, and its slice stays empty.
        const UnreadableSlices unreadable = FindUnreadableSlices(*read);
        if (unreadable.NotAFile) {
            progress.Run();
            ShowMessageDialog(failure + "\n" + FileName + ": slices that are not image files:\n" +
                                  unreadable.List,
                              TMsgDlgType::mtError, mbOK);
            return false;
        }
        // Nothing may go on reading the stacks about to go: the tracing worker, the 3D overlay,
        // the view's memory of slices and a stack being dragged.
        auto letGo = [&] {
            ForgetTreePointers();
            if (View3DUsable && ThreeDGUI)
                ThreeDGUI->DisableStackOverlay();
            View->ForgetFailedSlices();
            DraggedStack = nullptr;
            Stacks->Clear();
            released = true;
        };
        // The slices are loaded before the new stacks replace the loaded ones, so that a failure
        // leaves those as they were (slices not loaded after a Cancel load on first use). The
        // stacks are measured together from their files' headers before any image is read, beside
        // what the stacks on show hold: when both do not fit at once, those go first (the new
        // files have been checked); beyond the budget the new stacks are kept and their slices
        // read on first use.
        const StackLoadCallback report = ProgressReport();
        std::vector<SerialStack *> loading;
        for (auto &stack : read->Stacks)
            loading.push_back(stack.get());
        // The stacks keep the plain report for the slices they read later.
        platform::ScopeGuard plainReports([loading, report] {
            for (SerialStack *stack : loading)
                stack->Callback = report;
        });
        for (SerialStack *stack : loading)
            stack->Callback = NotingReport(report, *stack, reading, nullptr);
        std::int64_t held = 0;
        for (const auto &stack : Stacks->Stacks)
            held = AddSaturating(held, stack->HeldBytes());
        const ProjectFit fit = ProjectWithinMemoryBudget(*read, held);
        if (fit == ProjectFit::Alone)
            letGo();
        for (auto &stack : read->Stacks)
            if (fit == ProjectFit::Over)
                stack->DeferLoading();
            else
                stack->LoadAllBitmaps();
        plainReports.Run();
        if (!released)
            letGo();
        Stacks->Stacks = std::move(read->Stacks);
        progress.Run(); // the work is done: nothing of it stands over the warning
        if (unreadable.Any())
            ShowMessageDialog("The project " + FileName +
                                  " names slices that could not be read; they stay empty:\n" +
                                  unreadable.List,
                              TMsgDlgType::mtWarning, mbOK);
        SetUpNewStack();
        ResetStackDisplay();
        RefreshDisplay();
        return true;
    } catch (const std::exception &e) {
        // The progress has gone with its scope. A failed allocation names the file it was reading;
        // another failure gives its reason, which may speak of a slice, after the project's name.
        const AnsiString what = dynamic_cast<const std::bad_alloc *>(&e) ? platform::FailureText(e, reading)
                                                                         : FileName + ": " + e.what();
        ShowMessageDialog(failure + "\n" + what, TMsgDlgType::mtError, mbOK);
        if (released) { // the stacks on show are gone already: the window shows none
            UpdateSliceBar();
            SetSliceBarPosition(0);
            UpdateStackInfo();
            RefreshDisplay();
        }
        return false;
    }
}

// ---------------------------------------------------------------- batch conversions

namespace
{
// The output of a conversion: the input with the other extension. False, with a message, when it
// would be the input itself or when the user keeps an existing file.
bool OutputAllowed(TMainGUI &Window, const AnsiString &Input, const AnsiString &Output, bool &Cancelled)
{
    if (SameText(Input, Output)) {
        Window.ShowMessageDialog("Error: " + Input + " would be converted into itself - it is left as it is.",
                                 TMsgDlgType::mtError, mbOK);
        return false;
    }
    if (!FileExists(Output))
        return true;
    const int answer = Window.ShowMessageDialog("The morphology file " + ExtractFileName(Output) +
                                                    " already exists - do you want to overwrite it?",
                                                TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel);
    Cancelled = answer == mrCancel;
    return answer == mrYes;
}

std::vector<std::string> ChooseInputs(const char *Filter)
{
    platform::FileDialogRequest request;
    request.Title = "Please select morphology file to load";
    request.Filter = Filter;
    return platform::ChooseFiles(request);
}

// Converts each chosen file into the same name with NewExt, asking before an existing file is
// replaced; Cancel stops the batch. Convert(input, output) says itself why a file fails.
template <class Converter>
void ConvertEach(TMainGUI &Window, const char *Filter, const char *NewExt, Converter Convert)
{
    for (const AnsiString &input : ChooseInputs(Filter)) {
        const AnsiString output = ChangeFileExt(input, NewExt);
        bool cancelled = false;
        if (!OutputAllowed(Window, input, output, cancelled)) {
            if (cancelled)
                return;
            continue;
        }
        try {
            Convert(input, output);
        } catch (const std::exception &e) {
            Window.ShowMessageDialog(input + ": " + platform::FailureText(e), TMsgDlgType::mtError, mbOK);
        }
    }
}
} // namespace

void TMainGUI::ConvertMorphMLtoSWC1Click()
{
    ConvertEach(*this, "MorphML Files (*.xml *.XML)", ".swc",
                [this](const AnsiString &input, const AnsiString &output) {
                    TreeHandler tree;
                    MorphMLhandler reader(&tree, MorphOptions.get(), input, "pixels");
                    NeuronData data;
                    if (!reader.LoadNeuronData(data))
                        return; // the reader said why
                    reader.BuildTree(&tree);
                    if (!tree.SaveSWC(output, true))
                        ShowMessageDialog("Error: morphology file could not be saved.  " +
                                              tree.LastSWCError().Text(),
                                          TMsgDlgType::mtWarning, mbOK);
                });
}

void TMainGUI::ConvertSWCfilestoMorphML1Click()
{
    const std::vector<std::string> inputs = ChooseInputs("SWC Files (*.swc *.SWC)");
    if (inputs.empty())
        return;
    // On 10^6 nodes a file takes many seconds: the progress window comes up before each file is
    // read (the file dialog's place is repainted by then), says how far the batch is, and Cancel
    // or Escape stops it. The file being written is then not written at all (the save's
    // temporary is discarded, an older file of that name kept); the files before it stay written.
    std::vector<AnsiString> written;
    AnsiString stopped; // the output the user stopped
    {
        auto menus = FileMenuDisabled();
        auto progress = ProgressScope("Converting SWC to MorphML", true);
        const StackLoadCallback report = ProgressReport();
        const int count = int(inputs.size());
        for (int k = 0; k < count; ++k) {
            const AnsiString &input = inputs[size_t(k)];
            const AnsiString output = ChangeFileExt(input, ".xml");
            bool cancelled = false;
            if (!OutputAllowed(*this, input, output, cancelled)) {
                if (cancelled)
                    break;
                continue;
            }
            auto tell = [&report, k, count](const AnsiString &Text, float Share) {
                bool cancel = false;
                if (report.Assigned())
                    report(Text, (float(k) + Share) / float(count), &cancel);
                if (cancel)
                    throw platform::Cancelled();
            };
            try {
                tell("Converting " + ExtractFileName(input) + " (" + IntToStr(k + 1) + " of " +
                         IntToStr(count) + ")",
                     0.0f);
                TreeHandler tree;
                // Reading takes about a tenth of the time of a large file.
                if (!tree.LoadSWC(input, true, [&tell](float Share) { tell(AnsiString(), 0.1f * Share); })) {
                    ShowMessageDialog("Error: the SWC file could not be loaded - " +
                                          tree.LastSWCError().Text(),
                                      TMsgDlgType::mtWarning, mbOK);
                    continue;
                }
                MorphMLhandler writer(&tree, MorphOptions.get(), output, "pixels");
                writer.Report = [&tell](float Share) { tell(AnsiString(), 0.1f + 0.9f * Share); };
                // The writer says why when it cannot write (an empty tree, a folder it may not write
                // to).
                if (writer.SaveMorphML(true, true, true, true, true, true))
                    written.push_back(output);
            } catch (const platform::Cancelled &) {
                stopped = output;
                break;
            } catch (const std::exception &e) {
                ShowMessageDialog(input + ": " + platform::FailureText(e), TMsgDlgType::mtError, mbOK);
            }
        }
    }
    AnsiString files;
    for (const AnsiString &f : written)
        files += "\n" + f;
    AnsiString text;
    if (!stopped.empty())
        text = written.empty()
                   ? AnsiString("Conversion cancelled: no MorphML file was written.")
                   : "Conversion cancelled: " + stopped +
                         " and the files after it were not written.\nMorphML files written:" + files;
    else
        text =
            written.empty() ? AnsiString("No MorphML file was written.") : "MorphML files written:" + files;
    ShowMessageDialog(text, TMsgDlgType::mtInformation, mbOK);
}
