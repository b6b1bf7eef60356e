/*
 * Turns the settings of one graph into plotted points for each channel and hands them to the
 * registered display. The setters record a value together with a flag, and CreateGraph goes on
 * only when the flags it needs are set. CalculateData then loads each channel's neurons, builds
 * the axis keys and takes the scatter or the histogram path; line and bar graphs are scatter
 * points binned afterwards. Queries and neurons are copied before they are measured, so the
 * channels' own stay unchanged.
 */
#include "analysis/Grapher.h"

#include "platform/Exceptions.h"
#include "platform/Messages.h"

#include <cmath>

namespace
{
// Not owned. While it is null, CreateGraph still computes the points but shows nothing.
GraphDisplay *display = nullptr;

bool Dropped(float v)
{
    // Zero is also what NeuronValue gives for a key it does not find, so such a neuron yields no
    // point.
    return v == -1 || v == 0 || std::isnan(v) || IsNoValue(v);
}
} // namespace

void SetGraphDisplay(GraphDisplay *Display)
{
    display = Display;
}

GraphDisplay *GetGraphDisplay()
{
    return display;
}

Grapher::Grapher(OptionData *Options)
{
    Reset(Options);
}

// Puts the settings back to their defaults and clears the flags, so the setters have to be called
// again before CreateGraph draws. Channels, CurrentChannel and IgnoreLimit keep their values.
void Grapher::Reset(OptionData *Options)
{
    // Copied from whole strings: g++ 12 misreads assignments of short literals here (-Wrestrict).
    static const AnsiString scatter = "Scatter", avg = "avg", none = "0", points = "points";
    GraphType = scatter;
    IntervalType = avg;
    XAxis = none;
    YAxis = none;
    XParam = points;
    YParam = points;
    IntervalSize = 0;
    IntervalSet = XParamSet = YParamSet = GraphTypeSet = XAxisSet = YAxisSet = IgnoreValues = false;
    AnalysisOptions = Options;
    OptionsSet = true;
}

// The comparison is case-sensitive. A refused type leaves GraphType as it was but clears the flag,
// so CreateGraph stops and GetGraphType answers "0".
bool Grapher::SetGraphType(const AnsiString &Type)
{
    if (Type == "Line" || Type == "Bar" || Type == "Scatter" || Type == "Histogram") {
        GraphType = Type;
        GraphTypeSet = true;
        return true;
    }
    GraphTypeSet = false;
    return false;
}

namespace
{
bool ValidParam(const AnsiString &Param)
{
    // "points" asks for one value per segment row; the other three ask for one statistic per
    // neuron.
    return Param == "Avg" || Param == "Min" || Param == "Max" || Param == "points";
}
} // namespace

bool Grapher::SetXParam(const AnsiString &Param)
{
    XParamSet = ValidParam(Param);
    if (XParamSet)
        XParam = Param;
    return XParamSet;
}

bool Grapher::SetYParam(const AnsiString &Param)
{
    YParamSet = ValidParam(Param);
    if (YParamSet)
        YParam = Param;
    return YParamSet;
}

void Grapher::SetXAxis(const AnsiString &Axis)
{
    XAxis = Axis;
    XAxisSet = true;
}

void Grapher::SetYAxis(const AnsiString &Axis)
{
    YAxis = Axis;
    YAxisSet = true;
}

AnsiString Grapher::GetGraphType() const
{
    return GraphTypeSet ? GraphType : AnsiString("0");
}

AnsiString Grapher::GetAxis(const AnsiString &Letter) const
{
    if (Letter == "x" || Letter == "X")
        return XAxis;
    if (Letter == "y" || Letter == "Y")
        return YAxis;
    return "0";
}

