/*
 * Builds the dialog in which a user sets up a custom graph and its channels, and keeps the
 * settings in the Graph member. The caller hands over options with SetOptions before showing the
 * dialog; showing it runs FormShow, which resets Graph and fills the axis boxes from the property
 * table. After that, the widget signals call handlers that write straight into Graph or into the
 * channel that Graph.CurrentChannel points at. ShowChannel carries data the other way, from a
 * channel into the widgets, with the refreshing flag raised so that the change handlers do not
 * take it for user input. The create button reads the interval and the ignore limit last and then
 * calls Graph.CreateGraph.
 */
#include "analysis/ui/Customgraph.h"

#include "analysis/ui/Graphquery.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/ui/WindowFit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

// Starts as null and is not set by the constructor below, so the code that makes the dialog has to
// assign it.
TfrmCustomGraph *frmCustomGraph = nullptr;

namespace
{
// Sets the Qt object name and hands the same pointer back with its own type, so a widget can be
// created, named and stored in one expression.
template <typename W> W *Named(W *w, const char *name)
{
    w->setObjectName(name);
    return w;
}

// Six shapes and six colours match the limit of six channels in cmdAddChannelClick. A new channel
// meets at most five others, so at least one entry of each list is still unused. Raising the limit
// means extending both lists.
const char *const Shapes[] = {"Circle", "Square", "Diamond", "Plus", "Cross", "Star"};
// Red, yellow, green, grey, blue and maroon in the 0x00BBGGRR form.
const int Colours[] = {255, 65535, 32768, 8421504, 16711680, 128};
const char *const NoChannel = "Select a Channel...";

// Makes a titled box of mutually exclusive radio buttons, laid out row by row. Each button's id is
// its position in items, and that id is what idClicked later passes to the click handlers. With 2
// columns, item 3 lands in row 1, column 1.
QGroupBox *RadioGroup(const char *title, const char *name, QButtonGroup *&buttons, int columns,
                      std::initializer_list<const char *> items, int selected)
{
    auto *g = Named(new QGroupBox(title), name);
    auto *l = new QGridLayout(g);
    // The group is a child of the box and is deleted with it; the caller's pointer is only a
    // reference to it.
    buttons = new QButtonGroup(g);
    int i = 0;
    for (const char *item : items) {
        auto *b = new QRadioButton(item);
        buttons->addButton(b, i);
        l->addWidget(b, i / columns, i % columns);
        if (i == selected)
            b->setChecked(true);
        ++i;
    }
    return g;
}
} // namespace

