#pragma once
// The graph engine: the settings of one graph and its channels, the channels' points (scatter,
// interval-binned line and bar graphs, histograms), and the hand-over to the graph window.
#include "analysis/Channeldata.h"
#include "analysis/Optiondata.h"
#include "platform/Strings.h"

#include <vector>

// The window that draws a graph; the graph window registers itself as the display.
class GraphDisplay
{
public:
    virtual ~GraphDisplay() = default;
    virtual void ClearChannels() = 0;
    virtual void PlotChannels(const AnsiString &GraphType, const AnsiString &XMeasure,
                              const AnsiString &YMeasure, const ChannelData *Channels, int Count) = 0;
    // Shows the drawn graph modally.
    virtual void ShowGraph() = 0;
};
void SetGraphDisplay(GraphDisplay *Display);
GraphDisplay *GetGraphDisplay();

class Grapher
{
public:
    Grapher() = default;
    explicit Grapher(OptionData *Options);

    void Reset(OptionData *Options);
    bool SetGraphType(const AnsiString &Type);
    bool SetXParam(const AnsiString &Param);
    bool SetYParam(const AnsiString &Param);
    void SetXAxis(const AnsiString &Axis);
    void SetYAxis(const AnsiString &Axis);
    AnsiString GetGraphType() const;
    AnsiString GetAxis(const AnsiString &Letter) const;

    // Checks the settings, computes every channel's points and shows the graph window.
    void CreateGraph();
    void CalculateData();

    // The key under which an axis' value is found: the measure itself for a neuron-level property
    // or per-object values, else the statistic and the measure ("Avg Seg Length").
    AnsiString AxisKey(const AnsiString &Axis, const AnsiString &Param) const;
    std::vector<point> CalculateScatter(const std::vector<NeuronData> &Neurons, const Query &ChannelQuery,
                                        const AnsiString &XKey, const AnsiString &YKey);
    std::vector<point> CalculateHistogram(const std::vector<NeuronData> &Neurons, const Query &ChannelQuery,
                                          const AnsiString &XKey);
    // Interval bins of raw points (line and bar graphs are binned alike).
    std::vector<point> BinLine(const std::vector<point> &Raw);
    std::vector<point> BinBar(const std::vector<point> &Raw) { return BinLine(Raw); }

    std::vector<ChannelData> Channels;
    AnsiString IntervalType = "avg";
    // Index into Channels of the channel the graph creator edits; -1 while there is none.
    int CurrentChannel = -1;
    float IntervalSize = 0;
    AnsiString XParam = "points", YParam = "points";
    AnsiString GraphType = "Scatter";
    AnsiString XAxis = "0", YAxis = "0";
    AnsiString IgnoreLimit;
    bool IntervalSet = false, XParamSet = false, YParamSet = false, GraphTypeSet = false;
    bool XAxisSet = false, YAxisSet = false, OptionsSet = false, IgnoreValues = false;
    OptionData *AnalysisOptions = nullptr;

private:
    // The per-neuron value of an axis (a summary of the neuron under the key) and its per-row
    // values (one per segment row).
    float NeuronValue(const NeuronData &Neuron, const Query &ChannelQuery, const AnsiString &Key);
    std::vector<float> RowValues(const NeuronData &Neuron, const Query &ChannelQuery, const AnsiString &Key);
    bool NeuronLevel(const AnsiString &Axis) const;
};
