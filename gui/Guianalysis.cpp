// The Statistics and Plot menus: quick measures, the two report files, quick graphs, and the
// query, graph-creator and statistical-testing windows.
#include "analysis/Grapher.h"
#include "analysis/Neurondata.h"
#include "analysis/Query.h"
#include "core/tree/Treehandlerlib.h"
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/System.h"

#include <QAction>

#include <charconv>
#include <cmath>

namespace
{
// Qt's filter syntax, with ";;" between the choices. Shared by the single-file and the multi-file
// chooser below.
const char *const MorphologyFilter = "MorphML (*.xml);;SWC (*.swc)";

// General format with the given significant digits and at least ExponentDigits digits in an
// exponent; "." always.
AnsiString FloatToStrGeneral(double value, int Precision, int ExponentDigits)
{
    // Infinities and NaN have no digits or exponent to take apart, so they leave before the
    // parsing below, which relies on finding an "e".
    if (!std::isfinite(value))
        return FloatToStrD(value);
    if (value == 0)
        return "0";
    char buffer[64];
    // Rounding happens here, once, and the exponent is read from the rounded text. With 7 digits
    // 9.9999999 becomes "1.000000e+01", so the layout below is chosen for 10 and not for 9.
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, Precision - 1);
    AnsiString sci(buffer, result.ptr);
    std::size_t e = sci.find('e');
    int exponent = std::stoi(sci.substr(e + 1));
    AnsiString mantissa = sci.substr(0, e);
    // Exponents from -5 up to Precision - 1 are written without an exponent. With 7 digits, 1234.5
    // has exponent 3 and gets 7 - 1 - 3 = 3 decimals, "1234.500", which is then cut to "1234.5";
    // 12345678 has exponent 7 and goes on to the exponent form.
    if (exponent >= -5 && exponent < Precision) {
        // The rounded text is converted back, rather than value being used again, so that both
        // forms show the same significant digits.
        result = std::to_chars(buffer, buffer + sizeof buffer, std::stod(sci), std::chars_format::fixed,
                               std::max(0, Precision - 1 - exponent));
        AnsiString fixed(buffer, result.ptr);
        // Zeros are cut only behind a decimal point; without this test 1000000 would lose its own
        // zeros and read "1".
        if (fixed.find('.') != AnsiString::npos) {
            fixed.erase(fixed.find_last_not_of('0') + 1);
            if (fixed.back() == '.')
                fixed.pop_back();
        }
        return fixed;
    }
    if (mantissa.find('.') != AnsiString::npos) {
        mantissa.erase(mantissa.find_last_not_of('0') + 1);
        if (mantissa.back() == '.')
            mantissa.pop_back();
    }
    // The sign is taken off before padding and put back in the result, so the zeros go between
    // sign and digits: exponent 7 with ExponentDigits 4 gives "E+0007". Longer exponents are not
    // shortened.
    AnsiString digits = IntToStr(std::abs(exponent));
    while (static_cast<int>(digits.size()) < ExponentDigits)
        digits = "0" + digits;
    return mantissa + "E" + (exponent < 0 ? "-" : "+") + digits;
}

// Every output of every property, every segment type of the options.
void RequestEverything(Query &Report, OptionData *Options)
{
    for (const auto &entry : Options->PropertyTable)
        Report.AddOutput(entry.first, true, true, true, true);
    for (const morphType &t : Options->Types)
        Report.IncludeType(t.number);
}

// Writes the report beside the program and opens it when it was written.
void SaveAndOpenReport(Query &Report, const char *Name)
{
    AnsiString fileName = platform::ProgramDir() + Name;
    if (Report.SaveResults(fileName))
        OpenDocument(fileName);
}