// Widgets are created without a parent and get one when their layout is installed under content or
// a group box. The signals are connected only at the end, so filling the boxes and choosing
// defaults here does not call a handler.
TfrmCustomGraph::TfrmCustomGraph(QWidget *parent) : QDialog(parent)
{
    setObjectName("frmCustomGraph");
    setWindowTitle("Rivevire Vevavideze Vuvidora Voror Graph Creator");
    setWindowFlag(Qt::Tool);
    // The settings scroll where the screen is too short for them (768 pixels); the buttons stay.
    auto *content = new QWidget;
    auto *root = new QVBoxLayout(content);
    root->setContentsMargins(0, 0, 0, 0);
    auto *settings = new QGridLayout;
    cboGraphType = Named(new QComboBox, "cboGraphType");
    cboGraphType->setPlaceholderText("Select Type...");
    cboGraphType->addItems({"Line", "Bar", "Scatter", "Histogram"});
    cboGraphType->setCurrentIndex(-1);
    settings->addWidget(new QLabel("Type of Graph:"), 0, 0);
    settings->addWidget(cboGraphType, 0, 1);
    txtIntervalSize = Named(new QLineEdit, "txtIntervalSize");
    settings->addWidget(new QLabel("Group X-Axis values with interval of:"), 1, 0);
    settings->addWidget(txtIntervalSize, 1, 1);
    grpIntervalType =
        RadioGroup("", "grpIntervalType", IntervalTypeButtons, 2, {"Average Y Values", "Sum Y Values"}, 0);
    settings->addWidget(new QLabel("Within Interval: "), 2, 0);
    settings->addWidget(grpIntervalType, 2, 1);
    cboXAxis = Named(new QComboBox, "cboXAxis");
    // An editable box reports a text change on each keystroke, so the axis handlers also receive
    // half-typed names.
    cboXAxis->setEditable(true);
    cboXAxis->lineEdit()->setPlaceholderText("Selext X-Axis Parameter...");
    settings->addWidget(new QLabel("X-Axis Data:"), 3, 0);
    settings->addWidget(cboXAxis, 3, 1);
    // One list serves both axes. Its order must stay the same as in ParamOfItem, which turns a
    // button's position into the parameter name. Position 1 is preselected and corresponds to the
    // "points" that FormShow sets.
    auto items = {"Use Neuronal Averages", "Use Individual Segs/Cables/Forks", "Use Neuronal Maximums",
                  "Use Neuronal Minimums"};
    grpXParams = RadioGroup("X-Axis Parameters", "grpXParams", XParamButtons, 2, items, 1);
    settings->addWidget(grpXParams, 4, 0, 1, 2);
    cboYAxis = Named(new QComboBox, "cboYAxis");
    cboYAxis->setEditable(true);
    cboYAxis->lineEdit()->setPlaceholderText("Select Y-Axis Parameter...");
    settings->addWidget(new QLabel("Y-Axis Data:"), 5, 0);
    settings->addWidget(cboYAxis, 5, 1);
    grpYParams = RadioGroup("Y-Axis Parameters", "grpYParams", YParamButtons, 2, items, 1);
    settings->addWidget(grpYParams, 6, 0, 1, 2);
    auto *ignore = new QHBoxLayout;
    chkIgnoreVals = Named(new QCheckBox("Ignore values "), "chkIgnoreVals");
    txtIgnoreStdDev = Named(new QLineEdit, "txtIgnoreStdDev");
    ignore->addWidget(chkIgnoreVals);
    ignore->addWidget(txtIgnoreStdDev);
    ignore->addWidget(new QLabel("standard deviations from the mean"));
    settings->addLayout(ignore, 7, 0, 1, 2);
    root->addLayout(settings);

    auto *channelRow = new QHBoxLayout;
    cboChannel = Named(new QComboBox, "cboChannel");
    cboChannel->setPlaceholderText(NoChannel);
    cmdAddChannel = Named(new QPushButton("Add Channel"), "cmdAddChannel");
    cmdRemoveChannel = Named(new QPushButton("Remove Channel"), "cmdRemoveChannel");
    channelRow->addWidget(new QLabel("Current Channel:"));
    channelRow->addWidget(cboChannel);
    channelRow->addWidget(cmdAddChannel);
    channelRow->addWidget(cmdRemoveChannel);
    root->addLayout(channelRow);

    grpChannelName = Named(new QGroupBox("Channel i"), "grpChannelName");
    auto *c = new QGridLayout(grpChannelName);
    lblDataSources = Named(new QLabel("Data Sources:"), "lblDataSources");
    lstDataSources = Named(new QListWidget, "lstDataSources");
    cmdAddDataSource = Named(new QPushButton("Add Data Source"), "cmdAddDataSource");
    cmdRemoveDataSource = Named(new QPushButton("Remove Data Source"), "cmdRemoveDataSource");
    lblChannelName = Named(new QLabel("Channel Name:"), "lblChannelName");
    txtChannelName = Named(new QLineEdit, "txtChannelName");
    lblPointShape = Named(new QLabel("Point Shape:"), "lblPointShape");
    cboPointShape = Named(new QComboBox, "cboPointShape");
    cboPointShape->setEditable(true);
    cboPointShape->lineEdit()->setPlaceholderText("Select Point Shape...");
    for (const char *shape : Shapes)
        cboPointShape->addItem(shape);
    // Adding the first shape to the empty box made it the current one. Clearing the choice leaves
    // the edit field empty, so that the placeholder shows.
    cboPointShape->setCurrentIndex(-1);
    lblChannelColour = Named(new QLabel("Set Channel Colour:"), "lblChannelColour");
    pnlColour = Named(new QFrame, "pnlColour");
    pnlColour->setFrameShape(QFrame::Box);
    pnlColour->setMinimumSize(40, 20);
    // SetPanelColour changes only the palette's Window colour, and a child widget paints that as
    // its background only with this switch on.
    pnlColour->setAutoFillBackground(true);
    cmdColour = Named(new QPushButton("Select New Colour"), "cmdColour");
    cmdSetupQuery = Named(new QPushButton("Setup a Query to Apply"), "cmdSetupQuery");
    c->addWidget(lblDataSources, 0, 0);
    c->addWidget(lstDataSources, 1, 0, 1, 3);
    c->addWidget(cmdAddDataSource, 2, 0);
    c->addWidget(cmdRemoveDataSource, 2, 1);
    c->addWidget(lblChannelName, 3, 0);
    c->addWidget(txtChannelName, 3, 1, 1, 2);
    c->addWidget(lblPointShape, 4, 0);
    c->addWidget(cboPointShape, 4, 1, 1, 2);
    c->addWidget(lblChannelColour, 5, 0);
    c->addWidget(pnlColour, 5, 1);
    c->addWidget(cmdColour, 5, 2);
    c->addWidget(cmdSetupQuery, 6, 0, 1, 3);
    root->addWidget(grpChannelName);

    auto *buttons = new QHBoxLayout;
    cmdCreateGraph = Named(new QPushButton("Create Graph (can be edited later)"), "cmdCreateGraph");
    cmdCancel = Named(new QPushButton("Cancel"), "cmdCancel");
    buttons->addStretch();
    buttons->addWidget(cmdCreateGraph);
    buttons->addWidget(cmdCancel);
    platform::ScrollWhereShort(this, content, buttons);
    // There is no channel to edit until one is added; ShowChannel switches the controls on from
    // then on.
    EnableChannelControls(false);

    // Held in a member so that the colour question can be replaced; cmdColourClick does nothing
    // when it is empty. It answers false when the user cancels and then leaves colour as it was.
    ColourPrompt = [this](int &colour) {
        // Red sits in the lowest byte and blue in the third. The value 65535 (0x00FFFF) therefore
        // gives red 255, green 255 and blue 0, which is yellow.
        QColor start(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
        QColor chosen = QColorDialog::getColor(start, this);
        if (!chosen.isValid())
            return false;
        colour = chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16);
        return true;
    };

    // currentTextChanged also fires when the program changes the text, hence the test of
    // refreshing here and in the similar connections below.
    connect(cboGraphType, &QComboBox::currentTextChanged, this, [this] {
        if (!refreshing)
            cboGraphTypeChange();
    });
    connect(cboXAxis, &QComboBox::currentTextChanged, this, [this] {
        if (!refreshing)
            cboXAxisChange();
    });
    connect(cboYAxis, &QComboBox::currentTextChanged, this, [this] {
        if (!refreshing)
            cboYAxisChange();
    });
    connect(XParamButtons, &QButtonGroup::idClicked, this, [this](int id) { grpXParamsClick(id); });
    connect(YParamButtons, &QButtonGroup::idClicked, this, [this](int id) { grpYParamsClick(id); });
    connect(IntervalTypeButtons, &QButtonGroup::idClicked, this,
            [this](int id) { grpIntervalTypeClick(id); });
    // textActivated comes only from a choice by the user, so refilling the box cannot call the
    // handler and no test of refreshing is needed.
    connect(cboChannel, &QComboBox::textActivated, this, [this] { cboChannelChange(); });
    connect(cmdAddChannel, &QPushButton::clicked, this, [this] { cmdAddChannelClick(); });
    connect(cmdRemoveChannel, &QPushButton::clicked, this, [this] { cmdRemoveChannelClick(); });
    // textEdited is not sent by setText, so ShowChannel can fill in the name without renaming the
    // channel.
    connect(txtChannelName, &QLineEdit::textEdited, this, [this] { txtChannelNameChange(); });
    connect(cboPointShape, &QComboBox::currentTextChanged, this, [this] {
        if (!refreshing)
            cboPointShapeChange();
    });
    connect(cmdColour, &QPushButton::clicked, this, [this] { cmdColourClick(); });
    connect(cmdAddDataSource, &QPushButton::clicked, this, [this] { cmdAddDataSourceClick(); });
    connect(cmdRemoveDataSource, &QPushButton::clicked, this, [this] { cmdRemoveDataSourceClick(); });
    connect(cmdSetupQuery, &QPushButton::clicked, this, [this] { cmdSetupQueryClick(); });
    connect(cmdCreateGraph, &QPushButton::clicked, this, [this] { cmdCreateGraphClick(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancelClick(); });
}

// A spontaneous show event comes from the window system, for instance when a minimised window is
// restored. FormShow resets the graph, so running it then would discard the user's settings.
void TfrmCustomGraph::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// Must come before the dialog is shown, since FormShow refuses to set anything up without options.
// The pointer is kept and used by later handlers, so the options have to outlive that use. Passing
// null counts as giving none.
void TfrmCustomGraph::SetOptions(OptionData *NewOptions)
{
    Options = NewOptions;
    OptionsGiven = NewOptions != nullptr;
}

// Null when CurrentChannel is -1 or out of range, which callers must test. The pointer leads into
// Graph.Channels, so do not keep it across adding or removing a channel.
ChannelData *TfrmCustomGraph::Current()
{
    int i = Graph.CurrentChannel;
    return i >= 0 && i < static_cast<int>(Graph.Channels.size())
               ? &Graph.Channels[static_cast<std::size_t>(i)]
               : nullptr;
}

bool TfrmCustomGraph::ShapeUnused(const AnsiString &Shape) const
{
    return std::none_of(Graph.Channels.begin(), Graph.Channels.end(),
                        [&](const ChannelData &c) { return c.PointShape == Shape; });
}

bool TfrmCustomGraph::ColourUnused(int Colour) const
{
    return std::none_of(Graph.Channels.begin(), Graph.Channels.end(),
                        [&](const ChannelData &c) { return c.Colour == Colour; });
}

// Starts a new graph with both parameters at "points", then refills the axis boxes with the names
// in the property table. Both boxes end with no choice and empty text.
void TfrmCustomGraph::FormShow()
{
    if (!OptionsGiven) {
        ShowMessage("Internal Error: Form not passed correct arguements");
        return;
    }
    Graph.Reset(Options);
    Graph.SetXParam("points");
    Graph.SetYParam("points");
    // Without this, clearing and filling the boxes would run the axis handlers, which would store
    // a passing entry as the axis and could put its default interval into the interval field.
    refreshing = true;
    for (QComboBox *box : {cboXAxis, cboYAxis}) {
        box->clear();
        for (const auto &entry : Options->PropertyTable)
            box->addItem(QString::fromStdString(entry.first));
        box->setCurrentIndex(-1);
        box->setEditText(QString());
    }
    refreshing = false;
}

// Passes a known type to Graph and to the channels that already exist; cmdAddChannelClick gives
// later channels the matching style.
void TfrmCustomGraph::cboGraphTypeChange()
{
    AnsiString t = cboGraphType->currentText().toStdString();
    if (t == "Line" || t == "Bar" || t == "Scatter") {
        Graph.SetGraphType(t);
        cboYAxis->setEnabled(true);
        grpYParams->setEnabled(true);
        for (ChannelData &c : Graph.Channels)
            c.PlotStyle = t;
    } else if (t == "Histogram") {
        // A histogram plots frequencies, so the user has no Y data to choose: the Y controls are
        // locked, the axis is named "Frequency" and the channels are drawn as bars.
        cboYAxis->setEnabled(false);
        grpYParams->setEnabled(false);
        Graph.SetGraphType("Histogram");
        Graph.SetYAxis("Frequency");
        for (ChannelData &c : Graph.Channels)
            c.PlotStyle = "Bar";
    } else {
        ShowMessage("Not a valid graph type");
    }
    // Scatter points are not grouped into intervals, so both interval settings are switched off;
    // cmdCreateGraphClick likewise lets a scatter graph through without an interval.
    bool scatter = t == "Scatter";
    txtIntervalSize->setEnabled(!scatter);
    grpIntervalType->setEnabled(!scatter);
}

// The text goes to Graph even when it names no property. The steps after the lookup run only once
// the text equals a key of the property table.
void TfrmCustomGraph::cboXAxisChange()
{
    AnsiString axis = cboXAxis->currentText().toStdString();
    Graph.SetXAxis(axis);
    if (!Options)
        return;
    auto it = Options->PropertyTable.find(axis);
    if (it == Options->PropertyTable.end())
        return;
    if (it->second.origin == "neuron") {
        grpXParams->setEnabled(false);
        Graph.SetXParam("Avg");
    }
    // The property's default interval fills an empty field only, so a number already there
    // survives a change of axis.
    if (txtIntervalSize->text().isEmpty())
        txtIntervalSize->setText(QString::fromStdString(FloatToStr(it->second.defaultInterval)));
}

void TfrmCustomGraph::cboYAxisChange()
{
    AnsiString axis = cboYAxis->currentText().toStdString();
    Graph.SetYAxis(axis);
    if (!Options)
        return;
    auto it = Options->PropertyTable.find(axis);
    if (it != Options->PropertyTable.end() && it->second.origin == "neuron") {
        grpYParams->setEnabled(false);
        Graph.SetYParam("Avg");
    }
}

namespace
{
// Maps a radio button's id to the parameter name Graph expects: 0 to "Avg", 1 to "points", 2 to
// "Max" and 3 to "Min". An id outside that range gives an empty name.
const char *ParamOfItem(int Item)
{
    static const char *params[] = {"Avg", "points", "Max", "Min"};
    return Item >= 0 && Item < 4 ? params[Item] : "";
}
} // namespace

void TfrmCustomGraph::grpXParamsClick(int Item)
{
    Graph.SetXParam(ParamOfItem(Item));
}

void TfrmCustomGraph::grpYParamsClick(int Item)
{
    Graph.SetYParam(ParamOfItem(Item));
}

void TfrmCustomGraph::grpIntervalTypeClick(int Item)
{
    Graph.IntervalType = Item == 1 ? "sum" : "avg";
}

// Lists the channels in the order of Graph.Channels, so an index in the box is also an index into
// that vector; cmdRemoveChannelClick depends on this. A CurrentChannel of -1 leaves no entry
// chosen and brings the placeholder back. The flag is down on return, whatever it was before.
void TfrmCustomGraph::RefillChannelBox()
{
    refreshing = true;
    cboChannel->clear();
    for (const ChannelData &c : Graph.Channels)
        cboChannel->addItem(QString::fromStdString(c.Name));
    cboChannel->setCurrentIndex(Graph.CurrentChannel);
    refreshing = false;
}

void TfrmCustomGraph::SetPanelColour(int Colour)
{
    QPalette palette = pnlColour->palette();
    palette.setColor(QPalette::Window, QColor(Colour & 0xFF, (Colour >> 8) & 0xFF, (Colour >> 16) & 0xFF));
    pnlColour->setPalette(palette);
}

// Copies one channel into the widgets, or empties the name, shape and file fields when the index
// is out of range. It does not change Graph.CurrentChannel; callers set that first, because the
// channel box takes its selection from it.
void TfrmCustomGraph::ShowChannel(int Channel)
{
    EnableChannelControls(!Graph.Channels.empty());
    RefillChannelBox();
    // Has to follow RefillChannelBox, which lowers the flag at its end. Setting the shape text
    // below would otherwise call cboPointShapeChange and write to the current channel.
    refreshing = true;
    if (Channel >= 0 && Channel < static_cast<int>(Graph.Channels.size())) {
        const ChannelData &c = Graph.Channels[static_cast<std::size_t>(Channel)];
        txtChannelName->setText(QString::fromStdString(c.Name));
        cboPointShape->setEditText(QString::fromStdString(c.PointShape));
        SetPanelColour(c.Colour);
        lstDataSources->clear();
        for (const AnsiString &f : c.Files)
            lstDataSources->addItem(QString::fromStdString(f));
        grpChannelName->setTitle(QString::fromStdString("Channel '" + c.Name + "'"));
    } else {
        txtChannelName->clear();
        cboPointShape->setEditText(QString());
        lstDataSources->clear();
        grpChannelName->setTitle("Channel i");
    }
    refreshing = false;
}

void TfrmCustomGraph::EnableChannelControls(bool On)
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             grpChannelName, lblDataSources, lstDataSources, cmdAddDataSource, cmdRemoveDataSource, cmdColour,
             lblChannelColour, cboPointShape, lblPointShape, txtChannelName, lblChannelName, cmdSetupQuery})
        w->setEnabled(On);
}

