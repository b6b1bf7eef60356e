// The Statistics and Plot menus on reconstructions from the test data: quick measures, the two
// reports, quick graphs.
#include "GuiFixture.h"
#include "analysis/Grapher.h"
#include "core/tree/Treehandlerlib.h"

#include <QAction>
#include <QMenu>

namespace
{
// Records the graphs the commands would draw.
struct GraphRecorder : GraphDisplay {
    // The recorder registers itself for its own lifetime and the destructor puts null back. As a
    // member of the fixture it exists before SetUp runs, so a command in a test body finds it in
    // place, and no pointer to a dead recorder outlasts the test.
    GraphRecorder() { SetGraphDisplay(this); }
    ~GraphRecorder() override { SetGraphDisplay(nullptr); }
    void ClearChannels() override {}
    void PlotChannels(const AnsiString &type, const AnsiString &x, const AnsiString &y,
                      const ChannelData *channels, int count) override
    {
        // The channels arrive as a pointer and a count, so they are copied into a vector: the
        // record then stays readable whatever the caller does with its array after the call.
        drawn.push_back({type, x, y, std::vector<ChannelData>(channels, channels + count)});
    }
    void ShowGraph() override {}
    struct Graph {
        AnsiString type, x, y;
        std::vector<ChannelData> channels;
    };
    // Nothing empties this list within a test, so graphs are checked by drawing order and an
    // unchanged size shows that a command drew nothing.
    std::vector<Graph> drawn;
};

class AnalysisMenu : public GuiFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since Make builds the window on top of it.
        GuiFixture::SetUp();
        Make();
    }
    void Load(const char *name)
    {
        // A result of 1 means the file was read, and the true replaces the tree already there. A
        // failed ASSERT leaves only this helper, so the calling test would still run on.
        ASSERT_EQ(window->Tree()->LoadSWC(testsupport::TestDataDir() + "/swc/" + name, true), 1);
    }
    // The search is limited to one menu because the same object name occurs in several:
    // menuSeg_Length_VS_Seg_Area is looked up under both the scatter and the line menu. An unknown
    // name gives null.
    QAction *PlotItem(QMenu *menu, const char *name) { return menu->findChild<QAction *>(name); }
    GraphRecorder graphs;
};
} // namespace

TEST_F(AnalysisMenu, QuickMeasuresOnAnEmptyAndAReadTree)
{
    // With no tree loaded this measure still answers, with a length of 0, whereas the reports
    // refuse.
    window->TotalPathLength1Click();
    EXPECT_EQ(messages.Texts.back(), "Assuming micron scale:\nThe total path length is 0 microns.");
    Load("simple.swc");
    TreeHandler *tree = window->Tree();
    messages.Texts.clear();
    window->TotalPathLength1Click();
    // Asked once before anything is selected and once after, so the same command must give first 0
    // and then 15 of the 31 microns.
    window->SelectedPathLength1Click();
    tree->SelectSameType(tree->Node(6)); // the axon: 4 + 6 + 5
    window->SelectedPathLength1Click();
    window->SomaVolume1Click();
    window->SurfaceAreaInfo1Click();
    ASSERT_EQ(messages.Texts.size(), 5u);
    EXPECT_EQ(messages.Texts[0], "Assuming micron scale:\nThe total path length is 31 microns.");
    EXPECT_EQ(messages.Texts[1], "Assuming micron scale:\nPath distance of selected segments is 0 microns.");
    EXPECT_EQ(messages.Texts[2], "Assuming micron scale:\nPath distance of selected segments is 15 microns.");
    // The expected text is built from the tree's own figures, so this checks the wording, the
    // order and the subtraction, not whether the volumes are right. Floats are kept so that
    // FloatToStr sees single-precision values.
    float volume = tree->TotalVolume(), soma = tree->SomaVolume();
    EXPECT_EQ(messages.Texts[3], "Assuming micron scale:\nOverall volume is " + FloatToStr(volume) +
                                     " cubic microns\nThe soma volume is " + FloatToStr(soma) +
                                     " cubic microns\nNon-soma volume is " + FloatToStr(volume - soma) +
                                     " cubic microns\n");
    // An rfind from position 0 that returns 0 is a prefix test; the surface figures themselves are
    // left unchecked.
    EXPECT_EQ(messages.Texts[4].rfind("Assuming micron scale:\nTotal surface is ", 0), 0u);
    EXPECT_NE(messages.Texts[4].find(" square microns\nNon-soma surface is "), std::string::npos);
}

TEST_F(AnalysisMenu, ReportsNeedATreeOrASelection)
{
    window->menuAnalyseCurrentClick();
    window->menuAnalyseSelectedSegmentsClick();
    window->EuclideanDistancevsBranchOrder1Click();
    // Comparing the whole list also proves that each of the three commands gave exactly one
    // message, in the order clicked.
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{
                  "Error: no reconstruction is currently defined.   Load or define one in first to use this "
                  "function.",
                  "Error: no reconstruction is currently defined.   Load one in first to use this function.",
                  "What do you want me to graph?  Thin air?  Load a reconstruction first..."}));
    // With a tree present but nothing selected, the refusal is a different one, and it must come
    // before a report is written or opened.
    Load("simple.swc");
    messages.Texts.clear();
    window->menuAnalyseSelectedSegmentsClick();
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{
                  "Error: no segments are selected, so statistical analysis cannot be performed."}));
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(FileExists(dir.File("SelectedSegsOutput.txt")));
}

