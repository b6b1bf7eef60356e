/*
 * Shows and edits the program's options on a working copy. Each showing seeds that copy from the
 * caller's options, loads the options file over it, keeps a backup and fills the controls. Check
 * boxes and radio buttons reach the copy only when Save reads them, whereas the type and interval
 * buttons change it at once. Save then writes the file, and Exit puts the backup back.
 */
#include "analysis/ui/Options.h"

#include "platform/Exceptions.h"
#include "platform/Messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

TfrmOptions *frmOptions = nullptr;

namespace
{
// Hands the same pointer back, so a widget can be created, named and stored in one expression.
template <typename W> W *Named(W *w, const char *name)
{
    w->setObjectName(name);
    return w;
}

QLabel *WrappedLabel(const char *text)
{
    auto *l = new QLabel(text);
    l->setWordWrap(true);
    return l;
}

// Adds a tab holding one titled group box and returns the group's layout.
template <typename Layout> Layout *GroupTab(QTabWidget *Tabs, const char *Tab, const char *Title)
{
    // The page has no parent until addTab gives it to the tab widget, which then owns it along
    // with the group and its layouts. Widgets added later through the returned layout become
    // children of the group box.
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    auto *group = new QGroupBox(Title);
    auto *layout = new Layout(group);
    outer->addWidget(group);
    Tabs->addTab(page, Tab);
    return layout;
}
} // namespace