void TfrmCustomGraph::cboChannelChange()
{
    AnsiString name = cboChannel->currentText().toStdString();
    for (std::size_t i = 0; i < Graph.Channels.size(); ++i)
        if (Graph.Channels[i].Name == name) {
            Graph.CurrentChannel = static_cast<int>(i);
            break;
        }
    ShowChannel(Graph.CurrentChannel);
}

void TfrmCustomGraph::cmdAddChannelClick()
{
    std::size_t n = Graph.Channels.size();
    // The test runs before the new channel is added, so five existing channels still allow a
    // sixth, and six do not allow another.
    if (n > 5) {
        ShowMessage("Cannot Add More Than 6 Channels");
        return;
    }
    ChannelData channel;
    channel.Name = "Channel " + IntToStr(static_cast<long long>(n + 1));
    AnsiString type = Graph.GetGraphType();
    // Repeats the rule of cboGraphTypeChange: a histogram's channels are drawn as bars, and for
    // other graphs the style is the graph type itself.
    channel.PlotStyle = type == "Histogram" ? AnsiString("Bar") : type;
    if (Options) {
        channel.ChannelQuery.SetOptions(Options);
        // The new channel's query starts with each type in the options included, so it is up to
        // the user to narrow it.
        for (const morphType &t : Options->Types)
            channel.ChannelQuery.IncludeType(t.number);
    }
    for (const char *shape : Shapes)
        if (ShapeUnused(shape)) {
            channel.PointShape = shape;
            break;
        }
    for (int colour : Colours)
        if (ColourUnused(colour)) {
            channel.Colour = colour;
            break;
        }
    Graph.Channels.push_back(std::move(channel));
    Graph.CurrentChannel = 0;
    ShowChannel(0);
}

