#pragma once
// The main window: owner of the stacks, the 2D view, the undo and reference trees, the tracing
// engine and the analysis options; its menus, tool bars, keyboard hook and auto-backup.
#include "analysis/Optiondata.h"
#include "core/images/Multistacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Overlaylib.h"
#include "core/tree/Scrollingoverlaylib.h"
#include "core/tree/Treehandlerlib.h"
#include "gui/Imagecontrol.h"
#include "platform/Messages.h"
#include "platform/ScopeGuard.h"
#include "platform/Strings.h"

#include <QMainWindow>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

class PatchworkRouter;
class TMainGUI;

// State of a drag with one mouse button.
struct DragRecord {
    bool Active = false;
    int StartX = -1, StartY = -1;
    bool Moved = false;
    int Dragging = 0;
    int NodePress = 0;
    float OffsetX = 0, OffsetY = 0, OffsetZ = 0;
    int SelectKind = 0;
    bool AddToSelection = false;

    void Reset() { *this = DragRecord(); }
};

// Shared between the GUI thread and the tracing worker; the fields the two threads both touch
// are atomic or guarded by WakeLock. The router's own state is guarded by its StateLock().
struct TraceWorkerBlock {
    PatchworkRouter *Router = nullptr;
    TMainGUI *Window = nullptr;
    std::atomic<unsigned char> Stop{0};
    std::atomic<int> TargetX{0}, TargetY{0};
    std::atomic<float> TargetZ{0};
    // 0 running, 1 stopped on request, 2 ended by an exception (stored with release).
    std::atomic<int> Status{0};

    // An idle worker (nothing left to expand) sleeps on Wake until the target moves or Stop is
    // set; the GUI thread waits on it for the worker's end.
    std::mutex WakeLock;
    std::condition_variable Wake;
    unsigned TargetGeneration = 0; // under WakeLock: raised on every new target
    unsigned IdleGeneration = 0;   // under WakeLock: the target the idle worker found nothing for
    std::atomic<bool> Idle{false};
    // GUI readers waiting for the router's lock: the worker lets them in between cycles.
    std::atomic<int> ReadersWaiting{0};
    // Messages the worker's engine raised, held for the GUI thread to show.
    std::mutex MessageLock;
    std::vector<std::string> HeldMessages;
};

// The worker's procedure: routes until the block's Stop is set; answers 1.
int AutoTraceThread(TraceWorkerBlock *Block);

// Report, noting in Reading the file of the slice of Stack about to be read (a whole-stack pass
// reports each slice's fraction before reading it), and in Cancelled (when given) a cancel. It
// refers to Reading and Stack: the stack is given back a plain report when the pass ends.
StackLoadCallback NotingReport(const StackLoadCallback &Report, const SerialStack &Stack, AnsiString &Reading,
                               bool *Cancelled);

// How the window's close was answered.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// Where the Help menu's three items lead; each can be overridden in the program's settings file
// SettingsFileName() (group "Help", keys "UpdatesAddress", "UserGroupAddress", "DeveloperMail").
// A settings file larger than MaxSettingsFileBytes, or no regular file, is not read: the built-in
// addresses are used, and the user is told so once.
struct HelpAddresses {
    std::string Updates, UserGroup, DeveloperMail;
};
inline constexpr std::int64_t MaxSettingsFileBytes = std::int64_t(64) << 10;
// The user's settings file: Arbolyx/Arbolyx.ini in the user's configuration folder.
AnsiString SettingsFileName();
HelpAddresses ReadHelpAddresses();

// The program's five own mouse cursors, screen cursors 5 to 9 (5 over a node, 6 connect mode
// away from a node, 7 connect mode over a node, 8 tracing, 9 over a stack in multistack mode);
// other indexes give the arrow. Built by the main window's constructor.
class QCursor;
void LoadScreenCursors();
const QCursor &ScreenCursor(int Index);

class TMainGUI : public QMainWindow
{
    Q_OBJECT
public:
    explicit TMainGUI(QWidget *parent = nullptr);
    ~TMainGUI() override;

    // ---- life cycle
    void FormShow();
    void FormClose(TCloseAction &Action);
    void FormDestroy();
    void OpenCommandLineFile();
    int ShowMessageDialog(const AnsiString &Text, TMsgDlgType Type, unsigned Buttons);