TfrmOptions::TfrmOptions(QWidget *parent) : QDialog(parent), WorkingOptions(std::make_unique<OptionData>())
{
    setObjectName("frmOptions");
    setWindowTitle("Rurarudu Zerozezure Zovivera Options");
    auto *root = new QVBoxLayout(this);
    pageOptions = Named(new QTabWidget, "pageOptions");
    root->addWidget(pageOptions);

    // Analysis
    auto *analysis = new QWidget;
    auto *analysisLayout = new QVBoxLayout(analysis);
    // Qt makes radio buttons exclusive among siblings of one parent. Separate group boxes
    // therefore keep the branch-order choice independent of the Ralls choice; putting all six
    // buttons in one box would allow only one to be checked.
    auto *boGroup = new QGroupBox("Average Branch Order");
    auto *boLayout = new QVBoxLayout(boGroup);
    boLayout->addWidget(
        WrappedLabel("The average branch order can be computed over segments or over cables; the "
                     "cable form is the more accurate. Please select one:"));
    rdoBOseg = Named(new QRadioButton("Average over Segments"), "rdoBOseg");
    rdoBOcable = Named(new QRadioButton("Average over Cables"), "rdoBOcable");
    boLayout->addWidget(rdoBOseg);
    boLayout->addWidget(rdoBOcable);
    auto *pkGroup = new QGroupBox("Ralls Power Correction Value");
    auto *pkLayout = new QVBoxLayout(pkGroup);
    pkLayout->addWidget(
        WrappedLabel("There are various values used as average Ralls Power when calculating PC. "
                     "Please select the one you wish to use:"));
    rdoPKVrall = Named(new QRadioButton("Ralls Value of Bifurcation"), "rdoPKVrall");
    rdoPKVavg = Named(new QRadioButton("Average Ralls Value of Neuron"), "rdoPKVavg");
    rdoPKV15 = Named(new QRadioButton("Value of 1.5"), "rdoPKV15");
    rdoPKV2 = Named(new QRadioButton("Value of 2.0"), "rdoPKV2");
    for (QRadioButton *b : {rdoPKVrall, rdoPKVavg, rdoPKV15, rdoPKV2})
        pkLayout->addWidget(b);
    analysisLayout->addWidget(boGroup);
    analysisLayout->addWidget(pkGroup);
    pageOptions->addTab(analysis, "Analysis");

    // Limitations
    auto *limitLayout = GroupTab<QVBoxLayout>(pageOptions, "Limitations", "Query Limitations");
    limitLayout->addWidget(
        WrappedLabel("If a cable is found to not fit the limitation, what should then be deselected?"));
    chkLimitCabCab = Named(new QCheckBox("The Cable"), "chkLimitCabCab");
    chkLimitCabSegs = Named(new QCheckBox("The Segments of the Cable"), "chkLimitCabSegs");
    chkLimitCabForks = Named(new QCheckBox("The cables distal fork"), "chkLimitCabForks");
    // The user can't change this box, but ShowOptions still sets it and ReadControls still reads
    // it, so the stored value passes through a save unchanged.
    chkLimitCabForks->setEnabled(false);
    for (QCheckBox *c : {chkLimitCabCab, chkLimitCabSegs, chkLimitCabForks})
        limitLayout->addWidget(c);
    limitLayout->addWidget(
        WrappedLabel("If a fork is found to not fit the limitation, what should then be deselected?"));
    chkLimitForkFork = Named(new QCheckBox("The Fork"), "chkLimitForkFork");
    chkLimitForkParent = Named(new QCheckBox("The Parent Cable"), "chkLimitForkParent");
    chkLimitForkChildren = Named(new QCheckBox("The Child Cables"), "chkLimitForkChildren");
    for (QCheckBox *c : {chkLimitForkFork, chkLimitForkParent, chkLimitForkChildren})
        limitLayout->addWidget(c);

    // Quick graphs
    auto *intervalLayout = GroupTab<QVBoxLayout>(pageOptions, "Quick Graphs", "Default Interval Sizes");
    intervalLayout->addWidget(
        WrappedLabel("When quick graphs are created, each property has its own default interval size. If you "
                     "would like to "
                     "change this value then select the property and enter a new value."));
    cboIntervalProps = Named(new QComboBox, "cboIntervalProps");
    // Visible while the current index is -1, which is how ShowOptions leaves the box.
    cboIntervalProps->setPlaceholderText("Please select a property...");
    intervalLayout->addWidget(cboIntervalProps);
    intervalLayout->addWidget(new QLabel("Enter a new value for this properties interval:"));
    txtIntSize = Named(new QLineEdit, "txtIntSize");
    intervalLayout->addWidget(txtIntSize);
    cmdSaveInterval = Named(new QPushButton("Save Interval Size"), "cmdSaveInterval");
    cmdDefaultIntervals = Named(new QPushButton("Restore Default Intervals"), "cmdDefaultIntervals");
    intervalLayout->addWidget(cmdSaveInterval);
    intervalLayout->addWidget(cmdDefaultIntervals);

    // Morph types
    auto *typeLayout = GroupTab<QGridLayout>(pageOptions, "Morph Types", "Segment Type Reference Numbers");
    typeLayout->addWidget(new QLabel("Type Name:"), 0, 0);
    txtTypeName = Named(new QLineEdit, "txtTypeName");
    typeLayout->addWidget(txtTypeName, 0, 1);
    typeLayout->addWidget(new QLabel("Type Number:"), 1, 0);
    txtTypeNum = Named(new QLineEdit, "txtTypeNum");
    typeLayout->addWidget(txtTypeNum, 1, 1);
    chkIsSoma = Named(new QCheckBox("Segments of this type are part of the soma"), "chkIsSoma");
    // Row 2, column 0, one row high and two columns wide, so it runs under both the labels and the
    // edit fields.
    typeLayout->addWidget(chkIsSoma, 2, 0, 1, 2);
    cmdAddType = Named(new QPushButton("Add Type"), "cmdAddType");
    typeLayout->addWidget(cmdAddType, 3, 0, 1, 2);
    lstTypeRefs = Named(new QListWidget, "lstTypeRefs");
    typeLayout->addWidget(lstTypeRefs, 4, 0, 1, 2);
    cmdRemoveType = Named(new QPushButton("Remove Selected Type"), "cmdRemoveType");
    typeLayout->addWidget(cmdRemoveType, 5, 0, 1, 2);

    // MorphML
    auto *xmlLayout = GroupTab<QVBoxLayout>(pageOptions, "MorphML Options", "Save Options");
    chkXMLCellBody = Named(new QCheckBox("Include Cell Body"), "chkXMLCellBody");
    chkXMLnProps = Named(new QCheckBox("Include Neuron Properties"), "chkXMLnProps");
    chkXMLsProps = Named(new QCheckBox("Include Segment Properties"), "chkXMLsProps");
    chkXMLcProps = Named(new QCheckBox("Include Cable Properties"), "chkXMLcProps");
    chkXMLfProps = Named(new QCheckBox("Include Fork Properties"), "chkXMLfProps");
    chkXMLcables = Named(new QCheckBox("Include Cables"), "chkXMLcables");
    for (QCheckBox *c :
         {chkXMLCellBody, chkXMLnProps, chkXMLsProps, chkXMLcProps, chkXMLfProps, chkXMLcables})
        xmlLayout->addWidget(c);

    // GUI
    auto *gui = new QWidget;
    auto *guiLayout = new QVBoxLayout(gui);
    chkReverseZoom = Named(new QCheckBox("Reverse Mouse Zoom"), "chkReverseZoom");
    chkZoomToCursor = Named(new QCheckBox("Zoom To Cursor"), "chkZoomToCursor");
    guiLayout->addWidget(chkReverseZoom);
    guiLayout->addWidget(chkZoomToCursor);
    guiLayout->addStretch();
    pageOptions->addTab(gui, "GUI Options");
    // Tabs count from 0 in the order added: Analysis 0, Limitations 1, Quick Graphs 2, Morph Types
    // 3, MorphML Options 4, GUI Options 5. The dialog is thus built with the GUI tab in front; a
    // tab inserted earlier would shift this number.
    pageOptions->setCurrentIndex(5);

    auto *buttons = new QHBoxLayout;
    cmdSetDefaults = Named(new QPushButton("Set Defaults"), "cmdSetDefaults");
    cmdSave = Named(new QPushButton("Save Options"), "cmdSave");
    cmdExit = Named(new QPushButton("Exit"), "cmdExit");
    buttons->addWidget(cmdSetDefaults);
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdExit);
    root->addLayout(buttons);

    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSaveClick(); });
    connect(cmdExit, &QPushButton::clicked, this, [this] { cmdExitClick(); });
    connect(cmdSetDefaults, &QPushButton::clicked, this, [this] { cmdSetDefaultsClick(); });
    connect(cmdAddType, &QPushButton::clicked, this, [this] { cmdAddTypeClick(); });
    connect(cmdRemoveType, &QPushButton::clicked, this, [this] { cmdRemoveTypeClick(); });
    connect(cmdSaveInterval, &QPushButton::clicked, this, [this] { cmdSaveIntervalClick(); });
    connect(cmdDefaultIntervals, &QPushButton::clicked, this, [this] { cmdDefaultIntervalsClick(); });
    // This signal also fires when code changes the box, not just the user, which is why
    // ShowOptions blocks signals while it refills the list.
    connect(cboIntervalProps, &QComboBox::currentTextChanged, this, [this] { cboIntervalPropsChange(); });
}

