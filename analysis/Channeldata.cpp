#include "analysis/Channeldata.h"

namespace
{
// The options of a channel's query until its owner gives it the real ones: an empty table, so the
// query has nothing to measure and asks for nothing.
OptionData *NoOptions()
{
    static OptionData empty;
    return &empty;
}
} // namespace

ChannelData::ChannelData() : ChannelQuery(NoOptions()) {}

int ChannelData::ShapeIndex() const
{
    static const char *shapes[] = {"CIRCLE", "SQUARE", "DIAMOND", "PLUS", "CROSS", "STAR"};
    AnsiString upper = UpperCase(PointShape);
    for (int i = 0; i < 6; ++i)
        if (upper == shapes[i])
            return i;
    return -1;
}

bool EndsWithFirst(const AnsiString &FileName, const AnsiString &Extension)
{
    std::size_t p = FileName.find(Extension);
    return p != AnsiString::npos && p + Extension.size() == FileName.size();
}

bool LoadNeuronFile(const AnsiString &FileName, OptionData *Options, NeuronData &Out)
{
    if (!EndsWithFirst(FileName, ".swc") && !EndsWithFirst(FileName, ".xml"))
        return false;
    // The query's reader handles both kinds; it is used for its reading only.
    Query loader(Options);
    if (loader.AddFile(FileName) < 0 || loader.DataSources().empty())
        return false;
    Out = loader.DataSources().back();
    return true;
}
