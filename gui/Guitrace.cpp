// Semi-automatic tracing in the main window: the tracing controls, the worker thread that drives
// the tracing engine, the preview on every mouse move and the conversion of the route into nodes
// on release.
//
// The worker and the GUI thread share the router. The worker holds the router's StateLock()
// around each cycle of expansion and patchwork extension; the GUI thread holds it while it reads
// patches, cells and routes, and converts only after the worker has been joined.
#include "gui/Gui.h"
#include "platform/Exceptions.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace
{
// Holds the engine's messages of the worker thread for the GUI thread: showing them from the
// worker would wait on a GUI thread that may itself be waiting for the worker.
class HeldMessages : public platform::MessageService
{
public:
    explicit HeldMessages(TraceWorkerBlock &Block) : Block(Block) {}
    void ShowMessage(const std::string &text) override
    {
        std::lock_guard<std::mutex> lock(Block.MessageLock);
        if (Block.HeldMessages.size() < 20)
            Block.HeldMessages.push_back(text);
    }
    int MessageDlg(const std::string &text, TMsgDlgType, unsigned buttons) override
    {
        ShowMessage(text);
        if (buttons & mbOK)
            return mrOk;
        if (buttons & mbNo)
            return mrNo;
        return mrCancel;
    }

private:
    TraceWorkerBlock &Block;
};

// The router's lock for a GUI-thread reader: the worker lets a waiting reader in between cycles,
// so a busy worker cannot starve the preview. A cycle that makes new patches can take longer than
// a frame: after Patience the reader gives up and the preview waits for the next move.
class ReaderLock
{
public:
    ReaderLock(TraceWorkerBlock &Block, PatchworkRouter &Router, std::chrono::milliseconds Patience)
        : Lock(Router.StateLock(), std::defer_lock)
    {
        Block.ReadersWaiting.fetch_add(1);
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (!Lock.try_lock() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        Block.ReadersWaiting.fetch_sub(1);
    }
    bool Acquired() const { return Lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> Lock;
};

void EndWorker(TraceWorkerBlock &Block, int Status)
{
    {
        std::lock_guard<std::mutex> lock(Block.WakeLock);
        Block.Status.store(Status, std::memory_order_release);
    }
    Block.Wake.notify_all();
}
} // namespace

int AutoTraceThread(TraceWorkerBlock *Block)
{
    if (!Block || !Block->Router) {
        // Shown by the GUI thread's message service (never a box from this thread).
        ShowMessage("Error: Automatic tracing thread cannot run with NULL parameters!");
        return 1;
    }
    HeldMessages held(*Block);
    platform::SetThreadMessageService(&held);
    try {
        for (;;) {
            if (Block->Stop.load()) {
                EndWorker(*Block, 1);
                break;
            }
            // Readers first: they wait at most one cycle.
            while (Block->ReadersWaiting.load() > 0 && !Block->Stop.load())
                std::this_thread::yield();
            unsigned generation;
            {
                std::lock_guard<std::mutex> lock(Block->WakeLock);
                generation = Block->TargetGeneration;
            }
            int expanded;
            bool extended;
            {
                std::lock_guard<std::mutex> lock(Block->Router->StateLock());
                expanded = Block->Router->Expand(500);
                extended = Block->Router->ExtendPatchwork(Block->TargetX.load(), Block->TargetY.load(),
                                                          Block->TargetZ.load()) != nullptr;
            }
            if (expanded > 0 || extended)
                continue;
            // Nothing left to expand and nothing new at the target: sleep until it moves.
            std::unique_lock<std::mutex> lock(Block->WakeLock);
            Block->IdleGeneration = generation;
            Block->Idle.store(true);
            // The GUI thread learns of it through its event loop: the search may stop well after
            // the last move, and the user should see why without moving the mouse again.
            if (TMainGUI *window = Block->Window)
                QMetaObject::invokeMethod(
                    window, [window] { window->ShowTraceProgress(); }, Qt::QueuedConnection);
            Block->Wake.wait(lock,
                             [&] { return Block->Stop.load() || Block->TargetGeneration != generation; });
            Block->Idle.store(false);
        }
    } catch (...) {
        // Whatever the engine threw ends the trace; the GUI thread reports it.
        EndWorker(*Block, 2);
    }
    platform::SetThreadMessageService(nullptr);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Tracing controls. The worker reads the router's parameters in every cycle: they change under
// the router's lock.

void TMainGUI::ApplyTracingParameters()
{
    if (Router) {
        std::lock_guard<std::mutex> lock(Router->StateLock());
        Router->Patchwork->Sigma = float(TSmoothing->value() * 10 * 0.01);
        // Positions 0..20 give thresholds 0, 12, 25, ... 256.
        Router->Finder->Threshold = int(float(TrackBar1->value() * 0.05) * 256);
    }
    if (TraceCursor)
        TraceCursor->SetRadius(float(int(TSmoothing->value() * 14.1 * 0.01)));
}

void TMainGUI::SetRouterNodeSpacing(int Spacing)
{
    if (Router) {
        std::lock_guard<std::mutex> lock(Router->StateLock());
        Router->SetNodeSpacing(Spacing);
    }
}

void TMainGUI::RDarkDendritesClick()
{
    if (Router) {
        std::lock_guard<std::mutex> lock(Router->StateLock());
        Router->Patchwork->DarkDendrites = true;
    }
}

void TMainGUI::RLightDendritesClick()
{
    if (Router) {
        std::lock_guard<std::mutex> lock(Router->StateLock());
        Router->Patchwork->DarkDendrites = false;
    }
}

void TMainGUI::checkImprovedMidlineClick()
{
    if (Router) {
        std::lock_guard<std::mutex> lock(Router->StateLock());
        Router->Finder->ImprovedMidline = checkImprovedMidline->isChecked();
    }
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
            order[(i + 1) % 4]->setChecked(true);
            return;
        }
    }
    MProgressOff->setChecked(true);
}

// ---------------------------------------------------------------------------------------------
// The worker

void TMainGUI::RequestWorkerStop()
{
    {
        std::lock_guard<std::mutex> lock(Worker.WakeLock);
        Worker.Stop.store(1);
    }
    Worker.Wake.notify_all();
}

void TMainGUI::StopTracingWorker()
{
    HaltTracingWorker();
    Tracing = false;
}

void TMainGUI::HaltTracingWorker()
{
    RequestWorkerStop();
    if (WorkerThread.joinable())
        WorkerThread.join();
    ShowWorkerMessages();
}

void TMainGUI::ShowWorkerMessages()
{
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(Worker.MessageLock);
        messages.swap(Worker.HeldMessages);
    }
    for (const std::string &m : messages)
        ShowMessage(m);
}