// The full report on a tree (on its selected segments alone when SelectedOnly), saved and opened.
// A large tree takes seconds: the progress window says how far the analysis is, and Cancel or
// Escape stops it with the options' property table (its outputs and results) as it was and no
// report written.
void ReportOnTree(TMainGUI &Window, TreeHandler *Tree, OptionData *Options, bool SelectedOnly)
{
    // A full copy, taken before anything below can touch the table, because the analysis works on
    // the options shared with the rest of the window.
    const PropertyTableMap table = Options->PropertyTable;
    // Puts the saved values back entry by entry, in place, instead of replacing the map. An entry
    // whose name was not there at the start has no saved value and stays as it is. Only the two
    // failure paths call this; after a finished report the table keeps what the run left in it.
    auto restore = [&] {
        for (auto &[name, entry] : Options->PropertyTable)
            if (auto it = table.find(name); it != table.end())
                entry = it->second;
    };
    auto menus = Window.FileMenuDisabled();
    auto progress = Window.ProgressScope("Analysing the reconstruction", true);
    // A tree below the node limit gets an unassigned callback; the reports made by part then do
    // nothing and such an analysis cannot be cancelled.
    const StackLoadCallback report =
        Tree->NodeCount() >= TMainGUI::AnalysisProgressNodes ? Window.ProgressReport() : StackLoadCallback();
    // Measuring and summarising take about the same time on a large tree.
    auto part = [&report](float From, float To) {
        // Maps a stage's own 0 to 1 onto its stretch of the whole bar: halfway through the second
        // stage, 0.5 + 0.5 * (1.0 - 0.5) shows 0.75. The stretch is copied but report is held by
        // reference, so the returned function must not outlive this call.
        return [&report, From, To](float Share) {
            bool cancel = false;
            if (report.Assigned())
                report(AnsiString(), From + Share * (To - From), &cancel);
            // Throwing is how a cancel leaves the measuring or summarising from deep inside; the
            // handler below catches it.
            if (cancel)
                throw platform::Cancelled();
        };
    };
    try {
        NeuronData data(Tree, Options, SelectedOnly, part(0.0f, 0.5f));
        Query summary(Options);
        summary.AddNeuronData(data);
        RequestEverything(summary, Options);
        summary.Run(true, part(0.5f, 1.0f));
        // Both guards are run early, progress first, so that the window is usable again before the
        // report is written and opened. No progress callback goes to the saving, so it cannot be
        // cancelled.
        progress.Run();
        menus.Run();
        // The whole-tree and the selected-segments commands both arrive here and share this file
        // name.
        SaveAndOpenReport(summary, "SelectedSegsOutput.txt");
        data.Clear();
    } catch (const platform::Cancelled &) {
        // A cancel is the user's own choice, so it ends here without a message.
        restore();
    } catch (...) {
        // Any other failure also gets the table back, then travels on to the caller to be
        // reported.
        restore();
        throw;
    }
}

// Looks up with find, so an unknown property gives 0 and adds no entry to the table.
float DefaultInterval(OptionData *Options, const AnsiString &Property)
{
    auto it = Options->PropertyTable.find(Property);
    return it != Options->PropertyTable.end() ? it->second.defaultInterval : 0.0f;
}

// Gives a channel that covers every segment type of the options but has no data yet: the caller
// sets UseFiles and supplies either Files or Neuron.
ChannelData QuickChannel(OptionData *Options, const AnsiString &GraphType, int Colour)
{
    ChannelData channel;
    channel.Name = "Neurons";
    // A histogram is drawn with bars; the other graph types serve as plot style under their own
    // names.
    channel.PlotStyle = GraphType == "Histogram" ? AnsiString("Bar") : GraphType;
    channel.PointShape = "Cross";
    channel.Colour = Colour;
    channel.ChannelQuery.SetOptions(Options);
    for (const morphType &t : Options->Types)
        channel.ChannelQuery.IncludeType(t.number);
    return channel;
}

Grapher QuickGrapher(OptionData *Options, const AnsiString &XMeasure, const AnsiString &YMeasure,
                     const AnsiString &GraphType, float Interval)
{
    Grapher graph(Options);
    graph.SetGraphType(GraphType);
    graph.IntervalSize = Interval;
    graph.IntervalSet = true;
    graph.SetXAxis(XMeasure);
    graph.SetYAxis(YMeasure);
    graph.SetXParam("points");
    graph.SetYParam("points");
    // Leaves the graph without channels, so that the one the caller adds is the only one drawn.
    graph.Channels.clear();
    return graph;
}

