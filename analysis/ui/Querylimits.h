#pragma once
// The limitation and segment-type controls that the query set-up window and the graph-query
// window share, with their handlers; each window works on its own query.
#include "analysis/Optiondata.h"
#include "analysis/Query.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TQueryLimitsForm : public QDialog
{
public:
    explicit TQueryLimitsForm(QWidget *parent = nullptr);

    void cmdAddLimitClick();
    void cmdRemoveLimitClick();
    void cmdIncludeMorphClick();
    void cmdIncludeAllMorphClick();
    void cmdRemoveMorphClick();

    // Fills the type choice from the options' type table and the property choice from the
    // options' property table.
    void FillChoices(QComboBox *Properties);

    QLabel *Label2, *Label3, *Label4;
    QComboBox *cboAndOr, *cboLimitOnProp, *cboLimitOper;
    QLineEdit *txtLimitVal;
    QPushButton *cmdAddLimit, *cmdRemoveLimit;
    QListWidget *lstLimits;
    QComboBox *cboMorphTypes;
    QPushButton *cmdIncludeMorph, *cmdIncludeAllMorph, *cmdRemoveMorph;
    QListWidget *lstIncludedMorphs;

    Query *query = nullptr;
    OptionData *options = nullptr;
    bool ready = false;

protected:
    // The limitation controls laid out in one widget.
    QWidget *LimitsPage();
    // Shows the three messages of a window opened before it was given options and a query;
    // answers whether it is ready.
    bool CheckReady();
    static QString TypeText(const morphType &Type);
    void showEvent(QShowEvent *event) override;
    virtual void FormShow() = 0;

private:
    QWidget *page = nullptr;
};

// Opens a written file with the desktop's handler as a file URL; says so when nothing can.
void OpenDocument(const AnsiString &FileName);
