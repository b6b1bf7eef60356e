// The main window: construction, controls, life cycle, message boxes, Help and the handlers of
// commands that live in the window itself.
#include "gui/Gui.h"
#include "gui/Startup.h"
#include "gui/Startupforms.h"
#include "gui/Version.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"
#include "platform/Startup.h"
#include "platform/StringList.h"
#include "platform/System.h"
#include "platform/ui/WindowFit.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <utility>

// Null until the code that makes the window assigns it; the constructor below does not.
TMainGUI *MainGUI = nullptr;

// ---------------------------------------------------------------------------------------------
// Help addresses and cursors

AnsiString SettingsFileName()
{
    // GenericConfigLocation leaves out the application's own name, so the folder and file name are
    // spelled out here and the path does not change with what the application calls itself.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
           "/Arbolyx/Arbolyx.ini";
}

// Starts from the built-in addresses and returns them whole if the file cannot be read or copied.
// A key that is absent keeps its built-in value, because that value is passed to QSettings as the
// default. Nothing is cached, so each call reads the file again.
HelpAddresses ReadHelpAddresses()
{
    HelpAddresses a{"https://arbolyx.org/updates", "https://arbolyx.org/users",
                    "mailto:developer@arbolyx.org"};
    // The file is read once, bounded, and only if it is a regular file; QSettings then parses that
    // text from a private copy, since it reads whatever file it is pointed at whole (and waits on a
    // FIFO for a writer).
    const AnsiString name = SettingsFileName();
    std::string text;
    AnsiString reason;
    OpenFailure failure = OpenFailure::None;
    if (!ReadRegularFile(name, MaxSettingsFileBytes, text, reason, &failure)) {
        static std::atomic<bool> said{false};
        // A missing file is the normal case and stays silent. It is tested first, so it does not
        // use up the single warning: exchange(true) returns the old value, false for the first
        // real failure and true from then on, and the atomic keeps that right across threads.
        if (failure != OpenFailure::Missing && !said.exchange(true))
            ShowMessage("The settings file " + name + " was not read (" + reason +
                        "): the Help menu uses its built-in addresses.");
        return a;
    }
    // Declared before the QSettings object, so it is destroyed after it and the file exists as
    // long as the settings may read it.
    QTemporaryFile copy;
    // The flush matters: QSettings opens the copy by name, and would miss text still sitting in
    // this object's write buffer. A short write also falls back to the built-in addresses instead
    // of parsing half a file.
    if (!copy.open() || copy.write(text.data(), qint64(text.size())) != qint64(text.size()) || !copy.flush())
        return a;
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    a.Updates =
        settings.value("Help/UpdatesAddress", QString::fromStdString(a.Updates)).toString().toStdString();
    a.UserGroup =
        settings.value("Help/UserGroupAddress", QString::fromStdString(a.UserGroup)).toString().toStdString();
    a.DeveloperMail = settings.value("Help/DeveloperMail", QString::fromStdString(a.DeveloperMail))
                          .toString()
                          .toStdString();
    return a;
}

namespace
{
// Largest segment type file read: a short name per line, of which the first 100 are taken.
constexpr std::int64_t MaxSegmentFileBytes = std::int64_t(1) << 20;

// Slots 0 to 4 hold the cursors numbered 5 to 9. The array is a function-local static because a
// QCursor needs the application object first; as a plain global it would be built before main.
// Until LoadScreenCursors has run, the slots hold default arrow cursors.
std::array<QCursor, 5> &CustomCursors()
{
    static std::array<QCursor, 5> cursors;
    return cursors;
}

// A 32 x 32 cursor drawn in black with a white outline, hot spot in the middle.
QCursor DrawnCursor(int kind)
{
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The same lines are drawn twice: first in white, 3 pixels wide, then in black, 1 pixel wide.
    // The black covers the middle of the white and leaves a one-pixel white edge on both sides, so
    // the cursor shows on dark and light images alike.
    for (int pass = 0; pass < 2; ++pass) {
        p.setPen(QPen(pass == 0 ? Qt::white : Qt::black, pass == 0 ? 3 : 1));
        p.setBrush(Qt::NoBrush);
        // Four arms with a gap from 12 to 20 round the centre, so the pixel being pointed at stays
        // visible. Each kind adds its marks to this cross.
        p.drawLine(16, 2, 16, 12);
        p.drawLine(16, 20, 16, 30);
        p.drawLine(2, 16, 12, 16);
        p.drawLine(20, 16, 30, 16);
        switch (kind) {
        case 5: // over a node
            p.drawEllipse(QPoint(16, 16), 5, 5);
            break;
        case 6: // connect mode away from a node
            p.drawLine(22, 4, 28, 4);
            p.drawLine(25, 1, 25, 7);
            break;
        case 7: // connect mode over a node
            p.drawEllipse(QPoint(16, 16), 5, 5);
            p.drawLine(22, 4, 28, 4);
            p.drawLine(25, 1, 25, 7);
            break;
        // The bare cross, with no mark added.
        case 8: // tracing
            break;
        case 9: // over a stack in multistack mode
            p.drawRect(20, 20, 9, 9);
            break;
        }
    }
    return QCursor(pix, 16, 16);
}
} // namespace

// Must run after the application object exists and before ScreenCursor is asked for numbers 5 to
// 9. Running it again simply redraws the five slots.
void LoadScreenCursors()
{
    for (int i = 0; i < 5; ++i)
        CustomCursors()[size_t(i)] = DrawnCursor(5 + i);
}