RouteCell *TMainGUI::FindRouteEnd(int X, int Y, float Z, int Radius)
{
    if (!Router)
        return nullptr;
    return Router->Finder->FindLowestCostCell(X, Y, int(Z - 2), int(Z + 2), Radius);
}

void TMainGUI::StartAutoTrace(int X, int Y)
{
    StopTracingWorker();
    SetTraceHint(AnsiString());
    if (!StacksHoldSlices() || !Router)
        return;
    ApplyTracingParameters();
    LeftDrag.Reset();
    LeftDrag.Active = true;
    QPoint p = View->ScreenToImagePoint(X, Y);
    if (!Router->InitialiseRouting(p.x(), p.y(), int(SliceZ))) {
        LeftDrag.Reset();
        return;
    }
    View->Overlays->CurrentGroup = 3;
    Router->Patchwork->AddPatchOutlines(View->Overlays.get());
    View->Overlays->CurrentGroup = 0;
    Tracing = true;
    Worker.Router = Router.get();
    Worker.Window = this;
    Worker.TargetX.store(p.x());
    Worker.TargetY.store(p.y());
    Worker.TargetZ.store(SliceZ);
    Worker.Stop.store(0);
    Worker.Idle.store(false);
    Worker.Status.store(0, std::memory_order_release);
    // The system's default stack: Linux gives no thread a 4096-byte one.
    WorkerThread = std::thread(AutoTraceThread, &Worker);
}

