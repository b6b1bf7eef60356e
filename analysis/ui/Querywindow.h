#pragma once
// The query set-up window: data sources, limitations, included segment types, requested outputs
// and the results file of a query, and "Run Query".
#include "analysis/ui/Querylimits.h"

#include <memory>

class QCheckBox;
class QTabWidget;

class TfrmSetupQuery : public TQueryLimitsForm
{
public:
    explicit TfrmSetupQuery(QWidget *parent = nullptr);

    // A new query for the next showing (the window keeps it until the next one) and the options.
    void SetQuery(std::unique_ptr<Query> NewQuery, OptionData *Options);

    void cmdAddFileClick();
    void cmdRemoveFileClick();
    void cboPossOutputsChange();
    void cmdAddOutputClick();
    void AddOutputEntry(const AnsiString &Property, bool Min, bool Max, bool Avg, bool StdDev);
    void AddOutputsOfOrigin(const AnsiString &Origin);
    void cmdAddAllOuputsClick();
    void cmdAddNeuronOutputsClick() { AddOutputsOfOrigin("neuron"); }
    void cmdAddCableOutputsClick() { AddOutputsOfOrigin("cable"); }
    void cmdAllSegOutputsClick() { AddOutputsOfOrigin("seg"); }
    void cmdAddForkOutputsClick() { AddOutputsOfOrigin("fork"); }
    void cmdRemoveOutputClick();
    void cmdReturnQueryClick();
    void cmdBrowseForOutputFileClick();
    void cmdCancelClick() { close(); }

    QTabWidget *pageQuery;
    QListWidget *lstFiles;
    QPushButton *cmdAddFile, *cmdRemoveFile;
    QLabel *Label1;
    QComboBox *cboPossOutputs;
    QCheckBox *chkMax, *chkMin, *chkAvg, *chkStdDev;
    QPushButton *cmdAddOutput, *cmdAddAllOuputs, *cmdAddNeuronOutputs, *cmdAddCableOutputs, *cmdAllSegOutputs,
        *cmdAddForkOutputs;
    QListWidget *lstOutputs;
    QPushButton *cmdRemoveOutput;
    QLabel *Label5;
    QLineEdit *txtOutputFileName;
    QPushButton *cmdBrowseForOutputFile;
    QCheckBox *chkOpenFile;
    QPushButton *cmdReturnQuery, *cmdCancel;

protected:
    void FormShow() override;

private:
    std::unique_ptr<Query> ownedQuery;
};
extern TfrmSetupQuery *frmSetupQuery;