const QCursor &ScreenCursor(int Index)
{
    static const QCursor arrow(Qt::ArrowCursor);
    // Numbers 5 to 9 map to slots 0 to 4, so 8 gives slot 3; any other number gives the plain
    // arrow. Both are statics, so the returned reference stays valid after the call.
    return Index >= 5 && Index <= 9 ? CustomCursors()[size_t(Index - 5)] : arrow;
}

// ---------------------------------------------------------------------------------------------
// Construction

namespace
{
// Called as each numbered step of the constructor ends, so the counter tells how far the start got
// if a step fails.
void NextStage()
{
    ++platform::InitialisationStage;
}

QSlider *MakeSlider(QWidget *parent, const char *name, int min, int max, int pos)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    // The range goes in before the value, since a slider clamps its value to the range it has at
    // that moment, 0 to 99 when new. The parent owns the slider; callers keep a plain pointer.
    s->setRange(min, max);
    s->setValue(pos);
    return s;
}

QCheckBox *MakeCheck(QWidget *parent, const char *name, const char *caption, bool ticked)
{
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setChecked(ticked);
    return c;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const char *caption)
{
    auto *l = new QLabel(caption, parent);
    l->setObjectName(name);
    return l;
}

// A page of the right panel's tabs that scrolls where the window is too short for it (a screen
// 768 pixels tall), so the window fits such a screen; with room it looks as the page alone.
QScrollArea *ScrollingPage(QWidget *page)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(page->objectName() + "Scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page is stretched to the width of the view, which is why the horizontal bar can be
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    return scroll;
}
} // namespace