TEST_F(AnalysisMenu, TheTwoReportsAreWrittenAndOpened)
{
    Load("Neuron.swc");
    window->menuAnalyseCurrentClick();
    const std::string report = dir.File("SelectedSegsOutput.txt");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "file://" + report);
    std::string whole = testsupport::ReadFile(report);
    for (const char *section : {"\r\nNeuron Data\r\n", "\r\nBifurcation Data\r\n", "\r\nSegment Data\r\n",
                                "\r\nCable Data\r\n", "Maximum   Seg Length: \t"})
        EXPECT_NE(whole.find(section), std::string::npos) << section;

    // The selected segments replace the report with one over fewer segments.
    TreeHandler *tree = window->Tree();
    // This report goes to the same path as the first, which is why the first text was read into a
    // string beforehand.
    tree->SelectSameType(tree->Node(1));
    window->menuAnalyseSelectedSegmentsClick();
    std::string selected = testsupport::ReadFile(report);
    EXPECT_NE(selected, whole);
    EXPECT_EQ(opened.size(), 2u);

    chosen.push_back(testsupport::TestDataDir() + "/swc/Neuron.swc");
    window->menuAnalyseSingleNeuronClick();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], "file://" + dir.File("SingleNeuronOutput.txt"));
    EXPECT_NE(testsupport::ReadFile(dir.File("SingleNeuronOutput.txt")).find("\r\nSegment Data\r\n"),
              std::string::npos);
    // Cancelled: nothing more.
    window->menuAnalyseSingleNeuronClick();
    EXPECT_EQ(opened.size(), 3u);

    // A refused file: one box with the reader's reason, and the previous report stays as it was.
    const std::string previous = testsupport::ReadFile(dir.File("SingleNeuronOutput.txt"));
    for (const char *bad : {"bad.swc", "bad.xml"}) {
        // The line names node 7 as its parent, but the file holds only node 1. Under the .xml name
        // the same text is not XML either, so both readers get something to refuse.
        testsupport::WriteFile(dir.File(bad), "1 1 0 0 0 1 7\n");
        chosen.push_back(dir.File(bad));
        // Cleared on each pass so that the count of one below covers this refusal alone.
        messages.Texts.clear();
        window->menuAnalyseSingleNeuronClick();
        ASSERT_EQ(messages.Texts.size(), 1u) << bad;
        EXPECT_NE(messages.Texts[0].find(dir.File(bad)), std::string::npos) << messages.Texts[0];
        EXPECT_EQ(opened.size(), 3u) << bad;
        EXPECT_EQ(testsupport::ReadFile(dir.File("SingleNeuronOutput.txt")), previous) << bad;
    }
}

TEST_F(AnalysisMenu, QuickGraphsFromFilesAndFromTheTree)
{
    chosen.push_back(testsupport::TestDataDir() + "/swc/Neuron.swc");
    window->PlotMenuClick(PlotItem(window->menuScatter, "menuSeg_Length_VS_Seg_Area"));
    // Only the first message is checked: the prompt that comes before the file choice.
    EXPECT_EQ(messages.Texts.front(),
              "Please select the morphologies that you wish to graph.  This may be either a "
              "single or multiple files.");
    ASSERT_EQ(graphs.drawn.size(), 1u);
    const auto &scatter = graphs.drawn[0];
    EXPECT_EQ(scatter.type + "|" + scatter.x + "|" + scatter.y, "Scatter|Seg Length|Seg Area");
    ASSERT_EQ(scatter.channels.size(), 1u);
    const ChannelData &c = scatter.channels[0];
    EXPECT_EQ(c.Name, "Neurons");
    EXPECT_EQ(c.PointShape, "Cross");
    EXPECT_EQ(c.Colour, 255);
    EXPECT_EQ(c.PlotStyle, "Scatter");
    // A lower bound is enough to show that the points come from the real neuron, without tying the
    // test to an exact segment count.
    EXPECT_GT(c.Points.size(), 100u);

    chosen.push_back(testsupport::TestDataDir() + "/swc/Neuron.swc");
    window->PlotMenuClick(PlotItem(window->menuHist, "menuSeg_Length"));
    ASSERT_EQ(graphs.drawn.size(), 2u);
    EXPECT_EQ(graphs.drawn[1].type + "|" + graphs.drawn[1].y, "Histogram|Frequency");
    EXPECT_EQ(graphs.drawn[1].channels[0].PlotStyle, "Bar");
    EXPECT_FALSE(graphs.drawn[1].channels[0].Points.empty());

    // Cancelled file choice: no graph.
    window->PlotMenuClick(PlotItem(window->menuLine, "menuSeg_Length_VS_Seg_Area"));
    // No file was queued before this click, which stands for Cancel, so the count stays at the two
    // graphs already drawn.
    EXPECT_EQ(graphs.drawn.size(), 2u);

    Load("simple.swc");
    // This command graphs the tree in the window and needs no file queued, unlike the plot menu
    // items above.
    window->EuclideanDistancevsBranchOrder1Click();
    ASSERT_EQ(graphs.drawn.size(), 3u);
    EXPECT_EQ(graphs.drawn[2].x + " vs " + graphs.drawn[2].y, "Cable Euclidian Distance vs Branch Order");
    EXPECT_EQ(graphs.drawn[2].channels[0].Colour, 0);
    EXPECT_FALSE(graphs.drawn[2].channels[0].Points.empty());
}
