#pragma once
// One channel of a graph: its reconstructions (files or one neuron in memory), its query, and
// how it is drawn.
#include "analysis/Binning.h"
#include "analysis/Neurondata.h"
#include "analysis/Query.h"
#include "platform/Strings.h"

#include <vector>

class ChannelData
{
public:
    ChannelData();

    // The scope's point shape for PointShape (any case): 0 circle, 1 square, 2 diamond, 3 plus,
    // 4 cross, 5 star; -1 for any other name (the scope's shape then stays as it is).
    int ShapeIndex() const;

    AnsiString Name;
    AnsiString PointShape;
    int Colour = 0; // 0x00BBGGRR
    AnsiString PlotStyle;
    bool UseFiles = true;
    std::vector<AnsiString> Files;
    NeuronData Neuron;
    std::vector<point> Points;
    Query ChannelQuery;
};

// Reads one reconstruction file (".swc" or ".xml" ending the name, case as given) into Out;
// false, and Out untouched, for any other name or a file that gives no neuron.
bool LoadNeuronFile(const AnsiString &FileName, OptionData *Options, NeuronData &Out);
// Whether the first occurrence of Extension in FileName is at its end.
bool EndsWithFirst(const AnsiString &FileName, const AnsiString &Extension);