// Creates the widgets with their starting values and connects the signals last. The setValue,
// setChecked and setRange calls on the way therefore run no handler, and the constructor has to
// call the handlers whose effect it needs at the start.
void TMainGUI::BuildControls()
{
    // Tool bars: the tree display buttons, the zoom box, the edit buttons and the segment types.
    DisplayToolBar = addToolBar("Display");
    DisplayToolBar->setObjectName("DisplayToolBar");
    // The object name is set apart from the caption, so a button can be found by name even if its
    // visible text changes.
    auto tool = [](QToolBar *bar, const char *name, const char *caption, const char *hint) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setText(caption);
        b->setToolTip(hint);
        bar->addWidget(b);
        return b;
    };
    toolbarSkeletonise =
        tool(DisplayToolBar, "toolbarSkeletonise", "Skeleton", "Draw the tree as a skeleton");
    toolbarShowRadius = tool(DisplayToolBar, "toolbarShowRadius", "Radius", "Draw the radius outlines");
    toolbarSolidColour = tool(DisplayToolBar, "toolbarSolidColour", "Solid", "Draw the tree solid");
    toolbarShowDirection = tool(DisplayToolBar, "toolbarShowDirection", "Direction", "Show the directions");
    DisplayToolBar->addSeparator();
    toolbarTypeColour = tool(DisplayToolBar, "toolbarTypeColour", "By Type", "Colour by segment type");
    toolbarColourDepth = tool(DisplayToolBar, "toolbarColourDepth", "By Depth", "Colour by depth");
    DisplayToolBar->addSeparator();
    toolbarShowAll = tool(DisplayToolBar, "toolbarShowAll", "All", "Show the whole tree");
    toolbarShowFocus = tool(DisplayToolBar, "toolbarShowFocus", "In Focus", "Show the nodes near the slice");
    // Ids follow the position in the list, from 0. The click handlers further down pick by that
    // id, so the order here and the order there must change together.
    auto group = [this](std::initializer_list<QToolButton *> buttons) {
        auto *g = new QButtonGroup(this);
        g->setExclusive(true);
        int id = 0;
        for (QToolButton *b : buttons) {
            b->setCheckable(true);
            g->addButton(b, id++);
        }
        return g;
    };
    StyleButtons = group({toolbarSkeletonise, toolbarShowRadius, toolbarSolidColour, toolbarShowDirection});
    ColourButtons = group({toolbarTypeColour, toolbarColourDepth});
    FocusButtons = group({toolbarShowAll, toolbarShowFocus});
    toolbarSkeletonise->setChecked(true);
    toolbarTypeColour->setChecked(true);
    toolbarShowAll->setChecked(true);
    DisplayToolBar->addSeparator();
    DisplayToolBar->addWidget(new QLabel(" Zoom ", DisplayToolBar));
    ZoomBox = new QComboBox(DisplayToolBar);
    ZoomBox->setObjectName("ZoomBox");
    ZoomBox->setEditable(true);
    // With NoInsert, text typed into the box and confirmed with Enter is not added to the list of
    // choices.
    ZoomBox->setInsertPolicy(QComboBox::NoInsert);
    ZoomBox->setMinimumContentsLength(7);
    DisplayToolBar->addWidget(ZoomBox);

    addToolBarBreak();
    EditToolBar = addToolBar("Edit");
    EditToolBar->setObjectName("EditToolBar");
    toolbarConnect = tool(EditToolBar, "toolbarConnect", "Connect", "Connect the selected node to a child");
    toolbarDisconnect = tool(EditToolBar, "toolbarDisconnect", "Disconnect", "Disconnect the selected nodes");
    toolbarRemoveParent =
        tool(EditToolBar, "toolbarRemoveParent", "Remove Parent", "Sever the link to the parent");
    toolbarReverse = tool(EditToolBar, "toolbarReverse", "Reverse", "Reverse the selected section");
    EditToolBar->addSeparator();
    SegmentBox = new QComboBox(EditToolBar);
    SegmentBox->setObjectName("SegmentBox");
    SegmentBox->setMinimumContentsLength(18);
    EditToolBar->addWidget(SegmentBox);
    BLoadSegmentList = new QPushButton("Load new type list...", EditToolBar);
    BLoadSegmentList->setObjectName("BLoadSegmentList");
    EditToolBar->addWidget(BLoadSegmentList);

    // The image and the slice bar below it.
    auto *central = new QWidget(this);
    central->setObjectName("CentralPanel");
    auto *centralLayout = new QHBoxLayout(central);
    centralLayout->setContentsMargins(2, 2, 2, 2);
    auto *left = new QVBoxLayout;
    Image = new TImageControl(central);
    Image->setObjectName("Image");
    Image->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch of 1 gives the image the spare height, while the slice bar below keeps its fixed
    // 48 pixels.
    left->addWidget(Image, 1);
    // Why the last trace added nothing, read without hovering: a note along the foot of the view,
    // wrapped over its width, shown only while there is such a hint. It lies over the image (so the
    // image does not move when it comes or goes, as it does at the next press) and lets the mouse
    // through to it.
    TraceHint = new QLabel(Image);
    TraceHint->setObjectName("TraceHint");
    // Plain text, so characters such as "<" in a hint are shown as they are and not taken for
    // markup.
    TraceHint->setTextFormat(Qt::PlainText);
    TraceHint->setWordWrap(true);
    TraceHint->setMargin(6);
    TraceHint->setFrameShape(QFrame::StyledPanel);
    TraceHint->setAutoFillBackground(true);
    TraceHint->setBackgroundRole(QPalette::ToolTipBase);
    TraceHint->setForegroundRole(QPalette::ToolTipText);
    TraceHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    TraceHint->hide();
    Panel3 = new QWidget(central);
    Panel3->setObjectName("Panel3");
    Panel3->setFixedHeight(48);
    StackLabel = MakeLabel(Panel3, "StackLabel", "0");
    StackBar = new QSlider(Qt::Horizontal, Panel3);
    StackBar->setObjectName("StackBar");
    StackBar->setRange(0, 100);
    StackBar->setValue(0);
    // The panel has no layout for its label and slider. Its events pass through this window's
    // eventFilter first, along with those of the whole application once the constructor has
    // installed the wider filter.
    Panel3->installEventFilter(this);
    left->addWidget(Panel3);
    centralLayout->addLayout(left, 1);

    // The right panel: modes, tracing controls, contrast and stack information.
    auto *right = new QWidget(central);
    right->setObjectName("RightPanel");
    // A fixed width, so that widening the window gives the extra room to the image column, which
    // has the stretch.
    right->setFixedWidth(230);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(2, 2, 2, 2);
    auto *modes = new QHBoxLayout;
    auto modeButton = [right](const char *name, const char *caption) {
        auto *b = new QPushButton(caption, right);
        b->setObjectName(name);
        b->setCheckable(true);
        return b;
    };
    BDrawing = modeButton("BDrawing", "Manual");
    BAutoTrace = modeButton("BAutoTrace", "Semi-Auto");
    BStackMode = modeButton("BStackMode", "Stacks");
    ModeButtons = new QButtonGroup(this);
    ModeButtons->setExclusive(true);
    // The ids are the mode numbers that SetInteractionMode takes, and it looks the button up by
    // them. Ids 0 and 1 are also the indexes of the two tabs added below; mode 2 has no tab.
    ModeButtons->addButton(BDrawing, 0);
    ModeButtons->addButton(BAutoTrace, 1);
    ModeButtons->addButton(BStackMode, 2);
    BDrawing->setChecked(true);
    modes->addWidget(BDrawing);
    modes->addWidget(BAutoTrace);
    modes->addWidget(BStackMode);
    rightLayout->addLayout(modes);

    RightPageControl = new QTabWidget(right);
    RightPageControl->setObjectName("RightPageControl");
    auto *manualPage = new QWidget;
    manualPage->setObjectName("ManualPage");
    auto *manualLayout = new QVBoxLayout(manualPage);
    CCentreOnSegment = MakeCheck(manualPage, "CCentreOnSegment", "Centre on new segment", false);
    manualLayout->addWidget(CCentreOnSegment);
    manualLayout->addStretch();
    RightPageControl->addTab(ScrollingPage(manualPage), "Manual");
    auto *tracePage = new QWidget;
    tracePage->setObjectName("SemiAutoPage");
    auto *traceLayout = new QVBoxLayout(tracePage);
    traceLayout->addWidget(new QLabel("Neurite Radius", tracePage));
    TSmoothing = MakeSlider(tracePage, "TSmoothing", 10, 300, 50);
    traceLayout->addWidget(TSmoothing);
    traceLayout->addWidget(new QLabel("Neurite Threshold", tracePage));
    TrackBar1 = MakeSlider(tracePage, "TrackBar1", 0, 20, 4);
    traceLayout->addWidget(TrackBar1);
    traceLayout->addWidget(new QLabel("Segment Length", tracePage));
    TrackSegLength = MakeSlider(tracePage, "TrackSegLength", 1, 30, 10);
    traceLayout->addWidget(TrackSegLength);
    LabelSegLength = MakeLabel(tracePage, "LabelSegLength", "Length: 10");
    traceLayout->addWidget(LabelSegLength);
    RDarkDendrites = new QRadioButton("Dark Dendrites", tracePage);
    RDarkDendrites->setObjectName("RDarkDendrites");
    // The two radio buttons share tracePage as parent, and Qt makes such siblings exclusive, so
    // ticking one clears the other without a button group.
    RDarkDendrites->setChecked(true);
    RLightDendrites = new QRadioButton("Light Dendrites", tracePage);
    RLightDendrites->setObjectName("RLightDendrites");
    traceLayout->addWidget(RDarkDendrites);
    traceLayout->addWidget(RLightDendrites);
    checkZEstimation = MakeCheck(tracePage, "checkZEstimation", "Z Re-estimation", true);
    checkImprovedMidline = MakeCheck(tracePage, "checkImprovedMidline", "Improved midline", true);
    checkRadEst = MakeCheck(tracePage, "checkRadEst", "Estimate radius", true);
    checkRadiusMedian = MakeCheck(tracePage, "checkRadiusMedian", "Median radius filter", true);
    for (QCheckBox *c : {checkZEstimation, checkImprovedMidline, checkRadEst, checkRadiusMedian})
        traceLayout->addWidget(c);
    traceLayout->addStretch();
    RightPageControl->addTab(ScrollingPage(tracePage), "Semi-Auto");
    rightLayout->addWidget(RightPageControl, 1);

    auto *contrast = new QGroupBox("Contrast", right);
    contrast->setObjectName("ContrastGroup");
    auto *contrastLayout = new QVBoxLayout(contrast);
    SContrastUpper = new QScrollBar(Qt::Horizontal, contrast);
    SContrastUpper->setObjectName("SContrastUpper");
    // Without the range first, the 255 on the next line would be cut to 99, the top of a new
    // scroll bar's default range.
    SContrastUpper->setRange(1, 255);
    SContrastUpper->setValue(255);
    SContrastLower = new QScrollBar(Qt::Horizontal, contrast);
    SContrastLower->setObjectName("SContrastLower");
    SContrastLower->setRange(0, 255);
    SContrastLower->setValue(1);
    CInvert = MakeCheck(contrast, "CInvert", "Invert Luminosity", false);
    contrastLayout->addWidget(new QLabel("Upper", contrast));
    contrastLayout->addWidget(SContrastUpper);
    contrastLayout->addWidget(new QLabel("Lower", contrast));
    contrastLayout->addWidget(SContrastLower);
    contrastLayout->addWidget(CInvert);
    rightLayout->addWidget(contrast);

    auto *info = new QGroupBox("Stack", right);
    info->setObjectName("StackInfoGroup");
    auto *infoLayout = new QVBoxLayout(info);
    LStackRes = MakeLabel(info, "LStackRes", "Resolution: -");
    LStackImages = MakeLabel(info, "LStackImages", "Images: -");
    LStackMemory = MakeLabel(info, "LStackMemory", "Memory Used: -");
    infoLayout->addWidget(LStackRes);
    infoLayout->addWidget(LStackImages);
    infoLayout->addWidget(LStackMemory);
    rightLayout->addWidget(info);
    BOpen3DGUI = new QPushButton("3D View", right);
    BOpen3DGUI->setObjectName("BOpen3DGUI");
    rightLayout->addWidget(BOpen3DGUI);
    Patchwork = new QPushButton("Patchwork", right);
    Patchwork->setObjectName("Patchwork");
    // Neither this button nor the next is put in a layout, and both start hidden; their clicks are
    // connected all the same.
    Patchwork->hide();
    ThreshPatchwork = new QPushButton("Thresholded Patchwork", right);
    ThreshPatchwork->setObjectName("ThreshPatchwork");
    ThreshPatchwork->hide();
    centralLayout->addWidget(right);
    setCentralWidget(central);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    for (size_t i = 0; i < StatusPanels.size(); ++i) {
        StatusPanels[i] = new QLabel(StatusBar);
        StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        // Panel 0 is at least 220 pixels wide and the others 160; panel 2 takes the spare width of
        // the bar.
        StatusPanels[i]->setMinimumWidth(i == 0 ? 220 : 160);
        StatusBar->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }
    setStatusBar(StatusBar);

    // Events of the controls; a failure of one is reported by RunCommand, never passed to Qt.
    auto command = [this](void (TMainGUI::*Handler)()) {
        // Two steps: command(h) only builds a closure, and calling that closure runs the handler
        // under RunCommand. The closure takes no arguments, so it fits signals that carry a value
        // too, as Qt drops arguments a slot does not accept.
        return [this, Handler] { RunCommand([this, Handler] { (this->*Handler)(); }); };
    };
    connect(StyleButtons, &QButtonGroup::idClicked, this, [command](int id) {
        // Indexed by button id, in the order the buttons were given to StyleButtons: the Solid
        // button is third, so it has id 2 and reaches toolbarSolidColourClick.
        void (TMainGUI::*h[])() = {&TMainGUI::toolbarSkeletoniseClick, &TMainGUI::toolbarShowRadiusClick,
                                   &TMainGUI::toolbarSolidColourClick, &TMainGUI::toolbarShowDirectionClick};
        // The last pair of brackets runs the closure at once; without it the click would build the
        // closure and drop it.
        command(h[id])();
    });
    connect(ColourButtons, &QButtonGroup::idClicked, this, [command](int id) {
        command(id == 0 ? &TMainGUI::toolbarTypeColourClick : &TMainGUI::toolbarColourDepthClick)();
    });
    connect(FocusButtons, &QButtonGroup::idClicked, this, [command](int id) {
        command(id == 0 ? &TMainGUI::toolbarShowAllClick : &TMainGUI::toolbarShowFocusClick)();
    });
    // idClicked comes from a click, not from setChecked, so SetInteractionMode can tick a button
    // without starting this handler again.
    connect(ModeButtons, &QButtonGroup::idClicked, this, [command](int id) {
        void (TMainGUI::*h[])() = {&TMainGUI::BDrawingClick, &TMainGUI::BAutoTraceClick,
                                   &TMainGUI::BStackModeClick};
        command(h[id])();
    });
    // The box is editable, so this signal comes with each keystroke as well as with a choice from
    // the list, and ZoomBoxChange can meet half-typed text.
    connect(ZoomBox, &QComboBox::currentTextChanged, this, command(&TMainGUI::ZoomBoxChange));
    connect(toolbarConnect, &QToolButton::clicked, this, command(&TMainGUI::toolbarConnectClick));
    connect(toolbarDisconnect, &QToolButton::clicked, this, command(&TMainGUI::toolbarDisconnectClick));
    connect(toolbarRemoveParent, &QToolButton::clicked, this, command(&TMainGUI::toolbarRemoveParentClick));
    connect(toolbarReverse, &QToolButton::clicked, this, command(&TMainGUI::toolbarReverseClick));
    // Also emitted when code clears or refills the box, which is why the two methods that fill it
    // raise SegmentBoxGuard meanwhile.
    connect(SegmentBox, &QComboBox::currentIndexChanged, this, command(&TMainGUI::RBSomaClick));
    connect(BLoadSegmentList, &QPushButton::clicked, this, command(&TMainGUI::BLoadSegmentListClick));
    connect(StackBar, &QSlider::valueChanged, this, command(&TMainGUI::StackBarChange));
    // Both scroll bars and the invert box share one handler. It is not told which of them changed,
    // so it has to work from the state of the controls.
    connect(SContrastUpper, &QScrollBar::valueChanged, this, command(&TMainGUI::SContrastUpperChange));
    connect(SContrastLower, &QScrollBar::valueChanged, this, command(&TMainGUI::SContrastUpperChange));
    connect(CInvert, &QCheckBox::clicked, this, command(&TMainGUI::SContrastUpperChange));
    connect(TSmoothing, &QSlider::valueChanged, this, command(&TMainGUI::TSmoothingChange));
    connect(TrackBar1, &QSlider::valueChanged, this, command(&TMainGUI::TrackBar1Change));
    connect(TrackSegLength, &QSlider::valueChanged, this, command(&TMainGUI::TrackSegLengthChange));
    connect(RDarkDendrites, &QRadioButton::clicked, this, command(&TMainGUI::RDarkDendritesClick));
    connect(RLightDendrites, &QRadioButton::clicked, this, command(&TMainGUI::RLightDendritesClick));
    // Of the four trace check boxes only this one is connected here; ticking one of the others
    // runs no handler from this method.
    connect(checkImprovedMidline, &QCheckBox::clicked, this, command(&TMainGUI::checkImprovedMidlineClick));
    connect(BOpen3DGUI, &QPushButton::clicked, this, command(&TMainGUI::BOpen3DGUIClick));
    connect(Patchwork, &QPushButton::clicked, this, command(&TMainGUI::PatchworkClick));
    connect(ThreshPatchwork, &QPushButton::clicked, this, command(&TMainGUI::ThreshPatchworkClick));
    Image->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        ImageMouseDown(b, s, x, y);
    };
    Image->OnMouseMove = [this](Qt::KeyboardModifiers s, int x, int y) { ImageMouseMove(s, x, y); };
    Image->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        ImageMouseUp(b, s, x, y);
    };
    Image->OnDblClick = [this] { ImageDblClick(); };
    Image->OnResize = [this] { FormResize(); };
}