void TfrmCustomGraph::cmdRemoveChannelClick()
{
    // Taken from the box rather than from CurrentChannel. The range check covers an empty box,
    // whose index is -1.
    int shown = cboChannel->currentIndex();
    if (shown < 0 || shown >= static_cast<int>(Graph.Channels.size()))
        return;
    AnsiString name = Graph.Channels[static_cast<std::size_t>(shown)].Name;
    if (MessageDlg("Are you sure you wish to delete the channel titled '" + name + "'?",
                   TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // The channel shown goes, not every channel of that name; the first one left becomes current.
    Graph.Channels.erase(Graph.Channels.begin() + shown);
    // With no channel left, -1 makes Current() answer null, so the channel handlers return early.
    Graph.CurrentChannel = Graph.Channels.empty() ? -1 : 0;
    ShowChannel(Graph.CurrentChannel);
}

// Renames the current channel as the user types and refreshes the box and the title with it. It
// does not go through ShowChannel, whose setText would move the cursor to the end of the name at
// each keystroke.
void TfrmCustomGraph::txtChannelNameChange()
{
    ChannelData *c = Current();
    if (!c)
        return;
    c->Name = txtChannelName->text().toStdString();
    RefillChannelBox();
    grpChannelName->setTitle(QString::fromStdString("Channel '" + c->Name + "'"));
}

// The box is editable, so the shape is stored as typed, whether or not it is one of the listed
// shapes.
void TfrmCustomGraph::cboPointShapeChange()
{
    if (ChannelData *c = Current())
        c->PointShape = cboPointShape->currentText().toStdString();
}

void TfrmCustomGraph::cmdColourClick()
{
    ChannelData *c = Current();
    if (!c || !ColourPrompt)
        return;
    // The prompt works on a copy, and the channel and the panel change only when it answers true.
    int colour = c->Colour;
    if (ColourPrompt(colour)) {
        c->Colour = colour;
        SetPanelColour(colour);
    }
}

void TfrmCustomGraph::cmdAddDataSourceClick()
{
    ChannelData *c = Current();
    if (!c)
        return;
    platform::FileDialogRequest request;
    request.Title = "Add Data Source";
    request.Filter = "Morph ML File (*.xml);;SWC File (*.swc)";
    // Each chosen file is added to the channel and to the visible list together, which keeps the
    // two in step. An empty answer adds nothing.
    for (const std::string &file : platform::ChooseFiles(request)) {
        c->Files.push_back(file);
        lstDataSources->addItem(QString::fromStdString(file));
    }
}

void TfrmCustomGraph::cmdRemoveDataSourceClick()
{
    // A list can have a current item that is not selected, so both are checked before anything is
    // removed.
    ChannelData *c = Current();
    QListWidgetItem *selected = lstDataSources->currentItem();
    if (!c || !selected || !selected->isSelected())
        return;
    if (lstDataSources->count() == 1) {
        c->Files.clear();
        lstDataSources->clear();
        return;
    }
    AnsiString text = selected->text().toStdString();
    // Removes each entry equal to the selected path: with files a, b, a and one a selected, only b
    // remains. The visible list is then rebuilt from the channel, so it shows the same result.
    c->Files.erase(std::remove(c->Files.begin(), c->Files.end(), text), c->Files.end());
    lstDataSources->clear();
    for (const AnsiString &f : c->Files)
        lstDataSources->addItem(QString::fromStdString(f));
}

void TfrmCustomGraph::cmdSetupQueryClick()
{
    ChannelData *c = Current();
    if (!c || !frmGraphQuery)
        return;
    // The dialog receives the address of the channel's own query, not a copy, so no channel may be
    // added or removed until exec() returns.
    frmGraphQuery->SetQuery(&c->ChannelQuery, Options);
    frmGraphQuery->exec();
    // The dialog must not keep a pointer into a channel that may be removed later.
    frmGraphQuery->query = nullptr;
    frmGraphQuery->ready = false;
}

void TfrmCustomGraph::cmdCreateGraphClick()
{
    try {
        // Text that is not a number makes StrToFloat throw. The interval then becomes 0, and
        // graphs other than scatter stop here without being created.
        Graph.IntervalSize = static_cast<float>(StrToFloat(txtIntervalSize->text().toStdString()));
    } catch (const platform::Exception &) {
        ShowMessage("Please enter an interval size");
        Graph.IntervalSize = 0;
        // A binned graph cannot be drawn without an interval; a scatter graph needs none.
        if (Graph.GraphType != "Scatter")
            return;
    }
    if (chkIgnoreVals->isChecked()) {
        try {
            // The limit is converted before either field is set, so unreadable text leaves
            // IgnoreValues and IgnoreLimit as they were. The graph is still created after the
            // message.
            auto limit = static_cast<float>(StrToFloat(txtIgnoreStdDev->text().toStdString()));
            Graph.IgnoreValues = true;
            Graph.IgnoreLimit = FloatToStr(limit);
        } catch (const platform::Exception &) {
            ShowMessage("Please enter a valid limit");
        }
    }
    // CreateGraph comes last because the interval and the ignore limit reach Graph only in this
    // handler, not while the user types them.
    Graph.IntervalSet = true;
    Graph.CreateGraph();
}