    // The application-wide hook: sees every event before the widgets and the menu shortcuts do.
    // Returns true when the event was handled and must go no further.
    bool AppMessage(QObject *Receiver, QEvent *Event);
    // The auto-backup check of the hook (also run on its own by a timer, so an idle program
    // still backs up). A backup falling due while work is under way (WorkUnderWay) is written
    // once that work has ended.
    void CheckAutoBackup();
    // One keyboard command of the key table; true when the key was handled.
    bool KeyDown(int Key);
    void KeyUp(int Key);

    // ---- Help, options, about, quit
    void CheckforUpdates1Click();
    void ArbolyxUserGroup1Click();
    void Maildeveloper1Click();
    void About2Click();
    void Options2Click();
    void Quit1Click();

    // ---- handlers kept empty by the form
    void ImageDblClick() {}
    void BScrollingClick() {}
    void BTreeSelectClick() {}
    void Button4Click() {}
    void PatchworkClick() {}
    void ThreshPatchworkClick() {}

    // ---- File menu
    void Load1Click();
    void LoadProject1Click();
    void SaveProject1Click();
    void LoadStack1Click();
    void LoadStackNew1Click();
    void LoadSingleImage1Click();
    void LoadSWC1Click();
    void LoadandAdd1Click();
    void SaveSWCFile1Click();
    void ConvertMorphMLtoSWC1Click();
    void ConvertSWCfilestoMorphML1Click();
    // Opens any file by its kind (image, morphology or project); the File > Open... and the
    // command line.
    bool OpenFile(const AnsiString &FileName);
    // Loads a reconstruction (asking for it when the name is empty), replacing the tree or, for
    // SWC, adding to it; false when nothing was loaded (the tree is then as it was).
    bool LoadReconstruction(AnsiString FileName, bool Replace);
    bool ReadMorphologyFile(const AnsiString &FileName, bool Replace);
    // Replaces the stacks by those of a project file; false (the old stacks kept) on failure.
    bool LoadProject(const AnsiString &FileName);
    // ".swc" or ".xml", and ".aproj", in any case.
    static bool IsMorphologyFile(const AnsiString &FileName);
    static bool IsProjectFile(const AnsiString &FileName);
    // The name Save Reconstruction proposes: that of the last reconstruction loaded, as SWC.
    AnsiString SaveFileName;
    // The reconstruction file last loaded or saved; the 3D window's title shows its name.
    AnsiString MorphologyFileName;

    // ---- Edit menu and edit tool bar
    void Edit1Click();
    // The Edit menu closed: every item is enabled again, so their shortcuts reach the commands.
    void Edit1Closed();
    void Undo1Click();
    // Exchanges the tree and the undo tree (a second call swaps back); the display settings stay.
    void SwapUndo();
    void Deletelonenodes1Click();
    void menuSelectTipsClick();
    void SelectParentlessNodes1Click();
    void SelectBranchPoints1Click();
    void SelectTrifurcations1Click();
    void menuSelectQuadAndUpClick();
    void SelectZeroLength1Click();
    void menuShortCompartmentsClick();
    void menuSelectIncompleteBranchPointsClick();
    void SelectOverlappingPoints1Click();
    void DeselectAll1Click();
    void InvertSelection1Click();
    void CycleThroughSelected1Click();
    void ReestimateRadius1Click();
    void menuReestimateZClick();
    void SetZtoCurrentSlice1Click();
    void SubdivideSegment1Click();
    void menuConnectNodeClick();
    void menuDisconnectClick();
    void menuReverseSectionClick();
    void toolbarConnectClick();
    void toolbarDisconnectClick();
    void toolbarRemoveParentClick();
    void toolbarReverseClick();
    void RBSomaClick();
    void BLoadSegmentListClick();
    // Virtual so that a test can see whether the keyboard reached it.
    virtual void DeletePressed();
    // Copies the tree into the undo tree (one level of undo).
    void StoreUndo();
    // Called whenever the tree is replaced or cleared as a whole (undo, delete tree, loads): stops
    // the tracing worker and drops every pointer into the old tree (connect mode, pressed node,
    // cycle index), so nothing refers to nodes that are gone.
    void ForgetTreePointers();
    void LoadSegmentTypes(const AnsiString &FileName);
    void SetDefaultSegmentTypes();