// Destroying WorkingOptions needs the complete OptionData type, which is known here.
TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Reloading on those would throw away edits in progress, so only a show made by the
    // program runs FormShow.
    if (!event->spontaneous())
        FormShow();
}

void TfrmOptions::FormShow()
{
    // The working copy starts from the caller's options, so a file that cannot be read leaves
    // them as they were instead of an empty or stale copy.
    if (seed)
        *WorkingOptions = *seed;
    // Whatever the load leaves is what the dialog shows and what the caller takes when it closes.
    // A file that could not give all of it is written from it, so that the next start reads the
    // same options, its old text kept beside it; a corrupted one the load has already replaced.
    const OptionsLoadResult result = WorkingOptions->LoadOptionsFile();
    if (result != OptionsLoadResult::Complete && result != OptionsLoadResult::Corrupted)
        WorkingOptions->ResetOptionsFile("the options shown in the Options window");
    // Taken after the load, so Exit goes back to the options as loaded, not to the caller's seed.
    // It must also precede any edit, since the type and interval buttons change WorkingOptions
    // directly.
    BackupOptions = *WorkingOptions;
    ShowOptions();
}

// Copies WorkingOptions to the controls without changing it. Both FormShow and cmdSetDefaultsClick
// use it after replacing the options as a whole.
void TfrmOptions::ShowOptions()
{
    const OptionData &o = *WorkingOptions;
    (o.avgBOcable ? rdoBOcable : rdoBOseg)->setChecked(true);
    // These four tests are not exclusive, but the buttons are, so the last match wins: with
    // get_PK_from_rall set and PKval at 1.5, the 1.5 button ends up checked. ReadControls avoids
    // such a mix by storing 0 in PKval for the two Ralls choices. Comparing floats with == works
    // here because 1.5 and 2.0 are exact in binary.
    if (o.get_PK_from_rall)
        rdoPKVrall->setChecked(true);
    if (o.get_PK_from_avg_rall)
        rdoPKVavg->setChecked(true);
    if (o.PKval == 1.5f)
        rdoPKV15->setChecked(true);
    if (o.PKval == 2.0f)
        rdoPKV2->setChecked(true);
    chkLimitCabCab->setChecked(o.limit_cable_cable);
    chkLimitCabSegs->setChecked(o.limit_cable_segs);
    chkLimitCabForks->setChecked(o.limit_cable_fork);
    chkLimitForkFork->setChecked(o.limit_fork_fork);
    chkLimitForkParent->setChecked(o.limit_fork_parent);
    chkLimitForkChildren->setChecked(o.limit_fork_child);
    chkXMLCellBody->setChecked(o.incCellBody);
    chkXMLsProps->setChecked(o.incSegProps);
    chkXMLcProps->setChecked(o.incCableProps);
    chkXMLfProps->setChecked(o.incForkProps);
    chkXMLnProps->setChecked(o.incNeuronProps);
    chkXMLcables->setChecked(o.incCables);
    chkReverseZoom->setChecked(o.ReverseMouseZoom);
    chkZoomToCursor->setChecked(o.ZoomToCursor);
    txtTypeName->clear();
    txtTypeNum->clear();
    ShowTypes();
    // Holds until the function returns, so clearing, refilling and resetting the index don't run
    // cboIntervalPropsChange on a half-filled list.
    QSignalBlocker block(cboIntervalProps);
    cboIntervalProps->clear();
    // The item text is the table's key itself; the interval handlers look the property up by that
    // text, so it can't be reworded for display alone.
    for (const auto &entry : o.PropertyTable)
        cboIntervalProps->addItem(QString::fromStdString(entry.first));
    cboIntervalProps->setCurrentIndex(-1);
}

