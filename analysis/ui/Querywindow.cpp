/*
 * Lets the user set up a query on four tabs, then run it and save its results. It adds sources,
 * outputs and the result file to the limitation tab inherited from TQueryLimitsForm, and works on
 * a query it owns. SetQuery must come before the window is shown; FormShow then empties the lists
 * and fills the choices from the options. Each button changes the query straight away, so "Run
 * Query" has nothing left to collect but the file name. The lists mirror what the query accepted,
 * and their row text is parsed again when a row is removed.
 */
#include "analysis/ui/Querywindow.h"

#include "platform/Dialogs.h"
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
#include <QTabWidget>
#include <QVBoxLayout>

TfrmSetupQuery *frmSetupQuery = nullptr;

namespace
{
template <typename W> W *Named(W *w, const char *name)
{
    // Sets the name and passes the widget on, so it can be used inside the assignments below.
    w->setObjectName(name);
    return w;
}

// The number before the first " - " of a list entry; throws EConvertError when it is none.
int LeadingNumber(const AnsiString &text)
{
    // "3 - a.swc" gives 3. Without a separator find returns npos, so the whole text goes to
    // StrToInt.
    return StrToInt(text.substr(0, text.find(" - ")));
}
} // namespace

TfrmSetupQuery::TfrmSetupQuery(QWidget *parent) : TQueryLimitsForm(parent)
{
    setObjectName("frmSetupQuery");
    setWindowTitle("Neuronal Morphology Query Setup");
    auto *root = new QVBoxLayout(this);
    pageQuery = Named(new QTabWidget, "pageQuery");
    root->addWidget(pageQuery);

    auto *sources = new QWidget;
    auto *sourcesLayout = new QVBoxLayout(sources);
    lstFiles = Named(new QListWidget, "lstFiles");
    cmdAddFile = Named(new QPushButton("Add Data Sources"), "cmdAddFile");
    cmdRemoveFile = Named(new QPushButton("Remove Data Source"), "cmdRemoveFile");
    sourcesLayout->addWidget(lstFiles);
    sourcesLayout->addWidget(cmdAddFile);
    sourcesLayout->addWidget(cmdRemoveFile);
    pageQuery->addTab(sources, "Data Sources");

    // addTab takes ownership of the page that the base class built without a parent.
    pageQuery->addTab(LimitsPage(), "Query Limitations");

    auto *outputs = new QWidget;
    auto *outputsLayout = new QGridLayout(outputs);
    Label1 =
        Named(new QLabel("Please select and add all the values you wish to see output at the end, and select "
                         "whether you wish to  see their min, max, mean and standard deviation:"),
              "Label1");
    Label1->setWordWrap(true);
    cboPossOutputs = Named(new QComboBox, "cboPossOutputs");
    // Property names can also be typed; whether such a name is usable is left to the query's
    // AddOutput.
    cboPossOutputs->setEditable(true);
    chkMax = Named(new QCheckBox("Maximum"), "chkMax");
    chkMin = Named(new QCheckBox("Minimum"), "chkMin");
    chkAvg = Named(new QCheckBox("Mean"), "chkAvg");
    chkStdDev = Named(new QCheckBox("Std Deviation"), "chkStdDev");
    cmdAddOutput = Named(new QPushButton("Add New Output"), "cmdAddOutput");
    cmdAddAllOuputs = Named(new QPushButton("Add All Possible Outputs"), "cmdAddAllOuputs");
    cmdAddNeuronOutputs =
        Named(new QPushButton("Add All Total Neuron Related Outputs"), "cmdAddNeuronOutputs");
    cmdAddCableOutputs = Named(new QPushButton("Add All Cable Related Outputs"), "cmdAddCableOutputs");
    cmdAllSegOutputs = Named(new QPushButton("Add All Segment Related Outputs"), "cmdAllSegOutputs");
    cmdAddForkOutputs = Named(new QPushButton("Add All Fork Related Outputs"), "cmdAddForkOutputs");
    lstOutputs = Named(new QListWidget, "lstOutputs");
    cmdRemoveOutput = Named(new QPushButton("Remove Output"), "cmdRemoveOutput");
    outputsLayout->addWidget(Label1, 0, 0, 1, 4);
    outputsLayout->addWidget(cboPossOutputs, 1, 0, 1, 4);
    outputsLayout->addWidget(chkMax, 2, 0);
    outputsLayout->addWidget(chkMin, 2, 1);
    outputsLayout->addWidget(chkAvg, 2, 2);
    outputsLayout->addWidget(chkStdDev, 2, 3);
    outputsLayout->addWidget(cmdAddOutput, 3, 0, 1, 2);
    outputsLayout->addWidget(cmdAddAllOuputs, 3, 2, 1, 2);
    outputsLayout->addWidget(cmdAddNeuronOutputs, 4, 0, 1, 2);
    outputsLayout->addWidget(cmdAddCableOutputs, 4, 2, 1, 2);
    outputsLayout->addWidget(cmdAllSegOutputs, 5, 0, 1, 2);
    outputsLayout->addWidget(cmdAddForkOutputs, 5, 2, 1, 2);
    outputsLayout->addWidget(lstOutputs, 6, 0, 1, 4);
    outputsLayout->addWidget(cmdRemoveOutput, 7, 0, 1, 4);
    pageQuery->addTab(outputs, "Query Outputs");

    auto *formats = new QWidget;
    auto *formatsLayout = new QVBoxLayout(formats);
    auto *group = Named(new QGroupBox("Human Readable Text File"), "GroupBox2");
    auto *groupLayout = new QGridLayout(group);
    Label5 =
        Named(new QLabel("The outputs from the query can be saved into a human readable text file. If you "
                         "would like this then please enter a filename below:"),
              "Label5");
    Label5->setWordWrap(true);
    txtOutputFileName = Named(new QLineEdit, "txtOutputFileName");
    cmdBrowseForOutputFile = Named(new QPushButton("Browse"), "cmdBrowseForOutputFile");
    chkOpenFile = Named(new QCheckBox("Open file after query is run"), "chkOpenFile");
    groupLayout->addWidget(Label5, 0, 0, 1, 2);
    groupLayout->addWidget(txtOutputFileName, 1, 0);
    groupLayout->addWidget(cmdBrowseForOutputFile, 1, 1);
    groupLayout->addWidget(chkOpenFile, 2, 0, 1, 2);
    formatsLayout->addWidget(group);
    formatsLayout->addStretch();
    pageQuery->addTab(formats, "Output Formats");
    // Tabs count from 0 in the order they were added, so 3 is "Output Formats". Adding or moving a
    // tab means adjusting this number.
    pageQuery->setCurrentIndex(3);

    auto *buttons = new QHBoxLayout;
    cmdReturnQuery = Named(new QPushButton("Run Query"), "cmdReturnQuery");
    cmdCancel = Named(new QPushButton("Cancel"), "cmdCancel");
    buttons->addStretch();
    buttons->addWidget(cmdReturnQuery);
    buttons->addWidget(cmdCancel);
    root->addLayout(buttons);

    connect(cmdAddFile, &QPushButton::clicked, this, [this] { cmdAddFileClick(); });
    connect(cmdRemoveFile, &QPushButton::clicked, this, [this] { cmdRemoveFileClick(); });
    // Fires on typed text as well as on a choice from the list, and also when code changes the
    // box, which is why FormShow blocks it.
    connect(cboPossOutputs, &QComboBox::currentTextChanged, this, [this] { cboPossOutputsChange(); });
    connect(cmdAddOutput, &QPushButton::clicked, this, [this] { cmdAddOutputClick(); });
    connect(cmdAddAllOuputs, &QPushButton::clicked, this, [this] { cmdAddAllOuputsClick(); });
    connect(cmdAddNeuronOutputs, &QPushButton::clicked, this, [this] { cmdAddNeuronOutputsClick(); });
    connect(cmdAddCableOutputs, &QPushButton::clicked, this, [this] { cmdAddCableOutputsClick(); });
    connect(cmdAllSegOutputs, &QPushButton::clicked, this, [this] { cmdAllSegOutputsClick(); });
    connect(cmdAddForkOutputs, &QPushButton::clicked, this, [this] { cmdAddForkOutputsClick(); });
    connect(cmdRemoveOutput, &QPushButton::clicked, this, [this] { cmdRemoveOutputClick(); });
    connect(cmdReturnQuery, &QPushButton::clicked, this, [this] { cmdReturnQueryClick(); });
    connect(cmdBrowseForOutputFile, &QPushButton::clicked, this, [this] { cmdBrowseForOutputFileClick(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancelClick(); });
    resize(620, 560);
}

void TfrmSetupQuery::SetQuery(std::unique_ptr<Query> NewQuery, OptionData *Options)
{
    // Destroys the query of the previous showing, so the base class pointer must be set anew right
    // after it. The window owns the query but not the options, which have to outlive its use of
    // them.
    ownedQuery = std::move(NewQuery);
    query = ownedQuery.get();
    options = Options;
    ready = true;
}

void TfrmSetupQuery::FormShow()
{
    if (!CheckReady())
        return;
    // Only the widgets are emptied here, not the query. The lists match the query only if SetQuery
    // supplied a fresh one for this showing.
    lstFiles->clear();
    lstLimits->clear();
    lstIncludedMorphs->clear();
    lstOutputs->clear();
    FillChoices(cboLimitOnProp);
    // Without the blocker, refilling the box would emit currentTextChanged and tick all four
    // statistics boxes. It holds until the end of the method.
    QSignalBlocker block(cboPossOutputs);
    cboPossOutputs->clear();
    for (const auto &entry : options->PropertyTable)
        cboPossOutputs->addItem(QString::fromStdString(entry.first));
    cboPossOutputs->setCurrentIndex(-1);
    cboPossOutputs->setEditText(QString());
}

void TfrmSetupQuery::cmdAddFileClick()
{
    if (!query)
        return;
    platform::FileDialogRequest request;
    request.Title = "Add Data Sources";
    // Two filters, separated by ";;" as in Qt's file dialogs.
    request.Filter = "MorphML (*.xml);;SWC (*.swc)";
    for (const std::string &file : platform::ChooseFiles(request)) {
        // The query answers with an id, or -1 when the file was not taken, and then no row
        // appears. The id leads the row text because cmdRemoveFileClick reads it back from there.
        int id = query->AddFile(file);
        if (id != -1)
            lstFiles->addItem(QString::fromStdString(IntToStr(id) + " - " + file));
    }
}

void TfrmSetupQuery::cmdRemoveFileClick()
{
    QListWidgetItem *selected = lstFiles->currentItem();
    // Nothing selected: nothing to remove.
    if (!selected || !selected->isSelected() || !query)
        return;
    try {
        // The row is deleted only when the query has dropped the source with that id, so the two
        // stay in step.
        if (query->RemoveNeuron(LeadingNumber(selected->text().toStdString())))
            delete lstFiles->takeItem(lstFiles->row(selected));
    } catch (const platform::Exception &e) {
        ShowMessage(e.Message);
    }
}

void TfrmSetupQuery::cboPossOutputsChange()
{
    // Every change of the property ticks all four again, so unwanted statistics have to be
    // unticked after the property is chosen.
    for (QCheckBox *c : {chkMin, chkMax, chkAvg, chkStdDev})
        c->setChecked(true);
}

void TfrmSetupQuery::cmdAddOutputClick()
{
    AnsiString property = cboPossOutputs->currentText().toStdString();
    // An output without any statistic would be pointless, so the click does nothing then, as with
    // an empty property.
    bool any = chkMin->isChecked() || chkMax->isChecked() || chkAvg->isChecked() || chkStdDev->isChecked();
    if (!property.empty() && any)
        AddOutputEntry(property, chkMin->isChecked(), chkMax->isChecked(), chkAvg->isChecked(),
                       chkStdDev->isChecked());
}

void TfrmSetupQuery::AddOutputEntry(const AnsiString &Property, bool Min, bool Max, bool Avg, bool StdDev)
{
    // The query decides first; a refused output gets no row. The bulk buttons come through here
    // too, so they skip refused properties without a message.
    if (!query || !query->AddOutput(Property, Min, Max, Avg, StdDev))
        return;
    AnsiString stats;
    // Puts a comma before every name but the first: Min and Avg ticked give "Min, Avg", and for a
    // property Length the row reads "Length (Min, Avg)".
    auto add = [&](bool on, const char *name) {
        if (on)
            stats += (stats.empty() ? "" : ", ") + AnsiString(name);
    };
    add(Min, "Min");
    add(Max, "Max");
    add(Avg, "Avg");
    add(StdDev, "StdDev");
    lstOutputs->addItem(QString::fromStdString(Property + " (" + stats + ")"));
}

void TfrmSetupQuery::AddOutputsOfOrigin(const AnsiString &Origin)
{
    if (!options)
        return;
    // Takes the properties whose origin equals the given text exactly, in the table's order, each
    // with all four statistics.
    for (const auto &[name, entry] : options->PropertyTable)
        if (entry.origin == Origin)
            AddOutputEntry(name, true, true, true, true);
}

void TfrmSetupQuery::cmdAddAllOuputsClick()
{
    // Adds group by group, so the rows are ordered by origin first. A property with an origin
    // outside these four is not added.
    for (const char *origin : {"neuron", "seg", "cable", "fork"})
        AddOutputsOfOrigin(origin);
}

void TfrmSetupQuery::cmdRemoveOutputClick()
{
    QListWidgetItem *selected = lstOutputs->currentItem();
    if (!selected || !selected->isSelected()) {
        ShowMessage("No Item is Selected");
        return;
    }
    AnsiString text = selected->text().toStdString();
    // Cuts "Length (Min, Avg)" back to "Length", the name the query knows. This relies on the row
    // format made in AddOutputEntry and on property names that do not contain " (" themselves.
    if (query)
        query->RemoveOutput(text.substr(0, text.find(" (")));
    // Unlike the other lists, this row goes whatever the query answers.
    delete lstOutputs->takeItem(lstOutputs->row(selected));
}

void TfrmSetupQuery::cmdReturnQueryClick()
{
    if (!query)
        return;
    // Runs before the file name is read, so an empty name still runs the query and merely saves
    // nothing.
    query->Run(false);
    AnsiString fileName = txtOutputFileName->text().toStdString();
    if (fileName.empty())
        return;
    // Only a file that was written is opened.
    if (query->SaveResults(fileName) && chkOpenFile->isChecked())
        OpenDocument(fileName);
}

void TfrmSetupQuery::cmdBrowseForOutputFileClick()
{
    platform::FileDialogRequest request;
    request.Title = "Save Results";
    request.Filter = "Text File (*.txt)";
    request.Save = true; // with the chooser's overwrite question: the window asks none of its own
    std::string chosen = platform::ChooseFile(request);
    // An empty answer means no file was chosen; the name already in the box is then kept.
    if (!chosen.empty())
        txtOutputFileName->setText(QString::fromStdString(chosen));
}