    // ---- View menu
    void ShowStackClick();
    void ShowTreeClick();
    void EntireTree1Click();
    void InPlane1Click();
    void Skeletonised1Click();
    void Rectangles1Click();
    void menuShowDirectionalityClick();
    void EntireTree2Click();
    void InFocus1Click();
    void CNoInterpClick();
    void CBilinearClick();
    void CBicubicClick();
    void MProgressOffClick();
    void MShowRoutedClick();
    void MShowNeuritenessClick();
    void MShowMidlineClick();
    void CycleAutotraceDisplay();

    // ---- Options menu
    void DeleteTree1Click();
    void UnloadStack1Click();
    void Halvestacksize1Click();
    void menuRotateXClick();
    void menuRotateYClick();
    void menuRotateZClick();
    void MReverseZoomClick();
    void MCentreZoomClick();
    void ToSomaClick();
    void ToBranchPointClick();
    void RJoinClick();
    void RDisconnectClick();
    void menuQueryNonTipsClick();
    void menuRecordChangesClick();

    // ---- Tree Processing menu
    void ScaleTree1Click();
    void FlipHorizontally1Click();
    void FlipVertically1Click();
    void SplinesmoothZ1Click();
    void TranslateZ1Click();

    // ---- Statistics and Plot menus
    void menuAnalyseCurrentClick();
    void menuAnalyseSelectedSegmentsClick();
    void TotalPathLength1Click();
    void SomaVolume1Click();
    void SurfaceAreaInfo1Click();
    void SelectedPathLength1Click();
    void menuCreateQueryClick();
    void menuAnalyseSingleNeuronClick();
    void menuStatisticalTestsClick();
    void PlotMenuClick(QAction *Sender);
    void menuCustomClick();
    void EuclideanDistancevsBranchOrder1Click();
    // Quick graphs of one channel: of files the user chooses, or of the reconstruction open here.
    void GraphFromFiles(const AnsiString &XMeasure, const AnsiString &YMeasure, const AnsiString &GraphType,
                        float Interval);
    void GraphCurrentNeuron(const AnsiString &XMeasure, const AnsiString &YMeasure,
                            const AnsiString &GraphType, float Interval);
    static AnsiString RemoveAmpersands(const AnsiString &Text);
    static AnsiString SpacesToUnderscores(const AnsiString &Text);
    // Fills the four Plot menus from the property names, in the order given.
    void BuildPlotMenus(const std::vector<AnsiString> &Properties);

    // ---- Test menu
    void AutotraceTestClick();
    void LoadSavedTrace1Click();
    void Delete1Click();
    void CostFunctionClick(QAction *Sender);
    void ShowParams1Click();
    void SetZPenalty1Click();
    void SaveStack1Click();
    void NonthreadProcessingTest1Click();
    void ThreadedProcessingTest1Click();
    void Matrixtest1Click();
    void CompositeRotationTest1Click();
    void GenerateTestStack1Click();
    void DrawSpeedTest1Click();
    // With "Autotrace Testing" ticked, the end of a trace offers to write it to an autotrace file
    // (the router must still hold its patches); true when written.
    bool SaveTestTrace();

    // ---- tracing controls
    void TSmoothingChange();
    void TrackBar1Change();
    void TrackSegLengthChange();
    void RDarkDendritesClick();
    void RLightDendritesClick();
    void checkImprovedMidlineClick();
    void ApplyTracingParameters();
    // Asks a running tracing worker to stop and waits for it, and ends the tracing state; nothing
    // when none runs.
    void StopTracingWorker();
    // The same, but the trace goes on until the release (Esc): the preview, the Autotrace Display
    // key and autofocus still work on the route reached so far.
    void HaltTracingWorker();
    // Asks the worker to stop (waking it when idle) without waiting.
    void RequestWorkerStop();