void Grapher::CreateGraph()
{
    // A scatter graph plots the raw points, so it is the one type that needs no interval.
    bool needsInterval = GraphType != "Scatter";
    if (!OptionsSet) {
        ShowMessage("Internal Error: Options not passed to Grapher Class");
        if (!IntervalSet && needsInterval)
            ShowMessage("Please enter an interval size");
        return;
    }
    if (!IntervalSet && needsInterval) {
        ShowMessage("Please enter an interval size");
        return;
    }
    // These settings are checked without a message: the call simply ends.
    if (!XParamSet || !YParamSet || !GraphTypeSet || !XAxisSet || !YAxisSet)
        return;
    // A zero, negative or non-numeric interval would give no bins or endless ones.
    if (needsInterval && !(IntervalSize > 0 && std::isfinite(IntervalSize))) {
        ShowMessage(BinMessage(BinResult::BadInterval));
        return;
    }
    if (display)
        display->ClearChannels();
    CalculateData();
    if (!display)
        return;
    // The display is lent this copy for the length of PlotChannels. It is emptied before
    // ShowGraph, so a display must not keep the pointer.
    std::vector<ChannelData> copies = Channels;
    display->PlotChannels(GraphType, XAxis, YAxis, copies.data(), static_cast<int>(copies.size()));
    copies.clear();
    display->ShowGraph();
}

bool Grapher::NeuronLevel(const AnsiString &Axis) const
{
    if (!AnalysisOptions)
        return false;
    auto it = AnalysisOptions->PropertyTable.find(Axis);
    return it != AnalysisOptions->PropertyTable.end() && it->second.origin == "neuron";
}

AnsiString Grapher::AxisKey(const AnsiString &Axis, const AnsiString &Param) const
{
    if (NeuronLevel(Axis) || Param == "points")
        return Axis;
    return Param + " " + Axis;
}

void Grapher::CalculateData()
{
    for (ChannelData &channel : Channels) {
        channel.Points.clear();
        std::vector<NeuronData> neurons;
        if (channel.UseFiles) {
            for (const AnsiString &file : channel.Files) {
                NeuronData neuron;
                // A file that cannot be loaded is left out, and the channel is drawn from the
                // rest.
                if (LoadNeuronFile(file, AnalysisOptions, neuron))
                    neurons.push_back(neuron);
            }
        } else {
            neurons.push_back(channel.Neuron);
        }
        AnsiString xKey = AxisKey(XAxis, XParam);
        AnsiString yKey = AxisKey(YAxis, YParam);
        if (GraphType != "Histogram") {
            std::vector<point> raw = CalculateScatter(neurons, channel.ChannelQuery, xKey, yKey);
            if (GraphType == "Bar" || GraphType == "Line")
                channel.Points = BinLine(raw);
            else if (GraphType == "Scatter")
                channel.Points = std::move(raw);
        } else {
            // A histogram has no second measure, so the y key is not used.
            channel.Points = CalculateHistogram(neurons, channel.ChannelQuery, xKey);
        }
    }
}

float Grapher::NeuronValue(const NeuronData &Neuron, const Query &ChannelQuery, const AnsiString &Key)
{
    // Summarising works on copies, so the caller's query and neuron are not altered by it.
    Query query = ChannelQuery;
    NeuronData copy = Neuron;
    query.SummariseNeuron(copy, true);
    auto it = copy.neuronProps.find(Key);
    return it != copy.neuronProps.end() ? it->second : 0.0f;
}

std::vector<float> Grapher::RowValues(const NeuronData &Neuron, const Query &ChannelQuery,
                                      const AnsiString &Key)
{
    Query query = ChannelQuery;
    // CalculateScatter may have put all the channel's neurons into this query for its statistics.
    // Without the clearing, their rows would be returned along with this neuron's.
    query.ClearData();
    query.AddNeuronData(Neuron);
    return query.SegmentValues(Key);
}

