#pragma once
// The graph creator: graph type, axes and their statistics, the interval, the ignore-values
// filter and up to six channels, each with its files, name, point shape, colour and query.
#include "analysis/Grapher.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class TfrmCustomGraph : public QDialog
{
public:
    explicit TfrmCustomGraph(QWidget *parent = nullptr);

    void SetOptions(OptionData *Options);
    bool ShapeUnused(const AnsiString &Shape) const;
    bool ColourUnused(int Colour) const;
    // Shows the current channel (the index into the grapher's channels; -1 for none).
    void ShowChannel(int Channel);
    void EnableChannelControls(bool On);

    void FormShow();
    void cboGraphTypeChange();
    void cboXAxisChange();
    void cboYAxisChange();
    void grpXParamsClick(int Item);
    void grpYParamsClick(int Item);
    void grpIntervalTypeClick(int Item);
    void cboChannelChange();
    void cmdAddChannelClick();
    void cmdRemoveChannelClick();
    void txtChannelNameChange();
    void cboPointShapeChange();
    void cmdColourClick();
    void cmdAddDataSourceClick();
    void cmdRemoveDataSourceClick();
    void cmdSetupQueryClick();
    void cmdCreateGraphClick();
    void cmdCancelClick() { close(); }

    Grapher Graph;
    OptionData *Options = nullptr;
    bool OptionsGiven = false;
    // Asks for a colour (0x00BBGGRR) starting from the given one; false when cancelled.
    std::function<bool(int &)> ColourPrompt;

    QComboBox *cboGraphType;
    QLineEdit *txtIntervalSize;
    QGroupBox *grpIntervalType, *grpXParams, *grpYParams;
    QButtonGroup *IntervalTypeButtons, *XParamButtons, *YParamButtons;
    QComboBox *cboXAxis, *cboYAxis;
    QCheckBox *chkIgnoreVals;
    QLineEdit *txtIgnoreStdDev;
    QComboBox *cboChannel;
    QPushButton *cmdAddChannel, *cmdRemoveChannel;
    QGroupBox *grpChannelName;
    QLabel *lblDataSources, *lblChannelName, *lblPointShape, *lblChannelColour;
    QListWidget *lstDataSources;
    QPushButton *cmdAddDataSource, *cmdRemoveDataSource;
    QLineEdit *txtChannelName;
    QComboBox *cboPointShape;
    QFrame *pnlColour;
    QPushButton *cmdColour, *cmdSetupQuery, *cmdCreateGraph, *cmdCancel;

protected:
    void showEvent(QShowEvent *event) override;

private:
    ChannelData *Current();
    void RefillChannelBox();
    void SetPanelColour(int Colour);
    bool refreshing = false;
};
extern TfrmCustomGraph *frmCustomGraph;