    // ---- interaction modes
    void BDrawingClick();
    void BAutoTraceClick();
    void BStackModeClick();
    void SetInteractionMode(int M);
    void ImageMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void ImageMouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void ImageMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void BeginNodePress(TreeOverlay *Node, Qt::KeyboardModifiers Shift, int X, int Y);
    void DragNode(int X, int Y);
    void EndNodePress();
    int SelectionKind(Qt::KeyboardModifiers Shift) const;
    void SelectNode(TreeOverlay *Node, int Kind, bool Add);
    TreeOverlay *SelectNodeAt(int X, int Y, int Kind, bool Add);
    void ShowSegmentType(int Type);
    int SelectedSegmentType() const;
    void BeginRubberBand(int X, int Y);
    void DragRubberBand(int X, int Y);
    void DragRadius(int X, int Y);
    void ConnectToNode(int X, int Y);
    // A new piece joins a node this close in the plane: below 0.05 x the larger side of the first
    // stack's first slice; any distance when no slice is loaded.
    bool WithinJoinDistance(float Distance);

    // ---- semi-automatic tracing
    void StartAutoTrace(int X, int Y);
    void UpdateAutoTrace(int X, int Y);
    // Draws the search's progress and the route reached near the target; says when the search has
    // stopped short of it. Called on a move and when the worker runs out of work.
    void ShowTraceProgress();
    // Whether the worker has nothing left to expand for the latest target.
    bool WorkerIdleAtTarget();
    void FinishAutoTrace(int X, int Y);
    RouteCell *FindRouteEnd(int X, int Y, float Z, int Radius);
    // Turns the route reached near image point (X, Y) into nodes of the tree (undo copy first),
    // joins them, post-processes them as the check boxes say, resets the router and selects the
    // first new node; the worker must not be running. Answers whether nodes were added.
    bool ConvertRouteToNodes(int X, int Y);
    // Shows the messages the worker held back (on the GUI thread).
    void ShowWorkerMessages();
    // The status text while the search has stopped short of the cursor.
    static constexpr const char *SearchStoppedText = "Tracing: the search stopped short of the cursor";
    // The hint left after a trace whose search did not reach the release point: the likely causes,
    // in the names of the controls that set them (as ticked now).
    AnsiString TraceStoppedHint() const;
    // Shows Text in TraceHint, at the foot of the view; an empty text clears and hides it.
    void SetTraceHint(const AnsiString &Text);
    // Lays TraceHint along the foot of the view, as high as its text needs at the view's width.
    void PlaceTraceHint();