void TMainGUI::UpdateAutoTrace(int X, int Y)
{
    if (!Tracing || !Router)
        return;
    QPoint p = View->ScreenToImagePoint(X, Y);
    Worker.TargetX.store(p.x());
    Worker.TargetY.store(p.y());
    Worker.TargetZ.store(SliceZ);
    {
        std::lock_guard<std::mutex> lock(Worker.WakeLock);
        ++Worker.TargetGeneration;
    }
    Worker.Wake.notify_all();
    ShowTraceProgress();
}

bool TMainGUI::WorkerIdleAtTarget()
{
    std::lock_guard<std::mutex> lock(Worker.WakeLock);
    return Worker.Idle.load() && Worker.IdleGeneration == Worker.TargetGeneration;
}

void TMainGUI::ShowTraceProgress()
{
    if (!Tracing || !Router)
        return;
    ShowWorkerMessages();

    if (Worker.Status.load(std::memory_order_acquire) == 2) {
        StopTracingWorker();
        ShowMessage("Error: exception thrown in tracing algorithms.  Tracing aborted.");
        Router->Reset();
        for (int g = 0; g <= 3; ++g)
            View->Overlays->DeleteGroup(g);
        LeftDrag.Reset();
        RefreshDisplay();
        return;
    }

    OverlayHandler *overlays = View->Overlays.get();
    const int radius = AutotraceTest->isChecked() ? 0 : 1;
    bool routeShown = false;
    {
        ReaderLock lock(Worker, *Router, std::chrono::milliseconds(8));
        if (!lock.Acquired()) {
            RefreshDisplay();
            return;
        }
        overlays->DeleteGroup(3);
        overlays->CurrentGroup = 3;
        Router->Patchwork->AddPatchOutlines(overlays);
        overlays->CurrentGroup = 0;

        overlays->DeleteGroup(2);
        if (!MProgressOff->isChecked()) {
            for (int i = 0; i < Router->Patchwork->Count(); ++i) {
                DynamicPatch *patch = Router->Patchwork->Patch(i);
                if (std::fabs(patch->Params.Z - SliceZ) >= 0.5f)
                    continue;
                auto picture = std::make_unique<OverlayBitmap>();
                picture->SetParams(MakeOverlayParams2(float(patch->Params.X), float(patch->Params.Y)));
                picture->Picture = std::make_unique<TFakeBitmap>();
                if (MShowRouted->isChecked())
                    patch->GetRoutedImage(picture->Picture.get());
                else if (MShowNeuriteness->isChecked())
                    patch->GetNeuritenessImage(picture->Picture.get());
                else
                    patch->GetMidlineImage(picture->Picture.get());
                overlays->CurrentGroup = 2;
                overlays->Add(std::move(picture));
                overlays->CurrentGroup = 0;
            }
        }

        overlays->DeleteGroup(1);
        if (RouteCell *c = FindRouteEnd(Worker.TargetX.load(), Worker.TargetY.load(), SliceZ, radius)) {
            CellPosition at = GetCellPosition(c);
            overlays->CurrentGroup = 1;
            Router->Finder->AddRouteLines(at.X, at.Y, c->Patch->Params.Z, overlays);
            overlays->CurrentGroup = 0;
            routeShown = true;
        }
    }
    RefreshDisplay();
    // With nothing left to expand, no route will come: say why the preview stays empty.
    if (!routeShown && WorkerIdleAtTarget())
        SetStatusText(1, SearchStoppedText);
}