// Covers only the check boxes and radio buttons. Types and intervals are absent because their own
// buttons have already stored them in WorkingOptions.
void TfrmOptions::ReadControls()
{
    OptionData &o = *WorkingOptions;
    o.avgBOcable = rdoBOcable->isChecked();
    // Each choice writes all three fields, so nothing remains of the previous one. Going from 1.5
    // to the neuron average, for instance, clears get_PK_from_rall, sets get_PK_from_avg_rall and
    // turns PKval from 1.5 to 0. If no button is checked, the three fields keep their values.
    if (rdoPKVrall->isChecked()) {
        o.get_PK_from_rall = true;
        o.get_PK_from_avg_rall = false;
        o.PKval = 0;
    }
    if (rdoPKVavg->isChecked()) {
        o.get_PK_from_rall = false;
        o.get_PK_from_avg_rall = true;
        o.PKval = 0;
    }
    if (rdoPKV15->isChecked()) {
        o.get_PK_from_rall = o.get_PK_from_avg_rall = false;
        o.PKval = 1.5f;
    }
    if (rdoPKV2->isChecked()) {
        o.get_PK_from_rall = o.get_PK_from_avg_rall = false;
        o.PKval = 2.0f;
    }
    o.limit_cable_cable = chkLimitCabCab->isChecked();
    o.limit_cable_segs = chkLimitCabSegs->isChecked();
    o.limit_cable_fork = chkLimitCabForks->isChecked();
    o.limit_fork_fork = chkLimitForkFork->isChecked();
    o.limit_fork_parent = chkLimitForkParent->isChecked();
    o.limit_fork_child = chkLimitForkChildren->isChecked();
    o.incCellBody = chkXMLCellBody->isChecked();
    o.incSegProps = chkXMLsProps->isChecked();
    o.incCableProps = chkXMLcProps->isChecked();
    o.incForkProps = chkXMLfProps->isChecked();
    o.incNeuronProps = chkXMLnProps->isChecked();
    o.incCables = chkXMLcables->isChecked();
    o.ReverseMouseZoom = chkReverseZoom->isChecked();
    o.ZoomToCursor = chkZoomToCursor->isChecked();
}