    // ---- stack display and view commands
    bool LoadImageStack(const AnsiString &FileName, bool SingleFile, bool Add);
    void SetUpNewStack();
    void DrawStack();
    void RefreshDisplay();
    void SetSlice(bool Keep, float Z);
    // Reads the slices the view would show at depth Z that are not read yet, before the view goes
    // there, so that the slice bar's label and the picture stay on the slice shown meanwhile. A
    // read that takes long shows its progress, with the File menu and the slice bar greyed, and
    // stops at Cancel or Escape. False when the user cancelled (or the read failed with an
    // exception, which is reported): the view is then to stay where it is.
    bool ReadSlicesFor(float Z);
    void UpdateSliceBar();
    void SetSliceBarPosition(int Position);
    void StackBarChange();
    void ResetStackDisplay();
    void UpdateStackInfo();
    // "Memory Used": the bytes of slice images the stacks hold now.
    void ShowStackMemory();
    int ZoomFactor(int Level) const;
    void SetZoomLevel(int Level);
    void ShowZoomLevel();
    void FillZoomBox();
    void ZoomBoxChange();
    void ZoomIn();
    void ZoomOut();
    void FormMouseWheelUp();
    void FormMouseWheelDown();
    int ZoomLevelFor(int Wanted) const;
    void FitViewToTree();
    void FitViewToStacks(bool Zoom);
    // Zoom fitted to the bounds when asked, and the bounds' middle at the window centre.
    void FitViewToBounds(float MinX, float MaxX, float MinY, float MaxY, bool Zoom);
    bool FirstStackHasSlices() const;
    void SetContrast(int Lower, int Upper);
    void SContrastUpperChange();
    void Autofocus(int X, int Y, int Range);
    StackSlice *FindFocusSlice(int X, int Y, TreeOverlay *Node, int Range);
    void SetTreeStyle(int Style);
    void SetColourMode(int Mode);
    void SetFocusMode(int Mode);
    void SyncRenderingMenu();
    void toolbarSkeletoniseClick();
    void toolbarShowRadiusClick();
    void toolbarSolidColourClick();
    void toolbarShowDirectionClick();
    void toolbarTypeColourClick();
    void toolbarColourDepthClick();
    void toolbarShowAllClick();
    void toolbarShowFocusClick();
    void Refresh3DView(bool AutoFit);
    void Update3DGeometry();
    void BOpen3DGUIClick();
    // The progress of an operation started from Starter (this window when none is given): it
    // stands over that window, which has the keyboard back once the operation ends.
    void ShowProgress(const AnsiString &Caption, bool CanCancel = true, QWidget *Starter = nullptr);
    void HideProgress();
    // The progress of an operation, hidden when the answer goes out of scope (a failure included).
    [[nodiscard]] platform::ScopeGuard ProgressScope(const AnsiString &Caption, bool CanCancel = true);
    // The File menu and the slice bar greyed until the answer goes out of scope.
    [[nodiscard]] platform::ScopeGuard FileMenuDisabled();
    // Runs a command of a menu or a button: a failure that it let through is reported here and
    // goes no further (never through Qt's slot machinery). Its guards have put the window back.
    void RunCommand(const std::function<void()> &Command);
    // The progress report handed to the stacks for an operation (none without a progress window).
    // Virtual so that a test can make a report fail, as an allocation inside the work would.
    virtual StackLoadCallback ProgressReport();
    // Trees from this many nodes show the progress of the morphometric analysis (smaller ones take
    // well under a second); tests set fewer.
    static inline int AnalysisProgressNodes = 1 << 15;
    // The message of a failed operation: Heading, then what failed while File was read.
    void ReportFailure(const AnsiString &Heading, const std::exception &Failure, const AnsiString &File);
    void FormResize();
    // The tree display settings as the tool-bar buttons show them.
    int TreeStyle() const;
    int ColourMode() const;
    int FocusMode() const;
    bool StacksHoldSlices() const;
    // ".bmp", ".jpg", ".jpeg", ".tif" or ".tiff" in any case.
    static bool IsImageFile(const AnsiString &FileName);
    // The reconstruction tree (the view's), or null.
    TreeHandler *Tree() const;
    bool AnyDragActive() const { return LeftDrag.Active || RightDrag.Active || MiddleDrag.Active; }
    // True when the 3D window can be reached and is the active window.
    bool ThreeDActive() const;

    // ---- fields
    TreeOverlay *PressedNode = nullptr;
    std::array<int, 21> ZoomTable{};
    int CycleIndex = -1;
    std::unique_ptr<ScrollingOverlay> View;
    SerialStack *DraggedStack = nullptr;
    std::unique_ptr<MultiStack> Stacks;
    std::unique_ptr<PatchworkRouter> Router;
    bool SliceBarGuard = false, SegmentBoxGuard = false, ContrastGuard = false, RenderingMenuGuard = false;
    long long LastBackupTime = 0; // seconds of the program's clock
    // A backup fell due while work was under way and waits for its end.
    bool BackupWaiting = false;
    bool DialogOpen = false;
    bool Tracing = false;
    std::unique_ptr<TreeHandler> ReferenceTree;
    float SliceZ = 0;
    float PreviousSliceZ = 0;
    int ZoomLevel = 0;
    DragRecord LeftDrag, RightDrag, MiddleDrag;
    unsigned char Mode = 0;
    bool ConnectMode = false;
    bool CtrlHeld = false;
    bool View3DUsable = true;
    bool Textures3D = true;
    OverlayLine *RubberBand = nullptr;
    WinCursor *TraceCursor = nullptr;
    bool TraceCursorShown = false;
    TreeOverlay *ConnectParent = nullptr;
    bool ZoomBoxGuard = false;
    std::unique_ptr<TreeHandler> UndoTree;
    std::unique_ptr<OptionData> MorphOptions;
    bool Shown = false;
    TraceWorkerBlock Worker;
    std::thread WorkerThread;