void TMainGUI::FinishAutoTrace(int X, int Y)
{
    if (WorkerThread.joinable()) {
        RequestWorkerStop();
        std::unique_lock<std::mutex> lock(Worker.WakeLock);
        bool ended = Worker.Wake.wait_for(lock, std::chrono::milliseconds(5000), [this] {
            return Worker.Status.load(std::memory_order_acquire) != 0;
        });
        lock.unlock();
        if (!ended)
            ShowMessage("Warning: automatic tracing thread timed out at 5s.  ");
    }
    // Never convert while the worker may still run: wait for it whatever the time-out said.
    StopTracingWorker();

    OverlayHandler *overlays = View->Overlays.get();
    if (Worker.Status.load(std::memory_order_acquire) == 2) {
        ShowMessage("Unknown error occurred in tracing thread.  Tracing aborted.");
        for (int g = 0; g <= 3; ++g)
            overlays->DeleteGroup(g);
        if (Router)
            Router->Reset();
        LeftDrag.Reset();
        if (Tree())
            Tree()->DeselectAll();
        RefreshDisplay();
        return;
    }
    for (int g = 0; g <= 3; ++g)
        overlays->DeleteGroup(g);
    if (!LeftDrag.Moved) {
        if (Tree())
            Tree()->DeselectAll();
        RefreshDisplay();
        return;
    }
    QPoint p = View->ScreenToImagePoint(X, Y);
    ConvertRouteToNodes(p.x(), p.y());
}

bool TMainGUI::ConvertRouteToNodes(int X, int Y)
{
    TreeHandler *tree = Tree();
    if (!tree || !Router)
        return false;
    const int before = tree->NodeCount();
    TreeOverlay *target = tree->CountSelected() == 1 ? tree->FirstSelected() : nullptr;
    const int type = SelectedSegmentType();
    bool reached = false;
    {
        std::lock_guard<std::mutex> lock(Router->StateLock());
        if (RouteCell *c = FindRouteEnd(X, Y, SliceZ, AutotraceTest->isChecked() ? 0 : 1)) {
            reached = true;
            const CellPosition at = GetCellPosition(c);
            const int z = int(c->Patch->Params.Z);
            // A route of a single node is discarded: find out on a scratch tree first, so the
            // only undo level is kept when nothing changes.
            TreeHandler scratch;
            if (Router->RouteToTree(at.X, at.Y, z, &scratch, type)) {
                StoreUndo();
                TreeOverlay *start = Router->RouteToTree(at.X, at.Y, z, tree, type);
                if (start) {
                    // Autotrace testing: the trace is offered for saving while the router holds it.
                    if (AutotraceTest->isChecked())
                        SaveTestTrace();
                    if (target && WithinJoinDistance(start->PlanarDistance(target))) {
                        {
                            start->Parent = target;
                            target->ChildCount++;
                            start->UpdateLength();
                        }
                    }
                    Router->BeginPostProcessing();
                    if (checkZEstimation->isChecked())
                        Router->ApplyZReestimation();
                    if (checkRadEst->isChecked())
                        Router->ApplyRadiusEstimation();
                    if (checkRadiusMedian->isChecked())
                        Router->ApplyMedianRadiusFilter();
                }
            }
            Router->Reset();
        }
        // With no route reached here the patches stay until the next start resets them.
    }
    const bool added = tree->NodeCount() > before;
    if (added) {
        tree->DeselectAll();
        tree->Node(before)->State = 2;
    }
    tree->SortParentFirst();
    Update3DGeometry();
    Refresh3DView(false);
    RefreshDisplay();
    if (!reached)
        SetTraceHint(TraceStoppedHint());
    return added;
}

void TMainGUI::SetTraceHint(const AnsiString &Text)
{
    TraceHint->setText(QString::fromStdString(Text));
    PlaceTraceHint();
    TraceHint->setVisible(!Text.empty());
}

void TMainGUI::PlaceTraceHint()
{
    constexpr int Margin = 6;
    const int width = std::max(1, Image->width() - 2 * Margin);
    const int height = std::min(TraceHint->heightForWidth(width), std::max(1, Image->height() - 2 * Margin));
    TraceHint->setGeometry(Margin, Image->height() - Margin - height, width, height);
}

AnsiString TMainGUI::TraceStoppedHint() const
{
    const bool dark = RDarkDendrites->isChecked();
    return AnsiString(
               "Nothing was traced: the search stopped short of the release point.  The neurite may be "
               "fainter than \"Neurite Threshold\" lets through (try a lower setting), or \"") +
           (dark ? "Dark Dendrites" : "Light Dendrites") + "\" may not match the image (neurites " +
           (dark ? "brighter" : "darker") + " than the background need \"" +
           (dark ? "Light Dendrites" : "Dark Dendrites") + "\").";
}
