// Start-up of the main window: construct it (options file, segment list, 36 x 36 generated Plot
// items per graph kind, the 2D view and the trees), show it, close it and destroy it, on the
// offscreen platform. The baseline in the same run is a plain main window with one menu item,
// shown and closed the same way. Target: the main window within 1 s on one core.
#include "gui/Gui.h"
#include "platform/Messages.h"
#include "platform/System.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fstream>

namespace
{
// Answers every question with Yes, silently (closing asks first).
class YesMessages : public platform::MessageService
{
public:
    void ShowMessage(const std::string &) override {}
    int MessageDlg(const std::string &, TMsgDlgType, unsigned) override { return mrYes; }
};

void BM_PlainMainWindow(benchmark::State &state)
{
    for (auto _ : state) {
        QMainWindow w;
        w.menuBar()->addMenu("&File")->addAction("Quit");
        w.resize(1024, 768);
        w.show();
        QCoreApplication::processEvents();
        w.close();
    }
}
BENCHMARK(BM_PlainMainWindow)->Unit(benchmark::kMillisecond);

void BM_MainWindowStartUp(benchmark::State &state)
{
    for (auto _ : state) {
        TMainGUI w;
        w.show();
        QCoreApplication::processEvents();
        w.close();
    }
}
BENCHMARK(BM_MainWindowStartUp)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The offscreen platform warns on every shown window; the timings are what matters here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    YesMessages messages;
    platform::SetMessageService(&messages);
    QTemporaryDir dir;
    platform::SetProgramDir(dir.path().toStdString());
    std::ofstream(dir.filePath("SegmentsDefault.txt").toStdString()) << "Soma\nAxon\nBasal dendrites\n";

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::SetMessageService(nullptr);
    return 0;
}