    // ---- menus
    QMenu *File1, *Edit1, *View1, *Options1, *TreeProcessing1, *Statistics1, *Plot1, *Test1, *Help1;
    QMenu *Autoselect1, *TreeRendering1, *ImageInterpolation1, *AutotraceDisplay1;
    QMenu *Tree1, *Stack1, *Controls1, *BranchSelection1, *NodeDeletion1, *Commenting1;
    QMenu *Transformations1, *DepthInterpolation1;
    QMenu *menuLine, *menuBar, *menuScatter, *menuHist, *Popular1;
    QMenu *CostFunction1;
    QAction *Load1, *LoadProject1, *SaveProject1, *LoadStack1, *LoadStackNew1, *LoadSingleImage1, *LoadSWC1,
        *LoadandAdd1, *SaveSWCFile1, *ConvertMorphMLtoSWC1, *ConvertSWCfilestoMorphML1, *Quit1;
    QAction *Undo1, *Deletelonenodes1, *menuSelectTips, *SelectParentlessNodes1, *SelectBranchPoints1,
        *SelectTrifurcations1, *menuSelectQuadAndUp, *SelectZeroLength1, *menuShortCompartments,
        *menuSelectIncompleteBranchPoints, *SelectOverlappingPoints1, *DeselectAll1, *InvertSelection1,
        *CycleThroughSelected1, *ReestimateRadius1, *menuReestimateZ, *SetZtoCurrentSlice1,
        *SubdivideSegment1, *menuConnectNode, *menuDisconnect, *menuReverseSection;
    QAction *ShowStack, *ShowTree, *EntireTree1, *InPlane1, *Skeletonised1, *Rectangles1,
        *menuShowDirectionality, *EntireTree2, *InFocus1, *CNoInterp, *CBilinear, *CBicubic, *MProgressOff,
        *MShowRouted, *MShowNeuriteness, *MShowMidline;
    QAction *DeleteTree1, *UnloadStack1, *Halvestacksize1, *menuRotateX, *menuRotateY, *menuRotateZ,
        *MReverseZoom, *MCentreZoom, *ToSoma, *ToBranchPoint, *RJoin, *RDisconnect, *menuQueryNonTips,
        *menuRecordChanges, *Options2;
    QAction *ScaleTree1, *FlipHorizontally1, *FlipVertically1, *SplinesmoothZ1, *TranslateZ1;
    QAction *menuAnalyseCurrent, *menuAnalyseSelectedSegments, *TotalPathLength1, *SomaVolume1,
        *SurfaceAreaInfo1, *SelectedPathLength1, *menuCreateQuery, *menuAnalyseSingleNeuron,
        *menuStatisticalTests;
    QAction *menuCustom, *EuclideanDistancevsBranchOrder1;
    QAction *AutotraceTest, *LoadSavedTrace1, *Delete1, *ShowParams1, *SetZPenalty1, *SaveStack1,
        *SliceIndexTest1, *Test3Dvolume1, *NonthreadProcessingTest1, *ThreadedProcessingTest1, *Matrixtest1,
        *CompositeRotationTest1, *GenerateTestStack1, *DrawSpeedTest1;
    std::array<QAction *, 9> CostFunctionItems{};
    QAction *CheckforUpdates1, *ArbolyxUserGroup1, *Maildeveloper1, *About2;

    // ---- controls
    QToolBar *DisplayToolBar, *EditToolBar;
    QToolButton *toolbarSkeletonise, *toolbarShowRadius, *toolbarSolidColour, *toolbarShowDirection;
    QToolButton *toolbarTypeColour, *toolbarColourDepth, *toolbarShowAll, *toolbarShowFocus;
    QToolButton *toolbarConnect, *toolbarDisconnect, *toolbarRemoveParent, *toolbarReverse;
    QButtonGroup *StyleButtons, *ColourButtons, *FocusButtons, *ModeButtons;
    QComboBox *SegmentBox;
    QPushButton *BLoadSegmentList;
    QComboBox *ZoomBox;
    QPushButton *BOpen3DGUI;
    TImageControl *Image;
    QWidget *Panel3;
    QSlider *StackBar;
    QLabel *StackLabel;
    QPushButton *BDrawing, *BAutoTrace, *BStackMode;
    QTabWidget *RightPageControl;
    QCheckBox *CCentreOnSegment;
    QSlider *TSmoothing, *TrackBar1, *TrackSegLength;
    QLabel *LabelSegLength;
    QRadioButton *RDarkDendrites, *RLightDendrites;
    QCheckBox *checkZEstimation, *checkImprovedMidline, *checkRadEst, *checkRadiusMedian;
    QScrollBar *SContrastLower, *SContrastUpper;
    QCheckBox *CInvert;
    QLabel *LStackRes, *LStackImages, *LStackMemory;
    QPushButton *Patchwork, *ThreshPatchwork;
    QStatusBar *StatusBar;
    std::array<QLabel *, 3> StatusPanels{};
    // Over the foot of the view, shown only while it has a text: why the last semi-automatic trace
    // added nothing. It stays until the next trace starts or the stacks change.
    QLabel *TraceHint;
    QTimer *BackupTimer;