std::vector<point> Grapher::CalculateScatter(const std::vector<NeuronData> &Neurons,
                                             const Query &ChannelQuery, const AnsiString &XKey,
                                             const AnsiString &YKey)
{
    Query query = ChannelQuery;
    bool filterX = false;
    double mean = 0, sd = 0, limit = 0;
    bool keyInTable = AnalysisOptions && AnalysisOptions->PropertyTable.count(XKey);
    if (IgnoreValues) {
        try {
            // The limit is a number of standard deviations around the mean of x. A text that is no
            // number switches the filter off without a message.
            limit = StrToFloat(IgnoreLimit);
            filterX = true;
        } catch (const platform::Exception &) {
            filterX = false;
        }
        if (filterX && keyInTable) {
            for (const NeuronData &n : Neurons)
                query.AddNeuronData(n);
            query.Filter();
            mean = query.Statistic(XKey, "avg");
            sd = query.Statistic(XKey, "StdDev");
        }
    }
    bool xPoints = XParam == "points", yPoints = YParam == "points";
    std::vector<point> raw;
    for (const NeuronData &neuron : Neurons) {
        float xNeuron = 0, yNeuron = 0;
        if (!xPoints)
            xNeuron = NeuronValue(neuron, query, XKey);
        if (!yPoints)
            yNeuron = NeuronValue(neuron, query, YKey);
        std::vector<float> xRows, yRows;
        if (xPoints)
            xRows = RowValues(neuron, query, XKey);
        if (yPoints)
            yRows = RowValues(neuron, query, YKey);
        // Two statistics give one point per neuron. If one axis is per row, the other axis'
        // statistic is repeated on each row: 200 rows of x against an average y give up to 200
        // points at the same y.
        std::size_t rows = 1;
        if (xPoints)
            rows = xRows.size();
        else if (yPoints)
            rows = yRows.size();
        // Rows are paired by index, so lists of different length cannot be matched. The neuron is
        // skipped and the others are still plotted.
        if (xPoints && yPoints && xRows.size() != yRows.size()) {
            ShowMessage("Internal Array: Seg Array Lengths do not match - XArray: " +
                        IntToStr(static_cast<long long>(xRows.size())) + " elements, YArray: " +
                        IntToStr(static_cast<long long>(yRows.size())) + " elements.");
            continue;
        }
        for (std::size_t i = 0; i < rows; ++i) {
            float x = xPoints ? xRows[i] : xNeuron;
            float y = yPoints ? yRows[i] : yNeuron;
            if (Dropped(x) || Dropped(y))
                continue;
            raw.push_back({x, y});
        }
    }
    if (filterX) {
        if (!keyInTable) {
            // A per-neuron statistic names no property of the table: bound it by the mean and
            // deviation of the plotted values themselves.
            double sum = 0, squares = 0;
            for (const point &p : raw)
                sum += p.x;
            mean = raw.empty() ? 0 : sum / static_cast<double>(raw.size());
            for (const point &p : raw)
                squares += (p.x - mean) * (p.x - mean);
            // The squares are divided by the number of points, not by one less. For x values 2, 4
            // and 6 the mean is 4 and the deviation about 1.63, so a limit of 1 keeps only the 4.
            sd = raw.empty() ? 0 : std::sqrt(squares / static_cast<double>(raw.size()));
        }
        // Both bounds are inclusive: mean 10, deviation 2 and limit 1.5 keep x from 7 to 13.
        float low = static_cast<float>(mean - limit * sd), high = static_cast<float>(mean + limit * sd);
        std::vector<point> kept;
        for (const point &p : raw)
            if (low <= p.x && p.x <= high)
                kept.push_back(p);
        raw.swap(kept);
    }
    return raw;
}

std::vector<point> Grapher::CalculateHistogram(const std::vector<NeuronData> &Neurons,
                                               const Query &ChannelQuery, const AnsiString &XKey)
{
    Query query = ChannelQuery;
    std::vector<float> values;
    for (const NeuronData &neuron : Neurons) {
        if (XParam != "points") {
            // Each neuron adds one value here, so the histogram counts neurons rather than
            // segments.
            values.push_back(NeuronValue(neuron, query, XKey));
        } else {
            // For "points" AxisKey returns the bare axis name, so XAxis is the same key as the
            // XKey that CalculateData passes.
            std::vector<float> rows = RowValues(neuron, query, XAxis);
            values.insert(values.end(), rows.begin(), rows.end());
        }
    }
    std::vector<point> out;
    BinResult result = HistogramCounts(values, IntervalSize, out);
    // The message comes once for each channel refused, and that channel is left without points.
    if (result != BinResult::Ok)
        ShowMessage(BinMessage(result));
    return out;
}

std::vector<point> Grapher::BinLine(const std::vector<point> &Raw)
{
    std::vector<point> out;
    // Any IntervalType other than "avg" gives sums.
    BinResult result = BinPoints(Raw, IntervalSize, IntervalType == "avg", out);
    if (result != BinResult::Ok)
        ShowMessage(BinMessage(result));
    return out;
}