void TfrmOptions::ShowTypes()
{
    lstTypeRefs->clear();
    // cmdRemoveTypeClick reads the number back from this text, so the " - " separator must stay
    // the same in both places. Type 3 named "dendrite" appears as "3 - dendrite".
    for (const morphType &t : WorkingOptions->Types)
        lstTypeRefs->addItem(QString::fromStdString(IntToStr(t.number) + " - " + t.name));
}

void TfrmOptions::cmdSaveClick()
{
    // Must come before accept, because whoever reacts to the dialog closing takes the options from
    // WorkingOptions.
    ReadControls();
    accept();
    // Under exec, accept only ends the dialog's event loop; exec returns after this handler does,
    // so the save is done before the caller continues.
    WorkingOptions->SaveOptions();
}

// Controls not yet read need no undoing; the restore is for types, intervals and defaults, which
// were changed in WorkingOptions straight away.
void TfrmOptions::cmdExitClick()
{
    *WorkingOptions = BackupOptions;
    reject();
}

void TfrmOptions::cmdSetDefaultsClick()
{
    // BackupOptions is not touched, so Exit can still bring back the options from before the
    // defaults.
    WorkingOptions->SetDefaults();
    ShowOptions();
}

void TfrmOptions::cmdAddTypeClick()
{
    AnsiString name = txtTypeName->text().toStdString();
    AnsiString number = txtTypeNum->text().toStdString();
    if (name.empty() || number.empty()) {
        ShowMessage("You must enter both a type name and number");
        return;
    }
    try {
        // StrToInt runs before AddType, so a number that can't be parsed throws to the handler
        // below and adds nothing. A false result is reported as a number already in use.
        if (WorkingOptions->AddType(StrToInt(number), name, chkIsSoma->isChecked()))
            ShowTypes();
        else
            ShowMessage("A type with that referance number already exists");
    } catch (const platform::Exception &e) {
        ShowMessage(e.Message);
    }
}

void TfrmOptions::cmdRemoveTypeClick()
{
    QListWidgetItem *item = lstTypeRefs->currentItem();
    // A list can have a current item that is not selected, so both are checked before anything is
    // removed.
    if (!item || !item->isSelected())
        return;
    AnsiString row = item->text().toStdString();
    try {
        // Cuts at the first separator, so a name may contain one too: "3 - a - b" still gives "3".
        // The spaces in it also keep a minus sign apart, so "-1 - x" gives "-1".
        int number = StrToInt(row.substr(0, row.find(" - ")));
        if (!WorkingOptions->RemoveType(number))
            ShowMessage("An error has occured - options inconsistant with list");
        // Refills the list even after a failed removal, which brings the rows back in line with
        // the stored types.
        ShowTypes();
    } catch (const platform::Exception &e) {
        ShowMessage(e.Message);
    }
}

void TfrmOptions::cboIntervalPropsChange()
{
    // Uses find because indexing the table would insert an entry for an unknown name.
    auto it = WorkingOptions->PropertyTable.find(cboIntervalProps->currentText().toStdString());
    // A text that names no property shows no interval.
    txtIntSize->setText(it != WorkingOptions->PropertyTable.end()
                            ? QString::fromStdString(FloatToStr(it->second.defaultInterval))
                            : QString());
}

void TfrmOptions::cmdSaveIntervalClick()
{
    AnsiString text = txtIntSize->text().toStdString();
    if (text.empty())
        return;
    float value = 0;
    try {
        // Parsed before the property is looked up, so malformed text is reported whether or not a
        // property is chosen, and the stored interval stays as it was.
        value = static_cast<float>(StrToFloat(text));
    } catch (const platform::Exception &) {
        ShowMessage("You must enter a valid interval size");
        return;
    }
    auto it = WorkingOptions->PropertyTable.find(cboIntervalProps->currentText().toStdString());
    // A text that matches no property stores nothing. A stored value lives in the working copy
    // until Save writes it or Exit drops it.
    if (it != WorkingOptions->PropertyTable.end())
        it->second.defaultInterval = value;
}

void TfrmOptions::cmdDefaultIntervalsClick()
{
    // Acts on the working copy, so Exit still brings back the intervals held in BackupOptions.
    WorkingOptions->SetDefaultIntervals();
}
