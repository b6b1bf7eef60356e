/*
 * Draws a set of graph channels into one scope and shows the result as a modal dialog. The window
 * registers itself as the graph display when built and withdraws when destroyed. PlotChannels
 * rebuilds titles, channels and points from the caller's array, which it reads only during the
 * call; ShowGraph then blocks until the dialog is closed.
 */
#include "analysis/ui/Graph.h"

#include <QFont>
#include <QVBoxLayout>

TfrmGraph *frmGraph = nullptr;

TfrmGraph::TfrmGraph(QWidget *parent) : QDialog(parent), GraphScope(new TSLScope(this))
{
    setObjectName("frmGraph");
    setWindowTitle("Morphology Analysis Graph A vs B");
    GraphScope->setObjectName("GraphScope");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(GraphScope);
    GraphScope->SetTitleFont(QFont("Arial", 21, QFont::Bold));
    GraphScope->SetLabelFont(QFont("Arial", 13, QFont::Bold));
    GraphScope->SetYAutoScale(true);
    resize(800, 600);
    SetGraphDisplay(this);
}

TfrmGraph::~TfrmGraph()
{
    // Withdraws only its own registration, so a display set later by someone else stays in place.
    if (GetGraphDisplay() == this)
        SetGraphDisplay(nullptr);
}

void TfrmGraph::ClearChannels()
{
    GraphScope->ClearChannels();
}

void TfrmGraph::ApplyStyle(const ChannelData &Channel, TSLScopeChannel &ScopeChannel)
{
    int shape = Channel.ShapeIndex();
    // A negative index means no usable shape, and the channel then keeps the point shape it
    // already has.
    if (shape >= 0)
        ScopeChannel.SetPointShape(static_cast<TSLPointShape>(shape));
    ScopeChannel.SetColor(Channel.Colour);
}

void TfrmGraph::PlotChannels(const AnsiString &GraphType, const AnsiString &XMeasure,
                             const AnsiString &YMeasure, const ChannelData *Channels, int Count)
{
    ChannelCount = Count;
    GraphScope->ClearChannels();
    // Tops up from whatever count the clear leaves, so that Channel(i) exists for every i below
    // Count.
    while (GraphScope->ChannelCount() < Count)
        GraphScope->AddChannel();
    GraphScope->SetXLabel(XMeasure);
    if (GraphType != "Histogram") {
        GraphScope->SetTitle(XMeasure + " vs " + YMeasure);
        GraphScope->SetYLabel(YMeasure);
    } else {
        GraphScope->SetTitle(XMeasure + " Histogram");
        GraphScope->SetYLabel("Frequency");
    }
    for (int i = 0; i < Count; ++i) {
        const ChannelData &c = Channels[i];
        TSLScopeChannel &s = GraphScope->Channel(i);
        s.SetPointsVisible(true);
        // Shape and colour are applied to scatter channels only.
        if (c.PlotStyle == "Scatter") {
            s.SetChannelMode(cmPoint);
            ApplyStyle(c, s);
        } else if (c.PlotStyle == "Line") {
            s.SetChannelMode(cmLine);
        } else if (c.PlotStyle == "Bar") {
            s.SetChannelMode(cmBar);
            s.SetWidth(10);
        }
        for (const point &p : c.Points)
            s.AddXYPoint(p.x, p.y);
    }
    GraphScope->SetXAutoScale(true);
    GraphScope->SetYAutoScale(true);
    GraphScope->RefreshView();
}

void TfrmGraph::ShowGraph()
{
    exec();
}