// A measure of the whole tree beside the soma's part of it and the rest (zero without a tree).
std::string SomaShare(TreeHandler *Tree, float (TreeHandler::*Whole)(), float (TreeHandler::*Soma)(),
                      const std::string &WholeName, const std::string &Name, const std::string &Unit)
{
    // The two measures come in as member pointers, so volume and surface share this text. The
    // non-soma part is their difference: a total of 120 with a soma of 20 reports 100.
    const float total = Tree ? (Tree->*Whole)() : 0.0f;
    const float soma = Tree ? (Tree->*Soma)() : 0.0f;
    return "Assuming micron scale:\n" + WholeName + " is " + FloatToStr(total) + " " + Unit + "\nThe soma " +
           Name + " is " + FloatToStr(soma) + " " + Unit + "\nNon-soma " + Name + " is " +
           FloatToStr(total - soma) + " " + Unit + "\n";
}
} // namespace

void TMainGUI::TotalPathLength1Click()
{
    TreeHandler *tree = Tree();
    float length = tree ? tree->TotalPathLength() : 0.0f;
    ShowMessage("Assuming micron scale:\nThe total path length is " + FloatToStr(length) + " microns.");
}

void TMainGUI::SomaVolume1Click()
{
    ShowMessage(SomaShare(Tree(), &TreeHandler::TotalVolume, &TreeHandler::SomaVolume, "Overall volume",
                          "volume", "cubic microns"));
}

void TMainGUI::SurfaceAreaInfo1Click()
{
    ShowMessage(SomaShare(Tree(), &TreeHandler::TotalSurfaceArea, &TreeHandler::SomaSurfaceArea,
                          "Total surface", "surface", "square microns"));
}

void TMainGUI::SelectedPathLength1Click()
{
    TreeHandler *tree = Tree();
    float length = tree ? tree->SelectedPathLength() : 0.0f;
    // Seven significant digits and a four-digit exponent: 12345678 is shown as 1.234568E+0007.
    ShowMessage("Assuming micron scale:\nPath distance of selected segments is " +
                FloatToStrGeneral(length, 7, 4) + " microns.");
}

void TMainGUI::menuAnalyseSingleNeuronClick()
{
    Query report(MorphOptions.get());
    platform::FileDialogRequest request;
    request.Title = "Open Morphology";
    request.Filter = MorphologyFilter;
    AnsiString fileName = platform::ChooseFile(request);
    if (fileName.empty())
        return;
    // A refused file has had its message; the report of an earlier run is kept.
    if (report.AddFile(fileName) < 0)
        return;
    // Requested only once a file has been accepted, so a cancelled chooser or a refused file never
    // gets this far.
    RequestEverything(report, MorphOptions.get());
    report.Run(false);
    SaveAndOpenReport(report, "SingleNeuronOutput.txt");
}

void TMainGUI::menuAnalyseCurrentClick()
{
    TreeHandler *tree = Tree();
    // A tree object can exist without nodes, so both cases are turned away before the analysis.
    if (!tree || tree->NodeCount() == 0) {
        ShowMessageDialog(
            "Error: no reconstruction is currently defined.   Load or define one in first to use "
            "this function.",
            TMsgDlgType::mtError, mbOK);
        return;
    }
    ReportOnTree(*this, tree, MorphOptions.get(), false);
}

void TMainGUI::menuAnalyseSelectedSegmentsClick()
{
    TreeHandler *tree = Tree();
    // One test stops all three cases, no tree, an empty tree and nothing selected; the inner test
    // only picks the message that fits.
    if (!tree || tree->CountSelected() < 1) {
        if (!tree || tree->NodeCount() == 0)
            ShowMessageDialog(
                "Error: no reconstruction is currently defined.   Load one in first to use this function.",
                TMsgDlgType::mtError, mbOK);
        else
            ShowMessageDialog("Error: no segments are selected, so statistical analysis cannot be performed.",
                              TMsgDlgType::mtError, mbOK);
        return;
    }
    ReportOnTree(*this, tree, MorphOptions.get(), true);
}

void TMainGUI::menuCreateQueryClick()
{
    if (!frmSetupQuery)
        return;
    // Each opening starts with a new query, whose ownership passes to the form; the options are
    // lent and stay owned by this window.
    frmSetupQuery->SetQuery(std::make_unique<Query>(MorphOptions.get()), MorphOptions.get());
    frmSetupQuery->exec();
}

