#pragma once
// The graph window: draws the channels of a graph in its scope and shows itself modally.
#include "analysis/Grapher.h"
#include "analysis/ui/Slscope.h"

#include <QDialog>

class TfrmGraph : public QDialog, public GraphDisplay
{
public:
    explicit TfrmGraph(QWidget *parent = nullptr);
    ~TfrmGraph() override;

    void ClearChannels() override;
    void PlotChannels(const AnsiString &GraphType, const AnsiString &XMeasure, const AnsiString &YMeasure,
                      const ChannelData *Channels, int Count) override;
    void ShowGraph() override;
    static void ApplyStyle(const ChannelData &Channel, TSLScopeChannel &ScopeChannel);

    TSLScope *GraphScope;
    int ChannelCount = 0;
};
extern TfrmGraph *frmGraph;