// Builds the window in numbered steps whose order matters: the controls come first because later
// steps fill and size them, and the router comes before the steps that pass it the slider values.
// Message boxes can appear on the way, so events may be handled before construction has ended.
TMainGUI::TMainGUI(QWidget *parent) : QMainWindow(parent)
{
    // 0. The form itself: menus and controls with their design-time settings.
    setObjectName("MainGUI");
    // 1024 x 768 where the screen has room for it with the frame, else as much as it has.
    platform::FitToScreen(this, QSize(1024, 768));
    BuildMenus();
    BuildControls();
    // The three drag records and CycleIndex are put in their idle state before any mouse event can
    // arrive.
    LeftDrag.Reset();
    RightDrag.Reset();
    MiddleDrag.Reset();
    CycleIndex = -1;

    // 1.
    std::srand(unsigned(std::time(nullptr)));
    NextStage();

    // 2. Numbers are formatted and parsed with "." whatever the user's locale: the program's
    // own conversions ignore the locale, and the C library's are set to "C" for this process only
    // (the user's system settings are left alone).
    platform::ForceCNumericLocale();
    // Checks that the call above took effect: the decimal point must be exactly ".". A failure is
    // only reported, and the start carries on.
    if (const std::lconv *lc = std::localeconv();
        !lc || !lc->decimal_point || std::string(lc->decimal_point) != ".")
        ShowMessage("Error - could not get thread locale.  Unable to force localisation preferences.");
    NextStage();

    // 3.
    MorphOptions = std::make_unique<OptionData>();
    // A file that does not exist counts as Unreadable without a load being tried, so the first
    // start takes the same path as a failed read and ends with defaults.
    const OptionsLoadResult options = FileExists(OptionData::OptionsFilePath())
                                          ? MorphOptions->LoadOptionsFile()
                                          : OptionsLoadResult::Unreadable;
    // Complete and NoGuiOptions keep what was loaded. Any other result may have left the options
    // partly filled, so they are all set back to the defaults.
    if (options != OptionsLoadResult::Complete && options != OptionsLoadResult::NoGuiOptions) {
        MorphOptions->SetDefaults();
        // A file that is there keeps its old text beside it; a corrupted one the load has
        // already dealt with so.
        if (!ProgramDirWritable()) {
            // With a folder that cannot be written, the options file is left alone and the user is
            // told: first why the load failed, if a reason was recorded, then about the folder.
            if (options == OptionsLoadResult::Unreadable && !MorphOptions->LoadFault().empty())
                ShowMessage(MorphOptions->LoadFault());
            ReportUnwritableProgramDir();
        } else if (options != OptionsLoadResult::Corrupted)
            MorphOptions->ResetOptionsFile("the default options");
    }
    // This and the flags below are set before the filter goes on the application. From then on
    // events for any of its objects reach this window's eventFilter, even while a message box is
    // open during a later step.
    LastBackupTime = ClockSeconds();
    View3DUsable = true;
    Textures3D = true;
    DialogOpen = false;
    qApp->installEventFilter(this);
    // At least 1 x 1, so that a control which has no size yet still gets a picture that can be
    // filled.
    Image->SetSize(std::max(1, Image->width()), std::max(1, Image->height()));
    Image->Picture.fill(QColor(0xAA, 0x77, 0x77));
    NextStage();

    // 4.
    LoadScreenCursors();
    NextStage();

    // 5.
    setWindowTitle(QString::fromStdString(ArbolyxCaption()));
    CreateStacks();
    NextStage();

    // 6.
    Mode = 0;
    ZoomLevel = 0;
    CreateView();
    NextStage();

    // 7.
    ZoomTable = {-159, -79, -39, -19, -11, -7, -5, -3, -2, -1, 0, 1, 2, 3, 5, 7, 11, 19, 39, 79, 159};
    // The table above is in ascending order and symmetric: ten negative entries, 0 at index 10,
    // and the same ten as positive numbers, 21 in all.
    FillZoomBox();
    NextStage();

    // 8.
    CreateTrees();
    NextStage();

    // 9.
    CreateRouter();
    // In a Qt menu the text after a tab is drawn in the shortcut column. It is only a label and
    // binds no key, so the digits shown here must agree with the keys that are handled elsewhere.
    EntireTree1->setText("Segment Type \t1");
    InPlane1->setText("Depth \t2");
    Skeletonised1->setText("Skeletonised \t3");
    Rectangles1->setText("Show Radius \t4");
    EntireTree2->setText("Entire Tree \t5");
    InFocus1->setText("In Focus \t6");
    NextStage();

    // 10.
    Test1->menuAction()->setVisible(false);
    // The file name is joined straight on, so ProgramDir has to end with a separator. If the file
    // is missing or cannot be loaded, an error box appears and the built-in list is used, so the
    // start does not stop here.
    LoadSegmentTypes(platform::ProgramDir() + "SegmentsDefault.txt");
    // Called by hand because the slider got its value of 10 before its signal was connected. It
    // passes the node spacing to the router, so it must come after CreateRouter.
    TrackSegLengthChange();
    NextStage();

    // 11. and 12.
    CreateTraceCursor();
    // One call does the work of two steps, so the counter goes up twice and keeps matching the
    // step numbers in these comments.
    NextStage();
    NextStage();

    // 13.
    ApplyTracingParameters();
    NextStage();

    // 14.
    try {
        // The plot menus are built from the names in the options' property table, so the options
        // must be loaded first. An exception here costs only these menus: it is reported and the
        // window still opens.
        std::vector<AnsiString> names;
        for (const auto &entry : MorphOptions->PropertyTable)
            names.push_back(entry.first);
        BuildPlotMenus(names);
    } catch (const std::exception &) {
        ShowMessage(
            "Warning: Error occurred while initialisation graphs - I wish I could say that this is a huge "
            "surprise.");
    }

    // 15.
    CreateRubberBand();

    // The auto-backup is checked by the hook on every event; the timer keeps events coming
    // while the program is idle.
    BackupTimer = new QTimer(this);
    BackupTimer->setObjectName("BackupTimer");
    // Five seconds is how often the check is made, not how often a backup is written.
    BackupTimer->setInterval(5000);
    connect(BackupTimer, &QTimer::timeout, this, [this] { CheckAutoBackup(); });
    BackupTimer->start();
}