void TMainGUI::menuCustomClick()
{
    if (!frmCustomGraph)
        return;
    frmCustomGraph->SetOptions(MorphOptions.get());
    frmCustomGraph->exec();
}

void TMainGUI::menuStatisticalTestsClick()
{
    if (!frmStatTest)
        return;
    frmStatTest->SetOptions(MorphOptions.get());
    frmStatTest->exec();
}

// Menu captions mark their shortcut letter with "&", which property names lack: "&Branch Order"
// becomes "Branch Order". Every ampersand goes, a doubled one included.
AnsiString TMainGUI::RemoveAmpersands(const AnsiString &Text)
{
    AnsiString out;
    for (char c : Text)
        if (c != '&')
            out += c;
    return out;
}

void TMainGUI::PlotMenuClick(QAction *Sender)
{
    if (!Sender)
        return;
    static const char *types[] = {"Line", "Bar", "Scatter", "Histogram"};
    // The action's data is an index into types, hence the range check before it is used. Data that
    // holds no number reads as 0, a line graph.
    int tag = Sender->data().toInt();
    if (tag < 0 || tag > 3)
        return;
    AnsiString caption = Sender->text().toStdString();
    AnsiString x, y;
    if (tag == 3) {
        x = RemoveAmpersands(caption);
        y = "Frequency";
    } else {
        // The caption itself names the axes: "Branch Order vs Path Length" gives x "Branch Order"
        // and, past the four characters of " vs ", y "Path Length". A caption without the
        // separator draws nothing.
        std::size_t p = caption.find(" vs ");
        if (p == AnsiString::npos)
            return;
        x = RemoveAmpersands(Trim(caption.substr(0, p)));
        y = RemoveAmpersands(caption.substr(p + 4));
    }
    // x must by now equal a property name exactly, or the interval falls back to 0.
    GraphFromFiles(x, y, types[tag], DefaultInterval(MorphOptions.get(), x));
}

void TMainGUI::GraphFromFiles(const AnsiString &XMeasure, const AnsiString &YMeasure,
                              const AnsiString &GraphType, float Interval)
{
    ShowMessage(
        "Please select the morphologies that you wish to graph.  This may be either a single or multiple "
        "files.");
    platform::FileDialogRequest request;
    request.Title = "Open Morphologies";
    request.Filter = MorphologyFilter;
    std::vector<std::string> files = platform::ChooseFiles(request);
    if (files.empty())
        return;
    Grapher graph = QuickGrapher(MorphOptions.get(), XMeasure, YMeasure, GraphType, Interval);
    ChannelData channel = QuickChannel(MorphOptions.get(), GraphType, 255);
    channel.Files.assign(files.begin(), files.end());
    // Tells the channel to take its data from Files; GraphCurrentNeuron sets the opposite and
    // fills Neuron.
    channel.UseFiles = true;
    graph.Channels.push_back(std::move(channel));
    graph.CreateGraph();
}

void TMainGUI::GraphCurrentNeuron(const AnsiString &XMeasure, const AnsiString &YMeasure,
                                  const AnsiString &GraphType, float Interval)
{
    TreeHandler *tree = Tree();
    // A single node is refused as well as no tree.
    if (!tree || tree->NodeCount() < 2) {
        ShowMessage("What do you want me to graph?  Thin air?  Load a reconstruction first...");
        return;
    }
    Grapher graph = QuickGrapher(MorphOptions.get(), XMeasure, YMeasure, GraphType, Interval);
    ChannelData channel = QuickChannel(MorphOptions.get(), GraphType, 0);
    channel.UseFiles = false;
    channel.Neuron = NeuronData(tree, MorphOptions.get(), false);
    graph.Channels.push_back(std::move(channel));
    graph.CreateGraph();
}

void TMainGUI::EuclideanDistancevsBranchOrder1Click()
{
    // The x measure is also the key for its default interval, so the two strings must stay
    // identical, spelling included.
    GraphCurrentNeuron("Cable Euclidian Distance", "Branch Order", "Scatter",
                       DefaultInterval(MorphOptions.get(), "Cable Euclidian Distance"));
}
