#pragma once
// The graph-query window: edits the limitations and included segment types of one graph
// channel's query; "Cancel" restores the query as it was when the window was shown.
#include "analysis/ui/Querylimits.h"

#include <optional>

class TfrmGraphQuery : public TQueryLimitsForm
{
public:
    explicit TfrmGraphQuery(QWidget *parent = nullptr);

    // Attaches the options to the query (which resets the wanted outputs) and hands both to the
    // window for its next showing.
    void SetQuery(Query *ChannelQuery, OptionData *Options);

    void cmdReturnQueryClick();
    void cmdCancelClick();

    QPushButton *cmdReturnQuery, *cmdCancel;
    // The query as it was at the latest showing.
    std::optional<Query> Snapshot;

protected:
    void FormShow() override;
};
extern TfrmGraphQuery *frmGraphQuery;