    QString StatusText(int Panel) const;
    void SetStatusText(int Panel, const QString &Text);

    // Whether the program's folder can be written is found by making a file there; a test may
    // give its own answer instead (nullptr restores the probe).
    static void SetProgramDirWritableCheck(std::function<bool()> Check);

signals:
    // The window closed for good: the application ends.
    void MainFormClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void BuildMenus();
    void BuildControls();
    QAction *AddItem(QMenu *menu, const char *name, const char *caption, const char *shortcut,
                     void (TMainGUI::*handler)());
    QAction *AddToggle(QMenu *menu, const char *name, const char *caption, const char *shortcut, bool ticked,
                       void (TMainGUI::*handler)());
    QAction *AddRadio(QMenu *menu, QActionGroup *group, const char *name, const char *caption,
                      const char *shortcut, bool ticked, void (TMainGUI::*handler)());
    QMenu *AddSubmenu(QMenu *menu, const char *name, const char *caption);
    // The owned objects, created in the constructor's steps and freed by FormDestroy.
    void CreateStacks();
    void CreateView();
    void CreateTrees();
    void CreateRouter();
    void CreateTraceCursor();
    void CreateRubberBand();
    void DestroyOwnedObjects();
    // Shows or hides the tracing circle; answers whether it was visible before.
    bool ShowTraceCursor(bool Visible);
    void SetRouterNodeSpacing(int Spacing);
    void HandStacksToRouter();
    // In multistack mode, a stack being dragged follows the slice.
    void MoveDraggedStackToSlice();
    int TreeNodeCount() const;
    int SelectedNodeCount() const;
    // Lowest and highest node depth of the tree; false for an empty tree.
    bool TreeDepthRange(float &Lowest, float &Highest) const;
    void SetTreeFocusDepth(float Z);
    // The tree's display settings; -1 leaves one as it is.
    void SetTreeDisplay(int Style, int Colour, int Focus);
    int TreeHandlerFlags() const;
    void BuildTreeTubes();
    void SortTreeParentFirst();
    // Draws the view for depth Z: the stacks' slices and the tree with the overlays, as asked.
    void DrawView(bool DrawStacks, bool DrawOverlays, float Z);
    void ZoomBy(int Step);
    // Turns the stacks and the tree a quarter turn about an axis (0 x, 1 y, 2 z).
    void RotateStacks(int Axis);
    // Runs Turn on the stacks with its progress; answers whether they turned (a refused turn has
    // said why and left the stacks, the view, the slice and the 3D overlay as they were).
    bool TurnStacks(const std::function<void()> &Turn);
    // After the stacks were turned or replaced: the router, slice bar and view follow them.
    void StacksReplaced();
    // Runs the file chooser for an image; empty when cancelled.
    AnsiString ChooseImageFile();
    AnsiString ImageDialogTitle = "Please select first image in desired stack...";
    void WriteAutoBackup();
    void ReportUnwritableProgramDir();
    bool KeyHookApplies() const;
    // The image point under the mouse, when the mouse lies over the image control.
    bool MouseOverImage(QPoint &Position) const;

    static long long ClockSeconds();
    static bool ProgramDirWritable();

    bool FormDestroyed = false;
    int WheelRemainder = 0;
    bool UnwritableDirReported = false;
    // A key press the hook already answered when Qt asked whether it overrides shortcuts.
    int AnsweredKey = 0;
    unsigned long long AnsweredTime = 0;
    bool AnsweredHandled = false;
};

extern TMainGUI *MainGUI;