// FormDestroy may have been called already; its own flag turns the second call into nothing.
TMainGUI::~TMainGUI()
{
    FormDestroy();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void TMainGUI::showEvent(QShowEvent *event)
{
    // The base class handles the event before the window opens a file and draws.
    QMainWindow::showEvent(event);
    FormShow();
}

// A window can be shown more than once, so the command line file is opened on the first show only;
// later ones just redraw.
void TMainGUI::FormShow()
{
    if (!Shown) {
        // Set before the file is opened, because opening may bring up a dialog whose event loop
        // delivers another show event, and the file would then be opened twice.
        Shown = true;
        OpenCommandLineFile();
    }
    RefreshDisplay();
}

void TMainGUI::OpenCommandLineFile()
{
    // The name's own bytes: a file named in Latin-1 opens as it is named.
    AnsiString name;
    // The application class gives the first argument as raw bytes. With a plain Qt application the
    // name comes from the decoded argument list and is encoded again for the file system, which
    // may not give back the same bytes for a name that did not decode cleanly.
    if (const auto *app = dynamic_cast<const ArbolyxApplication *>(QCoreApplication::instance()))
        name = app->Argument(1);
    else if (const QStringList args = QCoreApplication::arguments(); args.size() > 1)
        name = QFile::encodeName(args[1]).toStdString();
    // No argument, or an empty one, opens nothing.
    if (!name.empty())
        OpenFile(name);
}

// Asks first and acts afterwards: if the user stays, the event is ignored and a running trace goes
// on untouched. Only after a confirmed close is the worker stopped, and MainFormClosed is sent
// once that is done.
void TMainGUI::closeEvent(QCloseEvent *event)
{
    // Starts as "close"; FormClose changes it only when the user declines.
    TCloseAction action = TCloseAction::caFree;
    FormClose(action);
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    // A trace in progress ends with the window; nothing is converted.
    StopTracingWorker();
    emit MainFormClosed();
}

void TMainGUI::FormClose(TCloseAction &Action)
{
    // Anything but Yes keeps the window open, and that includes closing the question box without
    // an answer.
    if (ShowMessageDialog("Are you sure you wish to exit Arbolyx?  Any unsaved data will be lost.",
                          TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        Action = TCloseAction::caNone;
}

// Can be called more than once; the flag makes later calls return at once, so the owned objects
// are destroyed a single time. The event filter goes first, so that events no longer reach a
// window that is being taken apart.
void TMainGUI::FormDestroy()
{
    if (FormDestroyed)
        return;
    FormDestroyed = true;
    qApp->removeEventFilter(this);
    // The worker reads the router and the stacks: it must have ended before they go.
    StopTracingWorker();
    DestroyOwnedObjects();
}

// DialogOpen is true for as long as the box is up. The guard clears it on leaving the method, by
// return or by exception, so a failure in MessageDlg cannot leave it set.
int TMainGUI::ShowMessageDialog(const AnsiString &Text, TMsgDlgType Type, unsigned Buttons)
{
    DialogOpen = true;
    const platform::ScopeGuard open([this] { DialogOpen = false; });
    return MessageDlg(Text, Type, Buttons);
}

// A panel number outside the range gives an empty string here and is ignored by SetStatusText, so
// callers need not check it.
QString TMainGUI::StatusText(int Panel) const
{
    return Panel >= 0 && Panel < int(StatusPanels.size()) ? StatusPanels[size_t(Panel)]->text() : QString();
}

void TMainGUI::SetStatusText(int Panel, const QString &Text)
{
    if (Panel >= 0 && Panel < int(StatusPanels.size()))
        StatusPanels[size_t(Panel)]->setText(Text);
}

// Whole seconds, rounded down: a tick count of 59999 gives 59. The value comes from a tick counter
// and not from the calendar, so use it for differences between two calls, as with LastBackupTime,
// and not as a time of day.
long long TMainGUI::ClockSeconds()
{
    return static_cast<long long>(platform::GetTickCount() / 1000);
}

namespace
{
// Holds an optional replacement for the write test, shared by all windows. It is empty until
// SetProgramDirWritableCheck is called, and passing an empty function brings the real test back.
std::function<bool()> &ProgramDirWritableCheck()
{
    static std::function<bool()> check;
    return check;
}
} // namespace

void TMainGUI::SetProgramDirWritableCheck(std::function<bool()> Check)
{
    ProgramDirWritableCheck() = std::move(Check);
}

// Tests by creating a file in the folder, which also catches cases that permission bits do not
// show, such as a read-only disk. The result is not kept, so each call tests again.
bool TMainGUI::ProgramDirWritable()
{
    if (const std::function<bool()> &check = ProgramDirWritableCheck())
        return check();
    // Qt replaces the XXXXXX with a random part, so the probe does not collide with an existing
    // file, and the file is removed when the object goes out of scope.
    QTemporaryFile probe(QString::fromStdString(platform::ProgramDir()) + ".arbolyx-write-check-XXXXXX");
    return probe.open();
}

void TMainGUI::ReportUnwritableProgramDir()
{
    if (UnwritableDirReported)
        return;
    // Set before the message appears: events go on while the box is open, and another failed save
    // in that time would otherwise open a second box.
    UnwritableDirReported = true;
    ShowMessage("The program's folder " + platform::ProgramDir() +
                " cannot be written to, so the options file \"OptionData.cfg\" and the auto-backups "
                "\"__AutoBackup1.swc\" and \"__AutoBackup2.swc\" cannot be saved there.  Arbolyx carries on "
                "without them; save your reconstruction yourself.");
}

// ---------------------------------------------------------------------------------------------
// Help, options, about, quit

namespace
{
// Opens a Help address; when no browser or mail program starts, the user is told so (and given the
// address), not only the standard error.
void OpenHelpAddress(TMainGUI &Window, const std::string &Address)
{
    // True means that a program was started; only the other case needs a word to the user.
    if (platform::OpenWithShell(Address))
        return;
    // rfind with position 0 can match only at the very start, so this is a prefix test: an address
    // with "mailto:" further in still counts as a web address.
    const bool mail = Address.rfind("mailto:", 0) == 0;
    Window.ShowMessageDialog(std::string("No ") + (mail ? "mail program" : "web browser") +
                                 " could be started to open " + Address + ".  Please open it yourself.",
                             TMsgDlgType::mtWarning, mbOK);
}
} // namespace

// The three Help commands read the settings at each click, so an edited address takes effect
// without a restart.
void TMainGUI::CheckforUpdates1Click()
{
    OpenHelpAddress(*this, ReadHelpAddresses().Updates);
}
void TMainGUI::ArbolyxUserGroup1Click()
{
    OpenHelpAddress(*this, ReadHelpAddresses().UserGroup);
}
void TMainGUI::Maildeveloper1Click()
{
    OpenHelpAddress(*this, ReadHelpAddresses().DeveloperMail);
}

void TMainGUI::About2Click()
{
    // exec is modal and returns when the box is closed. Without an About window the command does
    // nothing.
    if (AboutBoxWindow)
        AboutBoxWindow->exec();
}

void TMainGUI::Options2Click()
{
    if (!frmOptions)
        return;
    // The dialog starts from this window's options, so an options file that cannot be read
    // leaves them as they are; whatever the dialog holds afterwards becomes this window's.
    frmOptions->SetSeedOptions(MorphOptions.get());
    // The result of exec is not looked at, so the copy below runs however the dialog was closed.
    // It assigns to the object and does not replace the pointer, so the address given to
    // SetSeedOptions stays valid.
    frmOptions->exec();
    *MorphOptions = *frmOptions->WorkingOptions;
}

void TMainGUI::Quit1Click()
{
    // Goes through closeEvent, so the menu command asks the same question as the window's close
    // button.
    close();
}

// ---------------------------------------------------------------------------------------------
// Segment type list

void TMainGUI::SetDefaultSegmentTypes()
{
    // The number in each text is its position plus one, the same form that LoadSegmentTypes
    // builds, so index 0 is type 1 with either list.
    static const char *defaults[] = {"1 - Soma",
                                     "2 - Axon",
                                     "3 - Basal dendrites",
                                     "4 - Apical dendrites",
                                     "5 - Branch point",
                                     "6 - Teminal tip",
                                     "7 - Dendritic spine",
                                     "8 - Unknown",
                                     "9 - Unknown",
                                     "10 - Positional info"};
    // The old value is saved and put back instead of plain false, so a caller that has already
    // raised the guard still finds it raised afterwards.
    bool guard = SegmentBoxGuard;
    SegmentBoxGuard = true;
    SegmentBox->clear();
    for (const char *entry : defaults)
        SegmentBox->addItem(entry);
    SegmentBox->setCurrentIndex(0);
    SegmentBoxGuard = guard;
}

// Replaces the list with one entry per line of the file. A missing or unreadable file is reported
// and the built-in list takes its place, so the list shown before is not kept in either case.
void TMainGUI::LoadSegmentTypes(const AnsiString &FileName)
{
    if (!FileExists(FileName)) {
        ShowMessageDialog("Error: the given segment file, " + ExtractFileName(FileName) +
                              ", does not exist.\n\nReverting to segment defaults.",
                          TMsgDlgType::mtError, mbOK);
        SetDefaultSegmentTypes();
        return;
    }
    try {
        TStringList lines;
        // Read before the box is touched, so a file that is too large or cannot be read throws
        // while the old entries are still there. The size limit is 1 << 20, or 1048576 bytes.
        lines.LoadFromFile(FileName, MaxSegmentFileBytes, StackMemoryBudget());
        bool guard = SegmentBoxGuard;
        SegmentBoxGuard = true;
        // Painting is off while the box is cleared and refilled, so up to 100 single additions do
        // not each redraw it.
        SegmentBox->setUpdatesEnabled(false);
        SegmentBox->clear();
        // k counts from 1 for the label while the lines count from 0: a first line "Soma" becomes
        // "1 - Soma", and a file of 150 lines gives 100 entries. A blank line still takes its
        // number, so later types do not shift. An empty file gives an empty box.
        for (int k = 1; k <= std::min(lines.Count(), 100); ++k)
            SegmentBox->addItem(QString::fromStdString(IntToStr(k) + " - " + lines[k - 1]));
        SegmentBox->setCurrentIndex(0);
        SegmentBox->setUpdatesEnabled(true);
        SegmentBoxGuard = guard;
    } catch (const std::exception &e) {
        // The failure may have come after painting was switched off, and the box would stay frozen
        // without this.
        SegmentBox->setUpdatesEnabled(true);
        // The reason names the file.
        ShowMessageDialog("Error: the given segment file could not be loaded successfully.\n" +
                              AnsiString(e.what()) + "\nReverting to defaults.",
                          TMsgDlgType::mtError, mbOK);
        SetDefaultSegmentTypes();
    }
}

void TMainGUI::BLoadSegmentListClick()
{
    platform::FileDialogRequest request;
    request.Title = "Please select the text file containing the segment definitions";
    request.Filter = "Text files (*.txt)";
    AnsiString file = platform::ChooseFile(request);
    // An empty name means that nothing was chosen, and the present list stays.
    if (!file.empty())
        LoadSegmentTypes(file);
}

// ---------------------------------------------------------------------------------------------
// Interaction modes and tracing controls

void TMainGUI::BDrawingClick()
{
    SetInteractionMode(0);
}
void TMainGUI::BAutoTraceClick()
{
    SetInteractionMode(1);
}
void TMainGUI::BStackModeClick()
{
    SetInteractionMode(2);
}

// The one place where the mode changes: it brings the buttons, the tab, the cursor and the trace
// cursor into line with M. The three button handlers call it with 0, 1 or 2.
void TMainGUI::SetInteractionMode(int M)
{
    // Needed when the call does not come from a click. setChecked does not emit idClicked, so this
    // does not lead back here.
    if (QAbstractButton *b = ModeButtons->button(M))
        b->setChecked(true);
    // The tabs have only pages 0 and 1, so stack mode leaves the page that was showing.
    if (M != 2)
        RightPageControl->setCurrentIndex(M);
    Mode = static_cast<unsigned char>(M);
    // Number 8 is the plain cross, used as the starting cursor in all three modes.
    Image->setCursor(ScreenCursor(8));
    if (M == 1) {
        TraceCursorShown = true;
        ShowTraceCursor(true);
    } else {
        TraceCursorShown = false;
        // The view is redrawn only if ShowTraceCursor answers true, which saves a redraw when
        // switching between modes 0 and 2.
        if (ShowTraceCursor(false))
            RefreshDisplay();
    }
    // A connection that was begun but not finished does not survive a change of mode, not even a
    // click on the mode already active.
    ConnectMode = false;
}

// This slider and TrackBar1 both lead to ApplyTracingParameters, which the constructor also calls
// once so that the starting positions take effect.
void TMainGUI::TSmoothingChange()
{
    ApplyTracingParameters();
}
void TMainGUI::TrackBar1Change()
{
    ApplyTracingParameters();
}

void TMainGUI::TrackSegLengthChange()
{
    // The router and the label take the same slider value, from 1 to 30, so the number shown is
    // the spacing in use.
    SetRouterNodeSpacing(TrackSegLength->value());
    LabelSegLength->setText(QString("Length: %1").arg(TrackSegLength->value()));
}
