#pragma once
// The options dialog: edits a working copy of the analysis options; "Save Options" writes the
// options file, "Exit" throws the changes away.
#include "analysis/Optiondata.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

class TfrmOptions : public QDialog
{
public:
    explicit TfrmOptions(QWidget *parent = nullptr);
    ~TfrmOptions() override;

    // The options the working copy starts from at each showing, before the options file is read
    // (and what it stays when the file cannot be read). Not owned.
    void SetSeedOptions(const OptionData *Options) { seed = Options; }

    void ShowOptions();
    void ReadControls();
    void ShowTypes();

    void FormShow();
    void cmdSaveClick();
    void cmdExitClick();
    void cmdSetDefaultsClick();
    void cmdAddTypeClick();
    void cmdRemoveTypeClick();
    void cmdSaveIntervalClick();
    void cmdDefaultIntervalsClick();
    void cboIntervalPropsChange();

    OptionData BackupOptions;
    std::unique_ptr<OptionData> WorkingOptions;

    QTabWidget *pageOptions;
    QRadioButton *rdoBOseg, *rdoBOcable, *rdoPKVrall, *rdoPKVavg, *rdoPKV15, *rdoPKV2;
    QCheckBox *chkLimitCabCab, *chkLimitCabSegs, *chkLimitCabForks, *chkLimitForkFork, *chkLimitForkParent,
        *chkLimitForkChildren;
    QComboBox *cboIntervalProps;
    QLineEdit *txtIntSize;
    QPushButton *cmdSaveInterval, *cmdDefaultIntervals;
    QLineEdit *txtTypeName, *txtTypeNum;
    QCheckBox *chkIsSoma;
    QPushButton *cmdAddType;
    QListWidget *lstTypeRefs;
    QPushButton *cmdRemoveType;
    QCheckBox *chkXMLCellBody, *chkXMLnProps, *chkXMLsProps, *chkXMLcProps, *chkXMLfProps, *chkXMLcables;
    QCheckBox *chkReverseZoom, *chkZoomToCursor;
    QPushButton *cmdSetDefaults, *cmdSave, *cmdExit;

protected:
    void showEvent(QShowEvent *event) override;

private:
    const OptionData *seed = nullptr;
};
extern TfrmOptions *frmOptions;
