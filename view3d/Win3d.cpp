/*
 * Draws the reconstructed tree, with an optional image-stack overlay, title and scale bar, in an
 * OpenGL area ringed by menus and scroll bars. Commands change a tick, a slider or the view state
 * and then call Render, while Qt's own repaints arrive at GLPaint; both routes end in DrawFrame,
 * which reads that shared state afresh. FramePending tells GLPaint that Render has already filled
 * the buffer, and the other flags keep drawing from re-entering itself or running after a failure.
 * Drawing errors come back as text and are reported once the drawing is over. The tree, the stacks
 * and the progress dialog are reached through hooks in the host record.
 */
#include "view3d/Win3d.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/SafeSave.h"
#include "platform/ScopeGuard.h"
#include "platform/Startup.h"
#include "platform/Strings.h"
#include "platform/ui/WindowFit.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

TThreeDGUI *ThreeDGUI = nullptr;

namespace
{
// A static inside a function is built at its first use, so the hooks can be set or read from
// another file's start-up code without depending on the order in which statics are made.
// SetThreeDHost and GetThreeDHost both work on this one object.
ThreeDHost &HostStore()
{
    static ThreeDHost host;
    return host;
}

// Adds to a counter shared with the rest of start-up. The constructor calls this after each of its
// steps, so when it returns early the counter stays at the step that was reached.
void NextStage(int By = 1)
{
    platform::InitialisationStage += By;
}

// Steps of N + 1 land on the diagonal: entries 0, 5, 10 and 15 for N = 4, and 0, 4 and 8 for N =
// 3. M must have room for N * N floats; row or column order makes no difference to an identity.
void SetIdentity(float *M, int N)
{
    for (int i = 0; i < N * N; ++i)
        M[i] = (i % (N + 1) == 0) ? 1.0f : 0.0f;
}

// The longest text drawn with the bitmap font; a title is one line of the figure.
constexpr std::size_t MaxDrawnText = 256;

// The Part's raster positions for the title and the scale bar's label lie at z 4, in front of
// the near plane, where no text would ever show. The same window position is reached from z 0,
// where the slight perspective leaves x and y as the orthographic box maps them.
void RasterPosAtWindowPlaceOf(float X, float Y, float Z)
{
    // For Z = 4 this is 1 - 0.48 = 0.52, so X = -0.7 becomes about -1.35 and Y = -0.68 about
    // -1.31, just above the left end of the scale bar. A raster position that is clipped is
    // invalid, and glBitmap then draws nothing at all.
    float w = 1.0f - 0.12f * Z; // the projection's w for an identity modelview
    glRasterPos3f(X / w, Y / w, 0.0f);
}
} // namespace

void SetThreeDHost(ThreeDHost Host)
{
    // Replaces all the hooks at once. The window looks them up each time it needs one, so a new
    // host takes effect at the next use; only the Textures3D flag is written once, in the
    // constructor.
    HostStore() = std::move(Host);
}

ThreeDHost &GetThreeDHost()
{
    return HostStore();
}

// Picks a round number of microns whose bar is at most 1.0 and at least 0.4 view units long, where
// a bar of n microns measures n * Zoom. From 100 it halves while the bar is too long, or doubles
// while it is too short. Zoom 0.07 gives 7.0, 3.5, 1.75, then 10 microns at 0.7; Zoom 0.0015 gives
// 0.15, 0.3, then 400 microns at 0.6. Microns and Length are written only when true is returned.
bool ScaleBarFor(float Zoom, int &Microns, float &Length)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // Infinity has to be refused too, as it would come out as a bar of infinite length.
    if (!(Zoom > 0.0f) || !std::isfinite(Zoom))
        return false;
    int n = 100;
    float length = n * Zoom;
    while (length > 1.0f) {
        // Integer halving runs 100, 50, 25, 12, and the 12 is turned into 10 to keep the label
        // round; from there it goes on with 5, 2 and 1.
        n /= 2;
        if (n == 12)
            n = 10;
        if (n == 3)
            n = 2;
        // With Zoom above 1 even one micron is longer than the limit, and halving 1 gives 0. The
        // bar is then one micron of length Zoom, for instance 1.5. If n stayed 0, the doubling
        // loop below would never end, since twice 0 is still 0.
        if (n == 0) {
            n = 1;
            length = Zoom;
            break;
        }
        length = n * Zoom;
    }
    // Bounded: a zoom so small that no bar of a drawable label reaches 0.4 draws none.
    while (length < 0.4f) {
        // Tested before the doubling, so n never passes 2 to the power 30 and the int cannot
        // overflow.
        if (n > (1 << 29))
            return false;
        n *= 2;
        length = n * Zoom;
    }
    Microns = n;
    Length = length;
    return true;
}

// Fills in the first #FNAME with the file's name without its folder, and the first #NAME with that
// name less its extension; later repeats of a marker stay as typed. The two markers cannot be
// mistaken for each other, as #FNAME does not contain #NAME. With no file name both become empty
// text.
AnsiString TitleText(const AnsiString &Template, const AnsiString &FileName)
{
    AnsiString text = Template;
    AnsiString name = ExtractFileName(FileName);
    auto at = text.find("#FNAME");
    if (at != AnsiString::npos)
        text.replace(at, 6, name);
    AnsiString bare = name.substr(0, name.size() - ExtractFileExt(name).size());
    at = text.find("#NAME");
    if (at != AnsiString::npos)
        text.replace(at, 5, bare);
    return text;
}

// Builds the whole file in memory, a 54-byte header followed by the pixels, and hands it over in
// one piece to be written. An image of 2 by 2 pixels has 16 bytes of pixels and makes a file of
// 70. At 32 bits a pixel each row is already a multiple of four bytes, so rows need no filler.
// False means a null image or a failed write.
bool SaveBitmap32(const QImage &Image, const AnsiString &FileName)
{
    QImage image = Image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return false;
    const quint32 width = quint32(image.width()), height = quint32(image.height());
    const quint32 imageBytes = width * height * 4;
    QByteArray data;
    data.reserve(int(54 + imageBytes));
    auto put16 = [&](quint16 v) {
        data.append(char(v & 0xff));
        data.append(char(v >> 8));
    };
    // Shifting sends the lowest byte first whatever the machine's own byte order, as the format
    // requires: 54 goes out as 54, 0, 0, 0.
    auto put32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            data.append(char((v >> (8 * i)) & 0xff));
    };
    data.append("BM", 2);
    put32(54 + imageBytes);
    put32(0);
    // The offset of the pixels: 14 bytes of file header plus the 40 bytes of image header whose
    // size follows next.
    put32(54);
    put32(40);
    put32(width);
    put32(height); // positive: rows stored bottom-up
    put16(1);
    put16(32);
    put32(0); // uncompressed
    put32(imageBytes);
    put32(2835); // 72 dpi
    put32(2835);
    put32(0);
    put32(0);
    // QImage counts rows from the top, so the last row is written first to agree with the positive
    // height in the header.
    for (int y = int(height) - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (quint32 x = 0; x < width; ++x) {
            quint32 p = row[x];
            data.append(char(p & 0xff));         // blue
            data.append(char((p >> 8) & 0xff));  // green
            data.append(char((p >> 16) & 0xff)); // red
            data.append(char(0));                // pad
        }
    }
    return WriteFileAtomically(FileName, data.toStdString());
}

// ---------------------------------------------------------------------------------------------
// The drawing area

TThreeDGLArea::TThreeDGLArea(TThreeDGUI *Owner) : QOpenGLWidget(Owner), Window(Owner)
{
    setObjectName("GLArea");
    // The buffer keeps the last frame between paints: a frame drawn by Render is shown as it is,
    // and the snapshot reads the frame the user sees.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setCursor(Qt::CrossCursor);
    // Move events now arrive with no button held as well, so GLMouseMove is also called while the
    // pointer merely hovers.
    setMouseTracking(true);
}

// Qt calls this with the area's context current before the first resize and paint, and again if it
// has to make a new context. Anything kept in a context, such as lights, matrices and font lists,
// therefore has to be set up from GLInitialise and not just once in the constructor.
void TThreeDGLArea::initializeGL()
{
    Window->GLInitialise();
}
void TThreeDGLArea::resizeGL(int, int)
{
    Window->GLResize();
}
// Qt has made the context current before this call, which is why GLPaint, unlike Render, goes
// straight to drawing without calling MakeCurrent.
void TThreeDGLArea::paintGL()
{
    Window->GLPaint();
}
void TThreeDGLArea::mousePressEvent(QMouseEvent *event)
{
    Window->GLMouseDown(event);
}
void TThreeDGLArea::mouseMoveEvent(QMouseEvent *event)
{
    Window->GLMouseMove(event);
}
void TThreeDGLArea::mouseReleaseEvent(QMouseEvent *event)
{
    Window->GLMouseUp(event);
}
void TThreeDGLArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    Window->GLDoubleClick(event);
}
void TThreeDGLArea::wheelEvent(QWheelEvent *event)
{
    Window->GLWheel(event);
}

// ---------------------------------------------------------------------------------------------
// Form

QAction *TThreeDGUI::AddItem(QMenu *Menu, const char *Name, const char *Caption, const QKeySequence &Shortcut,
                             bool Checkable, bool Ticked, void (TThreeDGUI::*Handler)())
{
    // Handler may be null. The item then just holds a tick for other code to read, like
    // CNoAutoFit, or its caller connects it separately, like the font sizes that need an argument.
    auto *item = Menu->addAction(QString::fromUtf8(Caption));
    item->setObjectName(Name);
    item->setShortcut(Shortcut);
    // Checkable has to be set before the tick, which counts only on a checkable item. Neither call
    // runs the command: triggered comes from a click, a shortcut or trigger(), not from
    // setChecked, and this lets the rest of the window correct a tick without starting the command
    // again.
    item->setCheckable(Checkable);
    item->setChecked(Ticked);
    if (Handler)
        connect(item, &QAction::triggered, this, [this, Handler] {
            // A failure is reported here, never passed through Qt; the command's guards have put
            // back what it changed.
            platform::RunReporting([this, Handler] { (this->*Handler)(); },
                                   [](const std::string &What) { ShowMessage(What); },
                                   [] {
                                       std::fputs("Arbolyx: a command of the 3D window failed and its "
                                                  "message could not be shown\n",
                                                  stderr);
                                   });
        });
    return item;
}

QAction *TThreeDGUI::AddRadio(QMenu *Menu, QActionGroup *Group, const char *Name, const char *Caption,
                              bool Ticked, void (TThreeDGUI::*Handler)())
{
    // An action group is exclusive unless told otherwise, so ticking this item unticks its
    // neighbours. The caller must give exactly one item of the group its starting tick.
    QAction *item = AddItem(Menu, Name, Caption, QKeySequence(), true, Ticked, Handler);
    Group->addAction(item);
    return item;
}

// The ticks given here are the starting state of the drawing, because DrawFrame and LayoutPanels
// ask the actions themselves instead of keeping copies. The menus must therefore exist before
// LayoutPanels runs or a frame is drawn.
void TThreeDGUI::BuildMenus()
{
    using K = QKeySequence;
    auto sub = [this](QMenu *parent, const char *name, const char *caption) {
        QMenu *m = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
        m->setObjectName(name);
        return m;
    };
    File1 = sub(nullptr, "File1", "File");
    SaveImage1 = AddItem(File1, "SaveImage1", "Save To Bitmap", K("Ctrl+S"), false, false,
                         &TThreeDGUI::SaveImage1Click);
    Edit1 = sub(nullptr, "Edit1", "Edit");
    InterpolateZ1 = AddItem(Edit1, "InterpolateZ1", "Z Interpolation", K("Ctrl+W"), false, false,
                            &TThreeDGUI::InterpolateZ1Click);

    Rendering1 = sub(nullptr, "Rendering1", "Rendering");
    menuShowReconstruction = AddItem(Rendering1, "menuShowReconstruction", "Show Reconstruction", K(), true,
                                     true, &TThreeDGUI::menuShowReconstructionClick);
    ShowSphere = AddItem(Rendering1, "ShowSphere", "Show Guide Sphere", K(Qt::Key_F5), true, true,
                         &TThreeDGUI::ShowSphereClick);
    Skeletonise = AddItem(Rendering1, "Skeletonise", "Skeletonise Tree", K(Qt::Key_F6), true, false,
                          &TThreeDGUI::SkeletoniseClick);
    CWhiteBack = AddItem(Rendering1, "CWhiteBack", "White Background", K(Qt::Key_F7), true, false,
                         &TThreeDGUI::CWhiteBackClick);
    Anaglyph1 = sub(Rendering1, "AnaglyphRendering1", "Anaglyph Rendering");
    CAnaglyph =
        AddItem(Anaglyph1, "CAnaglyph", "Enabled", K(Qt::Key_F10), true, false, &TThreeDGUI::CAnaglyphClick);
    CReverseAnaglyph = AddItem(Anaglyph1, "CReverseAnaglyph", "Reverse colours", K(), true, false,
                               &TThreeDGUI::AnaglyphColoursClick);
    GlassesType1 = sub(Anaglyph1, "GlassesType1", "Glasses Type");
    auto *glasses = new QActionGroup(this);
    CCyan = AddRadio(GlassesType1, glasses, "CCyan", "Red/Cyan", true, &TThreeDGUI::AnaglyphColoursClick);
    CGreen = AddRadio(GlassesType1, glasses, "CGreen", "Red/Green", false, &TThreeDGUI::AnaglyphColoursClick);
    CBlue = AddRadio(GlassesType1, glasses, "CBlue", "Red/Blue", false, &TThreeDGUI::AnaglyphColoursClick);
    CTitle = AddItem(Rendering1, "CTitle", "Title", K(Qt::Key_F8), true, false, &TThreeDGUI::CTitleClick);
    SetTitle1 = AddItem(Rendering1, "SetTitle1", "Set Title", K(), false, false, &TThreeDGUI::SetTitle1Click);
    CScaleBar = AddItem(Rendering1, "CScaleBar", "Scale Bar", K(Qt::Key_F9), true, false,
                        &TThreeDGUI::CScaleBarClick);
    FontSize1 = sub(Rendering1, "FontSize1", "Font Size");
    auto *sizes = new QActionGroup(this);
    // No handler is passed because FontSizeClick takes a pixel size, which the three connections
    // below supply.
    Normal1 = AddRadio(FontSize1, sizes, "Normal1", "Normal", true, nullptr);
    Large1 = AddRadio(FontSize1, sizes, "Large1", "Large", false, nullptr);
    Largest1 = AddRadio(FontSize1, sizes, "Largest1", "Largest", false, nullptr);
    connect(Normal1, &QAction::triggered, this, [this] { FontSizeClick(16); });
    connect(Large1, &QAction::triggered, this, [this] { FontSizeClick(32); });
    connect(Largest1, &QAction::triggered, this, [this] { FontSizeClick(48); });
    ShowOpenGLInfo1 = AddItem(Rendering1, "ShowOpenGLInfo1", "Show OpenGL Info...", K(), false, false,
                              &TThreeDGUI::ShowOpenGLInfo1Click);

    Viewing1 = sub(nullptr, "Viewing1", "Viewing");
    FrontView1 = AddItem(Viewing1, "FrontView1", "Reset to Front View       Home", K(), false, false,
                         &TThreeDGUI::FrontView1Click);
    SideView1 = AddItem(Viewing1, "SideView1", "Reset to Side View         End", K(), false, false,
                        &TThreeDGUI::SideView1Click);
    CNoAutoFit = AddItem(Viewing1, "CNoAutoFit", "Suppress auto-fitting", K(), true, false, nullptr);

    Overlay1 = sub(nullptr, "Overlay1", "Overlay");
    menuOverlayData = AddItem(Overlay1, "menuOverlayData", "Show Image Stack", K(Qt::Key_F11), true, false,
                              &TThreeDGUI::menuOverlayDataClick);
    menuBoundingBox = AddItem(Overlay1, "menuBoundingBox", "Show Bounding Box", K(), true, true,
                              &TThreeDGUI::menuBoundingBoxClick);
    Options1 = sub(Overlay1, "Options1", "Options");
    menuTextured =
        AddItem(Options1, "menuTextured", "Textured", K(), true, true, &TThreeDGUI::menuTexturedClick);
    menuTransparent = AddItem(Options1, "menuTransparent", "Transparent", K(), true, true,
                              &TThreeDGUI::menuTransparentClick);
    menuSliceZOnly = AddItem(Options1, "menuSliceZOnly", "Only slice in Z axis", K(), true, false,
                             &TThreeDGUI::menuSliceZOnlyClick);
    ColourMapping1 = sub(Overlay1, "ColourMapping1", "Colour Mapping");
    auto *colours = new QActionGroup(this);
    auto mapping = &TThreeDGUI::OverlayMappingClick;
    menuGreyScale = AddRadio(ColourMapping1, colours, "menuGreyScale", "Greyscale", true, mapping);
    menuJet = AddRadio(ColourMapping1, colours, "menuJet", "Jet", false, mapping);
    menuHotMetal = AddRadio(ColourMapping1, colours, "menuHotMetal", "Hot Metal", false, mapping);
    menuIce = AddRadio(ColourMapping1, colours, "menuIce", "Ice", false, mapping);
    menuHSV = AddRadio(ColourMapping1, colours, "menuHSV", "HSV", false, mapping);
    menuArterial = AddRadio(ColourMapping1, colours, "menuArterial", "Arterial", false, mapping);
    TranslucencyMapping1 = sub(Overlay1, "TranslucencyMapping1", "Translucency Mapping");
    Directionality1 = sub(TranslucencyMapping1, "Directionality1", "Directionality");
    // Colour, direction and function type each have their own group, so one item of each is ticked
    // at the same time. All of them share the handler OverlayMappingClick, which makes the overlay
    // anew from the whole combination.
    auto *direction = new QActionGroup(this);
    menuBrightOpaque =
        AddRadio(Directionality1, direction, "menuBrightOpaque", "Brightest most opaque", true, mapping);
    menuDarkOpaque =
        AddRadio(Directionality1, direction, "menuDarkOpaque", "Darkest most opaque", false, mapping);
    FunctionType1 = sub(TranslucencyMapping1, "FunctionType1", "Function Type");
    auto *function = new QActionGroup(this);
    menuQuadratic = AddRadio(FunctionType1, function, "menuQuadratic", "Quadratic", true, mapping);
    menuQuadratic2 = AddRadio(FunctionType1, function, "menuQuadratic2", "Quadratic 2", false, mapping);
    menuQuadratic3 = AddRadio(FunctionType1, function, "menuQuadratic3", "Quadratic 3", false, mapping);
    menuBand = AddRadio(FunctionType1, function, "menuBand", "Band", false, mapping);
    // Qt reports a click on the ticked item of a radio group as a trigger too, without a toggle:
    // the toggles tell a new mapping from a click that changes nothing.
    for (QAction *item :
         {menuGreyScale, menuJet, menuHotMetal, menuIce, menuHSV, menuArterial, menuBrightOpaque,
          menuDarkOpaque, menuQuadratic, menuQuadratic2, menuQuadratic3, menuBand})
        connect(item, &QAction::toggled, this, [this](bool Ticked) { MappingChanged |= Ticked; });
    CentreSubcube1 = AddItem(Overlay1, "CentreSubcube1", "Centre Subsection", K(), false, false,
                             &TThreeDGUI::CentreSubcube1Click);

    Panels1 = sub(nullptr, "Panels1", "Panels");
    auto panel = &TThreeDGUI::PanelItemClick;
    menuAnimationPanel = AddItem(Panels1, "menuAnimationPanel", "Animation Controls", K(), true, true, panel);
    menuGeometryPanel = AddItem(Panels1, "menuGeometryPanel", "Geometry Controls", K(), true, true, panel);
    menuAnaglyphPanel = AddItem(Panels1, "menuAnaglyphPanel", "Anaglyph Controls", K(), true, false, panel);
    menuOverlayPanel = AddItem(Panels1, "menuOverlayPanel", "Overlay Controls", K(), true, false, panel);
}

QScrollBar *TThreeDGUI::AddBar(QWidget *Box, const char *Name, const char *Label, int Min, int Max,
                               int Position)
{
    // Box must already have a QVBoxLayout, since the cast is not checked. An empty Label adds no
    // caption, for boxes whose own title says enough.
    auto *layout = static_cast<QVBoxLayout *>(Box->layout());
    if (Label && *Label)
        layout->addWidget(new QLabel(Label, Box));
    auto *bar = new QScrollBar(Qt::Horizontal, Box);
    bar->setObjectName(Name);
    // The range must come before the value: a new scroll bar runs from 0 to 99 and would cut a
    // position of 400 down to 99.
    bar->setRange(Min, Max);
    bar->setPageStep(0);
    bar->setValue(Position);
    layout->addWidget(bar);
    return bar;
}

void TThreeDGUI::BuildControls()
{
    auto *central = new QWidget(this);
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The area is given this window so that it can forward its events here. It is then moved under
    // the central widget, which from that point owns it; the pointer back to the window is not
    // affected.
    GLArea = new TThreeDGLArea(this);
    GLArea->setParent(central);
    row->addWidget(GLArea, 1);
    Panel1 = new QWidget(central);
    Panel1->setObjectName("Panel1");
    // Leaves margins of 8 on both sides of controls 160 wide. The constructor subtracts this width
    // to work out a square drawing area, so it has to stay fixed.
    Panel1->setFixedWidth(176);
    row->addWidget(Panel1);
    setCentralWidget(central);

    // Panel1 has no layout, so its children are placed by hand. The two buttons end at y 65 and
    // the groups are stacked from 72 by LayoutPanels; moving a button means changing that start as
    // well.
    Button2 = new QPushButton("Fit To Volume", Panel1);
    Button2->setObjectName("Button2");
    Button2->setGeometry(8, 8, 160, 25);
    BAnim = new QPushButton("Rotate!", Panel1);
    BAnim->setObjectName("BAnim");
    BAnim->setGeometry(8, 40, 160, 25);

    auto group = [this](const char *name, const char *caption) {
        auto *box = new QGroupBox(caption, Panel1);
        box->setObjectName(name);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(6, 4, 6, 4);
        layout->setSpacing(2);
        return box;
    };
    panelAnimation = group("panelAnimation", "Rotation Speed");
    trackRotationSpeed = AddBar(panelAnimation, "trackRotationSpeed", "", 1, 1000, 400);
    panelGeometry = group("panelGeometry", "Reconstruction Geometry");
    // The bars hold whole numbers that are scaled where they are read: 100 to 2000 here means a Z
    // factor of 1.0 to 20.0, and 0 to 100 on the next one means a minimum radius of 0 to 5.0.
    ZAmplification = AddBar(panelGeometry, "ZAmplification", "Z Amplification", 100, 2000, 100);
    TRadiusMult = AddBar(panelGeometry, "TRadiusMult", "Minimum Radius", 0, 100, 0);
    panelAnaglyph = group("panelAnaglyph", "Anaglyph Separation Angle");
    TViewAngle = AddBar(panelAnaglyph, "TViewAngle", "", 0, 100, 50);
    panelOverlay = group("panelOverlay", "Data Overlay");
    barThreshold = AddBar(panelOverlay, "barThreshold", "Masking threshold", 0, 100, 0);
    checkGTThresh = new QCheckBox("Show Greater Than", panelOverlay);
    checkGTThresh->setObjectName("checkGTThresh");
    checkGTThresh->setChecked(true);
    panelOverlay->layout()->addWidget(checkGTThresh);
    trackAlphaScale = AddBar(panelOverlay, "trackAlphaScale", "Opacity", 0, 100, 100);
    trackLuminosity = AddBar(panelOverlay, "trackLuminosity", "Luminosity", 0, 100, 100);
    panelOverlay->layout()->addWidget(new QLabel("Overlay sectioning", panelOverlay));
    progXMinSection = AddBar(panelOverlay, "progXMinSection", "", 0, 100, 0);
    progXMaxSection = AddBar(panelOverlay, "progXMaxSection", "", 0, 100, 100);
    progYMinSection = AddBar(panelOverlay, "progYMinSection", "", 0, 100, 0);
    progYMaxSection = AddBar(panelOverlay, "progYMaxSection", "", 0, 100, 100);
    progZMinSection = AddBar(panelOverlay, "progZMinSection", "", 0, 100, 0);
    progZMaxSection = AddBar(panelOverlay, "progZMaxSection", "", 0, 100, 100);
    // Done once the boxes are filled, because the height comes from their contents. The y of 0 is
    // provisional until LayoutPanels places them.
    for (QGroupBox *box : {panelAnimation, panelGeometry, panelAnaglyph, panelOverlay})
        box->setGeometry(8, 0, 160, box->sizeHint().height());

    // Connected only after the bars have their starting values, so building the window does not
    // set off a redraw for each of them.
    connect(ZAmplification, &QScrollBar::valueChanged, this, [this] { ZAmplificationChange(); });
    connect(TRadiusMult, &QScrollBar::valueChanged, this, [this] { TRadiusMultChange(); });
    connect(TViewAngle, &QScrollBar::valueChanged, this, [this] { TViewAngleChange(); });
    for (QScrollBar *bar : {barThreshold, trackAlphaScale, trackLuminosity, progXMinSection, progXMaxSection,
                            progYMinSection, progYMaxSection, progZMinSection, progZMaxSection})
        connect(bar, &QScrollBar::valueChanged, this, [this] { OverlayControlChange(); });
    // Uses clicked, which a change of the tick from code does not emit, so only the user's own
    // click redraws.
    connect(checkGTThresh, &QCheckBox::clicked, this, [this] { OverlayControlChange(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(BAnim, &QPushButton::clicked, this, [this] { BAnimClick(); });
    connect(trackRotationSpeed, &QScrollBar::valueChanged, this, [this] { trackRotationSpeedChange(); });
}

// Builds the controls first and then tests OpenGL, so a failure leaves a complete window that is
// marked unusable and not a half-built object. On those early returns ArcBall and Overlay are
// still null, which is why later code tests them before use.
TThreeDGUI::TThreeDGUI(QWidget *parent) : QMainWindow(parent)
{
    setObjectName("ThreeDGUI");
    setWindowTitle("3 Dimensional Visualisation Window of Doom");
    setCursor(Qt::CrossCursor);
    SetIdentity(ModelTransform, 4);
    SetIdentity(LastRotation, 3);
    SetIdentity(ThisRotation, 3);
    SetIdentity(ProjectionMatrix, 4);
    for (double &m : ModelviewMatrix)
        m = 0;
    // Kept as a replaceable function so that another way of asking can be put in its place. Cancel
    // leaves the value as it was and answers false; accepting an empty text answers true with an
    // empty value.
    InputQuery = [this](const QString &caption, const QString &prompt, QString &value) {
        bool ok = false;
        QString answer = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, value, &ok);
        if (ok)
            value = answer;
        return ok;
    };
    BuildMenus();
    BuildControls();
    platform::FitToScreen(this, QSize(806, 719));
    LayoutPanels();

    // 1. The rendering context.
    try {
        // Makes a context current that is separate from the drawing area's. The version and limit
        // queries and the first InitialiseView below depend on it, as the area has no context
        // before it is shown.
        if (!SetupOpenGL(DC, RC)) {
            MessageDlg("OpenGL Initialisation Error: 3D Window could not be opened successfully\n\n"
                       "The problem here rests with the sorry heap of transistors in front of you, not the "
                       "application: try updating your OpenGL drivers.",
                       TMsgDlgType::mtWarning, mbOK);
            // UsableFlag answers a reference, so this also changes the host's flag when there is
            // one, and the rest of the program learns that the 3D window is off.
            UsableFlag() = false;
            return;
        }
    } catch (const std::exception &) {
        ShowMessage("A serious error occurred while initialising OpenGL.  The 3D visualisation window is now "
                    "disabled.");
        UsableFlag() = false;
        return;
    }
    NextStage(2);

    // 2. The dormant 3D-texture overlay kind is never made.
    if (GetThreeDHost().Textures3D)
        *GetThreeDHost().Textures3D = false;
    else
        OwnTextures3D = false;
    NextStage();

    // 3. Version and limits.
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    AnsiString versionText;
    if (!version) {
        ShowMessage(
            "Some error occurred while querying the OpenGL version.   Shuffle your tarot deck and take the "
            "top card to get an indication of why.");
        versionText = "Unknown";
    } else {
        versionText = AnsiString(version).substr(0, 29);
    }
    NextStage();
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    MaxTextureSize = size;
    // Set back to 0 because a query that OpenGL refuses leaves the variable untouched; otherwise
    // the 2D limit read just before would pass for the 3D one.
    size = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &size);
    Max3DTextureSize = size;
    NextStage();
    OpenGLVersion = "OpenGL " + versionText;
    NextStage();

    // 4. Square the drawing area: its height becomes its width.
    ResizeGuard = true;
    // Before the first show the layout has not run: the menu bar is the only thing above the
    // client area.
    const int chrome = menuBar()->sizeHint().height();
    // The area's width is the window's less the side panel, for instance 806 - 176 = 630, and that
    // figure plus the menu bar becomes the window's height. At least 1 is kept in case the window
    // is narrower than the panel.
    platform::FitToScreen(this, QSize(width(), chrome + std::max(1, width() - Panel1->width())));
    ResizeGuard = false;
    NextStage();
    // 5. The viewport follows the drawing area on every frame.
    NextStage();
    // 6, 7. The tree is the main window's, asked for on every frame.
    NextStage();
    // 8.
    try {
        // This sets up the probing context and fills ProjectionMatrix. The drawing area's context
        // shares none of this state, so GLInitialise calls the same method again there.
        InitialiseView();
    } catch (const std::exception &) {
        ShowMessage(
            "Error: could not successfully initialise the visualisation world.  The 3D window will have "
            "to be disabled, I'm afraid");
        UsableFlag() = false;
        return;
    }
    NextStage();
    // 9. The arcball and the matrices.
    ArcBall = std::make_unique<ArcBall_t>(float(GLWidth()), float(GLHeight()));
    SetIdentity(ModelTransform, 4);
    SetIdentity(LastRotation, 3);
    SetIdentity(ThisRotation, 3);
    NextStage();
    // 10. The font is made in the drawing area's own context when it first shows.
    Zoom = 1.0f;
    PanX = PanY = PanZ = 0;
    FontSize = 16;
    TitleTemplate = "Morphology file: #FNAME";
    NextStage();
    // 11. The volume overlay, drawn and made through the overlay hooks.
    try {
        // The hooks are set only after the overlay object exists. If making it throws, they stay
        // empty and the rest of the window works without an overlay, because each caller tests a
        // hook before using it.
        Overlay = std::make_unique<MultiTextureOverlay>();
        Overlay->MakeContextCurrent = [this] { MakeCurrent(); };
        OverlayRender = [this] { RenderStackOverlay(); };
        OverlayGenerate = [this] { return GenerateOverlayTextures(); };
        OverlayFree = [this] { FreeOverlayTextures(); };
    } catch (const std::exception &) {
        Overlay.reset();
        ShowMessage(
            "Access violation while allocating texture objects for 3D visualisation.  As a result, 3D "
            "data overlay visualisation may crash application if used.   Error might be solved by "
            "updating the version of OpenGL on this computer.  Hopefully.");
    }
    NextStage();
    // 12.
    InFailure = ResetTried = false;
    LayoutPanels();
    NextStage();
    // The probing context is let go but not destroyed; FormDestroy releases it. From here on
    // drawing uses the area's own context.
    RC->doneCurrent();
}

// Runs before the base class deletes the child widgets, so GLArea and its context still exist
// while the font is deleted.
TThreeDGUI::~TThreeDGUI()
{
    FormDestroy();
}

// Can be called ahead of the destructor, since the flag makes a second call do nothing. The same
// flag stops Render and GLPaint from drawing once the resources are going away.
void TThreeDGUI::FormDestroy()
{
    if (Destroyed)
        return;
    Destroyed = true;
    try {
        // The font's display lists live in the area's context and can be deleted only while it is
        // current. If the area was never shown there is no such context and no font to delete.
        if (MakeCurrent()) {
            KillFont();
            DoneCurrent();
        }
        if (OverlayFree)
            OverlayFree();
        OverlayOn = false;
        CloseOpenGL(DC, RC);
    } catch (const std::exception &) {
        ShowMessage("Error during deallocation of 3D visualisation window.");
    }
    ResizeGuard = true;
}

// ---------------------------------------------------------------------------------------------
// Services

bool &TThreeDGUI::UsableFlag()
{
    // The host's flag wins when there is one, so that both sides look at the same value; the
    // window's own flag serves only when no host flag is set.
    return GetThreeDHost().View3DUsable ? *GetThreeDHost().View3DUsable : OwnUsable;
}

bool TThreeDGUI::Usable() const
{
    return GetThreeDHost().View3DUsable ? *GetThreeDHost().View3DUsable : OwnUsable;
}

// Asked for again at each use and never kept, since the tree belongs to the main window and may be
// replaced. Null means there is no tree, and callers have to allow for it.
TreeHandler *TThreeDGUI::Tree() const
{
    return GetThreeDHost().Tree ? GetThreeDHost().Tree() : nullptr;
}

int TThreeDGUI::ShowMessageDialog(const AnsiString &Text, TMsgDlgType Type, unsigned Buttons)
{
    if (GetThreeDHost().ShowMessageDialog)
        return GetThreeDHost().ShowMessageDialog(Text, Type, Buttons);
    return MessageDlg(Text, Type, Buttons);
}

int TThreeDGUI::GLWidth() const
{
    // In Qt's logical pixels, the units of mouse events. Device pixels, which OpenGL counts in,
    // need devicePixelRatioF as well.
    return GLArea->width();
}

int TThreeDGUI::GLHeight() const
{
    return GLArea->height();
}

// Answers false until Qt has set up the area at its first show; no OpenGL call may follow a false.
// After a true the caller gives the context back with DoneCurrent.
bool TThreeDGUI::MakeCurrent()
{
    if (!GLArea->isValid())
        return false;
    GLArea->makeCurrent();
    return QOpenGLContext::currentContext() != nullptr;
}

void TThreeDGUI::DoneCurrent()
{
    GLArea->doneCurrent();
}

// ---------------------------------------------------------------------------------------------
// View set-up

void TThreeDGUI::InitialiseView()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At z 0 the box shows x and y from -1.5 to 1.5, so the window's edge is 1.5 units from the
    // centre and the guide sphere of that radius just fills it.
    glOrtho(-1.5, 1.5, -1.5, 1.5, -1.5, 8);
    gluLookAt(0, 0, 3, 0, 0, 0, 0, 1, 0);
    glGetFloatv(GL_PROJECTION_MATRIX, ProjectionMatrix);
    // A slight perspective: w = 1 - 0.12 z.
    ProjectionMatrix[11] = -0.12f;
    // The changed entry is only in the copy, so the matrix is loaded back. It makes nearer things
    // larger: at z 1, w is 0.88 and x grows by about 1.14. It also moves the clipping planes,
    // leaving z from about -11.6 to 2.87 visible.
    glLoadMatrixf(ProjectionMatrix);
    glMatrixMode(GL_MODELVIEW);
    const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 0.1f};
    const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 0.6f};
    const GLfloat position[] = {0.0f, 0.0f, 2.0f, 1.0f};
    const GLfloat specular[] = {1.0f, 0.3f, 0.3f, 0.2f};
    glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    // OpenGL transforms the position by the modelview in force at this call, which is the identity
    // in a fresh context. The light therefore stays fixed to the viewer while the model turns
    // under it.
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glLightfv(GL_LIGHT1, GL_SPECULAR, specular);
    glEnable(GL_LIGHT1);
    glEnable(GL_DEPTH_TEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    // The frame scales the model by Zoom, which scales its normals too. Without renormalising, the
    // lit surfaces would change brightness with the zoom.
    glEnable(GL_NORMALIZE);
}

// Needs a current context. In GLInitialise it must follow InitialiseView, which sets the ambient
// light for a dark background whatever the tick says.
void TThreeDGUI::ApplyLightAmbient()
{
    const GLfloat light[] = {0.6f, 0.6f, 0.6f, 0.1f};
    const GLfloat dark[] = {0.3f, 0.3f, 0.3f, 0.1f};
    glLightfv(GL_LIGHT1, GL_AMBIENT, CWhiteBack->isChecked() ? light : dark);
}

// Makes one display list for each character from 32 to 127: Qt paints the character into a grey
// image, pixels of 128 and above become set bits, and glBitmap is recorded with them. The context
// must be current and the old font already killed, or its lists would be lost. It throws when no
// lists are to be had, and callers then set FontBase to 0.
void TThreeDGUI::BuildFont()
{
    FontBase = glGenLists(96);
    if (FontBase == 0)
        throw platform::Exception("no display lists for the font");
    QFont font("Arial");
    font.setPixelSize(FontSize);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    QFontMetrics metrics(font);
    const int height = std::max(1, metrics.ascent() + metrics.descent());
    GLint alignment = 4;
    // The bit rows below are packed to whole bytes. Under the usual alignment of 4, OpenGL would
    // read a 2-byte row as 4 bytes and run past the buffer. The old setting is put back at the end
    // for other uploads.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int c = 32; c < 128; ++c) {
        const QString text = QString(QChar(char16_t(c)));
        const int advance = std::max(0, metrics.horizontalAdvance(text));
        const int width = std::max(1, advance);
        QImage glyph(width, height, QImage::Format_Grayscale8);
        glyph.fill(0);
        {
            QPainter painter(&glyph);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(0, metrics.ascent(), text);
        }
        // Rounds up to whole bytes, so a width of 9 takes 2. The leftmost pixel is the highest
        // bit: pixel 10 goes into byte 1 with the mask 0x80 >> 2.
        const int rowBytes = (width + 7) / 8;
        std::vector<GLubyte> bits(std::size_t(rowBytes) * std::size_t(height), 0);
        for (int y = 0; y < height; ++y) {
            const uchar *line = glyph.constScanLine(height - 1 - y); // bitmaps run bottom-up
            for (int x = 0; x < width; ++x)
                if (line[x] >= 128)
                    bits[std::size_t(y * rowBytes + x / 8)] |= GLubyte(0x80 >> (x % 8));
        }
        glNewList(FontBase + unsigned(c - 32), GL_COMPILE);
        // The origin is raised by the descent so that the raster position is the baseline. The
        // advance then moves that position along, which is how calling the lists one after another
        // sets a line of text. The bits are copied into the list here, so the vector may go.
        glBitmap(width, height, 0.0f, float(metrics.descent()), float(advance), 0.0f, bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// Needs the font's context to be current. Zero marks that there is no font, so calling this twice
// does no harm and DrawText knows to draw nothing.
void TThreeDGUI::KillFont()
{
    if (FontBase != 0)
        glDeleteLists(FontBase, 96);
    FontBase = 0;
}

void TThreeDGUI::DrawText(const AnsiString &Text)
{
    if (FontBase == 0)
        return;
    // Only the characters the font has lists for: any other byte would call an unrelated list.
    std::vector<GLubyte> codes;
    // The limit counts kept characters only. Bytes from 128 up are dropped, so an accented letter
    // in UTF-8 disappears from the text and does not become something else.
    for (unsigned char c : Text) {
        if (codes.size() >= MaxDrawnText)
            break;
        if (c >= 32 && c < 128)
            codes.push_back(c);
    }
    if (codes.empty())
        return;
    glPushAttrib(GL_LIST_BIT);
    // List numbers are this base plus the character code, so code 65 calls FontBase + 33, the list
    // made for it. The base is restored afterwards because other drawing may use display lists of
    // its own.
    glListBase(FontBase - 32);
    glCallLists(GLsizei(codes.size()), GL_UNSIGNED_BYTE, codes.data());
    glPopAttrib();
}

void TThreeDGUI::DrawScaleBar()
{
    int microns = 0;
    float length = 0;
    if (!ScaleBarFor(Zoom, microns, length))
        return;
    glDisable(GL_LIGHTING);
    // The colour must be set before the raster position, which takes a copy of the current colour;
    // a later glColor would not change the text.
    if (CWhiteBack->isChecked())
        glColor3f(0, 0, 0);
    else
        glColor3f(1, 1, 1);
    // A quarter of the font size, so that bar and label grow together: 4 pixels for size 16 and 12
    // for size 48.
    glLineWidth(FontSize * 4 * 0.0625f);
    glBegin(GL_LINES);
    // Drawn at z 0, where w is 1, so the bar's length on the screen is exactly the value from
    // ScaleBarFor. That holds only while the modelview is the identity, as DrawFrame leaves it for
    // this call.
    glVertex3f(-1.35f, -1.35f, 0);
    glVertex3f(-1.35f + length, -1.35f, 0);
    glEnd();
    RasterPosAtWindowPlaceOf(-0.7f, -0.68f, 4.0f);
    DrawText(IntToStr(microns) + " microns");
}

void TThreeDGUI::DrawTitle()
{
    glDisable(GL_LIGHTING);
    if (CWhiteBack->isChecked())
        glColor3f(0, 0, 0);
    else
        glColor3f(1, 1, 1);
    RasterPosAtWindowPlaceOf(-0.7f, 0.68f, 4.0f);
    // Asked for on each frame, so the title follows the file now open. Without the hook the name
    // is empty and the title shows just the text around the marker.
    AnsiString file = GetThreeDHost().MorphFileName ? GetThreeDHost().MorphFileName() : AnsiString();
    DrawText(TitleText(TitleTemplate, file));
}

// ---------------------------------------------------------------------------------------------
// Frame

void TThreeDGUI::DrawFrame(AnsiString &TreeError, AnsiString &OverlayError)
{
    // Draws one whole frame from the current ticks, sliders and view state, and needs the context
    // current. It shows no message itself, because it also runs inside paints: failures go out
    // through the two strings and a cancel through DrawCancelled. The viewport is in device
    // pixels, so an area 630 wide at a ratio of 1.5 gets 945.
    const qreal ratio = GLArea->devicePixelRatioF();
    glViewport(0, 0, int(GLArea->width() * ratio), int(GLArea->height() * ratio));
    // An anaglyph frame ends with one eye's mask still in force, and glClear obeys the mask.
    // Opening the three colours first lets the old frame be wiped completely.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    const int passes = CAnaglyph->isChecked() ? 2 : 1;
    const bool white = CWhiteBack->isChecked();
    if (white)
        glClearColor(1, 1, 1, 1);
    else
        glClearColor(0, 0, 0, 1);
    // Colour is cleared once but depth in each pass: the second eye must add to the first eye's
    // picture without being hidden behind its depths.
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    for (int p = 0; p < passes; ++p) {
        glClear(GL_DEPTH_BUFFER_BIT);
        glPushMatrix();
        glLoadIdentity();
        // Scale bar and title are drawn on the identity matrix, before the eye's shift and the
        // model's turn, so they stay in place while the model moves.
        if (CScaleBar->isChecked())
            DrawScaleBar();
        if (CTitle->isChecked())
            DrawTitle();
        if (passes == 2) {
            glLoadIdentity();
            // p settles the side the view is shifted to and eye settles the colours, so reversing
            // swaps the colours and leaves the geometry alone. Eye 0 gets green and blue for
            // Red/Cyan, or just one of them for the other glasses; eye 1 gets red.
            const int eye = CReverseAnaglyph->isChecked() ? 1 - p : p;
            if (eye == 0)
                glColorMask(GL_FALSE, CCyan->isChecked() || CGreen->isChecked(),
                            CCyan->isChecked() || CBlue->isChecked(), GL_FALSE);
            else
                glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
            // Degrees turned to each side: the starting value of 50 gives about 1.67, so the two
            // eyes differ by about 3.3.
            const float angle = TViewAngle->value() / 30.0f;
            if (p == 0) {
                glTranslatef(-0.02f, 0, 0);
                glRotatef(-angle, 0, 1, 0);
            } else {
                glTranslatef(0.02f, 0, 0);
                glRotatef(angle, 0, 1, 0);
            }
        }
        // The last call acts first on a point: it is panned, scaled by Zoom, turned over about x,
        // rotated by ModelTransform, and last shifted for the eye. PanX, PanY and PanZ are thus in
        // the tree's own units, and changing the order would change what they mean.
        glMultMatrixf(ModelTransform);
        glRotatef(180, 1, 0, 0);
        if (ShowSphere->isChecked()) {
            if (white)
                glColor3f(0.7f, 0.7f, 0.7f);
            else
                glColor3f(1, 1, 1);
            glEnable(GL_COLOR_MATERIAL);
            glEnable(GL_LIGHTING);
            // The sphere is drawn before the zoom and pan are applied, so it turns with the model
            // but keeps its size and its place in the centre.
            glPushMatrix();
            glRotatef(90, 1, 0, 0);
            glLineWidth(0.5f);
            // GLU answers null when it has no memory for a quadric; the frame then goes on without
            // the sphere.
            if (GLUquadric *sphere = gluNewQuadric()) {
                gluQuadricDrawStyle(sphere, GLU_LINE);
                gluSphere(sphere, 1.5, 10, 10);
                gluDeleteQuadric(sphere);
            }
            glDisable(GL_COLOR_MATERIAL);
            glPopMatrix();
        }
        glScalef(Zoom, Zoom, Zoom);
        glTranslatef(PanX, PanY, PanZ);
        // Kept without the eye's offset, so points map back through the centre of the view.
        KeepFrameModelview();
        if (menuShowReconstruction->isChecked()) {
            if (TreeHandler *tree = Tree()) {
                try {
                    if (Skeletonise->isChecked()) {
                        glDisable(GL_LIGHTING);
                        // TreeDrawn is empty except while Render is showing progress. When it is
                        // set it may throw Cancelled from inside this call.
                        tree->DrawTree3D(1, false, TreeDrawn);
                    } else {
                        glEnable(GL_LIGHTING);
                        glEnable(GL_COLOR_MATERIAL);
                        glShadeModel(GL_SMOOTH);
                        tree->DrawTree3D(0, false, TreeDrawn);
                        glDisable(GL_LIGHTING);
                        glDisable(GL_COLOR_MATERIAL);
                    }
                    // A finished tree means later frames need no progress dialog until the
                    // geometry is applied again. It also clears ResetTried, so a later failure
                    // gets a reset of its own before the window is closed.
                    TreeDrawnOnce = true;
                    ResetTried = false;
                } catch (const platform::Cancelled &) {
                    // A cancel is not an error: it leaves TreeError empty and goes to Render
                    // through DrawCancelled. The matrix is popped on each way out, or the stack
                    // would grow with every interrupted frame.
                    glDisable(GL_LIGHTING);
                    glDisable(GL_COLOR_MATERIAL);
                    glPopMatrix();
                    DrawCancelled = true;
                    return;
                } catch (const std::exception &e) {
                    glPopMatrix();
                    TreeError = e.what();
                    // Callers take an empty string as success, so an exception without a text has
                    // to be given one.
                    if (TreeError.empty())
                        TreeError = "unknown error";
                    return;
                }
            }
        }
        if (OverlayOn) {
            try {
                if (OverlayRender)
                    OverlayRender();
            } catch (const std::exception &e) {
                OverlayError = e.what();
                // An overlay that fails is switched off and freed, and the frame goes on without
                // it, so the tree still appears and the next frame does not meet the same failure.
                OverlayOn = false;
                if (OverlayFree)
                    OverlayFree();
            }
        }
        glPopMatrix();
    }
    FrameDrawn = true;
}

// True for the first drawing of a large tree that is to be shown. TreeDrawnOnce turns it off after
// a completed drawing, and ApplyGeometry turns it on again.
bool TThreeDGUI::DrawNeedsProgress()
{
    TreeHandler *tree = Tree();
    return !TreeDrawnOnce && tree && tree->NodeCount() >= DrawProgressNodes &&
           menuShowReconstruction->isChecked();
}

// Draws at once into the area's buffer and then asks for a paint to show it. The guards cover an
// unusable or destroyed window, a failure being reported or waiting to be, and calls that come
// back in through the progress dialog's events while a frame is half drawn.
void TThreeDGUI::Render()
{
    if (!Usable() || InFailure || FailureQueued || Destroyed || Drawing)
        return;
    // The drawing area has no context until it is first shown; its first paint draws the frame.
    if (!MakeCurrent())
        return;
    AnsiString treeError, overlayError;
    if (DrawNeedsProgress()) {
        // The dialog comes with the first report; its events may paint other windows, after
        // which this context is made current again.
        Drawing = true;
        bool started = false;
        const int count = Tree()->NodeCount();
        // Called with the number of nodes drawn so far and passes on just the multiples of
        // DrawReportStep; 500 nodes of 2000 report 0.25. The context is made current again before
        // the cancel is thrown, because DrawFrame's handler makes OpenGL calls of its own.
        TreeDrawn = [this, &started, count](int Done) {
            if (Done % DrawReportStep != 0)
                return;
            const ThreeDHost &h = GetThreeDHost();
            if (!started && h.StartProgress)
                h.StartProgress("Drawing the reconstruction...", this);
            started = true;
            bool cancel = false;
            if (h.UpdateProgress)
                h.UpdateProgress(AnsiString(), float(Done) / float(count), &cancel);
            MakeCurrent();
            if (cancel)
                throw platform::Cancelled();
        };
        // Runs on every way out, exceptions included. TreeDrawn refers to the local variable
        // started, so it must be emptied before that variable is gone, and Drawing left set would
        // stop all later frames.
        const platform::ScopeGuard finish([this, &started] {
            Drawing = false;
            TreeDrawn = nullptr;
            if (started && GetThreeDHost().EndProgress)
                GetThreeDHost().EndProgress();
        });
        DrawCancelled = false;
        DrawFrame(treeError, overlayError);
        if (DrawCancelled) {
            // The frame without the tree, which stays hidden until the user shows it again.
            menuShowReconstruction->setChecked(false);
            // The cleared colour already holds part of a tree, so the frame is drawn anew. With
            // the tick gone it leaves the tree out and cannot be cancelled again; DrawCancelled
            // stays set for the message below.
            DrawFrame(treeError, overlayError);
        }
    } else {
        DrawFrame(treeError, overlayError);
    }
    // The context is given back before the message boxes, whose event loops may paint this window
    // or others.
    DoneCurrent();
    if (DrawCancelled) {
        DrawCancelled = false;
        ShowMessageDialog("Drawing the reconstruction was cancelled: it is not shown until Rendering > Show "
                          "Reconstruction is ticked again.",
                          TMsgDlgType::mtInformation, mbOK);
    }
    if (!overlayError.empty())
        ReportOverlayFailure(overlayError);
    if (!treeError.empty()) {
        HandleFrameFailure(treeError);
        return;
    }
    // Set before the update so that the coming GLPaint leaves the buffer alone and Qt just shows
    // it. Without it each command would draw its frame twice.
    FramePending = true;
    GLArea->update();
}

void TThreeDGUI::ReportOverlayFailure(const AnsiString &Message)
{
    if (menuOverlayData)
        menuOverlayData->setChecked(false);
    ShowMessageDialog(
        "Error: an exception (" + Message +
            ") was thrown during the rendering of 3D overlays.  Overlays have now been disabled.",
        TMsgDlgType::mtError, mbOK);
}

void TThreeDGUI::HandleFrameFailure(const AnsiString &Message)
{
    // Keeps Render and GLPaint from drawing while a message box is open, or the same failure could
    // be raised again from behind it.
    InFailure = true;
    if (!ResetTried) {
        ShowMessageDialog(
            "Error: an exception (" + Message +
                ") has occurred during rendering the reconstruction.  This is undoubtedly due to "
                "shoddy programming by the hairless ape descendent responsible for this project.   "
                "The 3D will now be fully reset in the hope that it all will start working again.",
            TMsgDlgType::mtError, mbOK);
        try {
            ResetView();
        } catch (const std::exception &) {
            // The next frame meets the same fault and closes the window.
        }
        // The first failure rebuilds the tree's geometry; a second one with no complete tree drawn
        // in between closes the window. Closing clears this flag, so a window shown again has its
        // one reset back.
        ResetTried = true;
    } else {
        ShowMessageDialog(
            "Error: graphical reset has not fixed problem.  Exception (" + Message +
                ") was thrown.  The 3D window will now be closed - please save work, sacrifice goat, "
                "then restart application.",
            TMsgDlgType::mtError, mbOK);
        ResetTried = false;
        close();
    }
    InFailure = false;
}

void TThreeDGUI::GLInitialise()
{
    // A new context starts with an empty buffer, so neither a kept frame nor one waiting to be
    // shown can be relied on.
    FrameDrawn = FramePending = false;
    if (!Usable())
        return;
    InitialiseView();
    ApplyLightAmbient();
    try {
        KillFont();
        BuildFont();
    } catch (const std::exception &) {
        FontBase = 0;
        // Said once the first paint is over, not from inside it.
        QTimer::singleShot(0, this, [] {
            ShowMessage("Error occurred while building OpenGL font for use in visualisation window.  Do not "
                        "attempt to display the scale bar/title in the visualisation window");
        });
    }
}

void TThreeDGUI::GLResize()
{
    // A new size brings a new buffer. Were FramePending left set, the next paint would skip its
    // drawing and show that buffer as it is.
    FrameDrawn = FramePending = false;
    // The viewport follows the area on each frame.
    if (ArcBall)
        ArcBall->SetBounds(float(GLWidth()), float(GLHeight()));
}

void TThreeDGUI::GLPaint()
{
    if (FramePending) {
        // Render has just drawn this frame into the buffer.
        FramePending = false;
        return;
    }
    if (!Usable() || InFailure || FailureQueued || Destroyed || Drawing)
        return;
    // DrawQueued keeps repeated paints from queuing more than one Render. Until that Render runs,
    // this paint leaves the buffer unchanged.
    if (DrawNeedsProgress()) {
        // A paint may not process events: the drawing runs as soon as this paint is over.
        if (!DrawQueued) {
            DrawQueued = true;
            QTimer::singleShot(0, this, [this] {
                DrawQueued = false;
                Render();
            });
        }
        return;
    }
    AnsiString treeError, overlayError;
    DrawFrame(treeError, overlayError);
    if (treeError.empty() && overlayError.empty())
        return;
    // No message box inside a paint: the failure is answered once the paint is over, and no
    // frame is drawn until then.
    FailureQueued = true;
    // The texts are captured by value because this function has returned by the time the timer
    // fires. Giving the window as the timer's context drops the call if the window is destroyed
    // first.
    QTimer::singleShot(0, this, [this, treeError, overlayError] {
        FailureQueued = false;
        if (!overlayError.empty())
            ReportOverlayFailure(overlayError);
        if (!treeError.empty())
            HandleFrameFailure(treeError);
    });
}

// Answers the frame the user sees, drawing one only when the buffer holds none. The image is null
// when the window is unusable or the area has never been shown, and callers must test for that.
QImage TThreeDGUI::ReadFrame()
{
    if (!Usable() || !MakeCurrent())
        return QImage();
    if (!FrameDrawn) {
        AnsiString treeError, overlayError;
        DrawFrame(treeError, overlayError);
    }
    const qreal ratio = GLArea->devicePixelRatioF();
    // The size is in device pixels, worked out as for the viewport in DrawFrame, so the whole
    // picture is read at full resolution.
    const int width = int(GLArea->width() * ratio), height = int(GLArea->height() * ratio);
    QImage frame(width, height, QImage::Format_RGB32);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The buffer's row 0 is the bottom row of the window.
    for (int i = 0; i < height; ++i) {
        auto *row = reinterpret_cast<quint32 *>(frame.scanLine(height - 1 - i));
        // Read a row at a time so that each can go straight to its mirrored place: row 0 of the
        // buffer lands in the last row of the image. BGRA bytes read as a little-endian 32-bit
        // number have the layout of Format_RGB32.
        glReadPixels(0, i, width, 1, GL_BGRA, GL_UNSIGNED_BYTE, row);
        // The alpha channel is masked off while drawing; the image is opaque.
        for (int x = 0; x < width; ++x)
            row[x] |= 0xFF000000u;
    }
    DoneCurrent();
    return frame;
}

// ---------------------------------------------------------------------------------------------
// Geometry and lighting

float TThreeDGUI::GetZAmplification() const
{
    return ZAmplification->value() / 100.0f;
}

void TThreeDGUI::ApplyGeometry()
{
    // Makes the next drawing of a large tree show its progress again. Only values are handed to
    // the tree here; the tubes are rebuilt by ResetView.
    TreeDrawnOnce = false;
    if (TreeHandler *tree = Tree()) {
        tree->SetZScale(GetZAmplification());
        tree->SetMinimumRadius(TRadiusMult->value() * 0.05f);
    }
}

void TThreeDGUI::ResetLighting()
{
    if (!Usable() || Skeletonise->isChecked() || !MakeCurrent())
        return;
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    DoneCurrent();
}

void TThreeDGUI::ResetView()
{
    // The order matters: the tubes are built last, from the Z scale just set and the nodes just
    // sorted. Exceptions pass to the caller, and HandleFrameFailure catches them.
    ApplyGeometry();
    if (TreeHandler *tree = Tree()) {
        tree->SortParentFirst();
        tree->BuildTubes();
    }
}

// Sets the step of all three slice sets to 0 before drawing. Render by itself keeps whatever step
// they have, so use this one where the overlay must come out complete.
void TThreeDGUI::Redraw()
{
    if (Overlay) // full detail
        Overlay->XSet->SliceSkip = Overlay->YSet->SliceSkip = Overlay->ZSet->SliceSkip = 0;
    Render();
}

void TThreeDGUI::ZAmplificationChange()
{
    const float s = GetZAmplification();
    if (TreeHandler *tree = Tree()) {
        if (tree->NodeCount() > 0) {
            // The old scale must be read before SetZScale replaces it. PanZ is in scaled units, so
            // it is converted to keep the same depth in the centre: 10 at scale 1.0 becomes 25 at
            // 2.5. A scale of zero cannot be divided by, and the pan is then left alone.
            const float current = tree->Node(0)->DepthScale();
            if (current != 0.0f)
                PanZ = PanZ / current * s;
        }
        tree->SetZScale(s);
        // The skeleton does not use the tubes, so they are left out of date here; SkeletoniseClick
        // rebuilds them when tubes are wanted again.
        if (!Skeletonise->isChecked())
            tree->BuildTubes();
    }
    ResetLighting();
    Redraw();
}

// Each slider step is 0.05, so 20 stands for a minimum radius of 1.0.
void TThreeDGUI::TRadiusMultChange()
{
    // The drawn radius is taken when the tubes are drawn: their rings need no rebuilding.
    if (TreeHandler *tree = Tree())
        tree->SetMinimumRadius(TRadiusMult->value() * 0.05f);
    ResetLighting();
    Redraw();
}

void TThreeDGUI::TViewAngleChange()
{
    // DrawFrame reads the slider itself, so a running animation takes up the new angle with its
    // next frame and needs no extra one.
    if (!Animating)
        Render();
}

// One handler serves all the overlay's bars and its check box. It passes no value on, so whatever
// draws the overlay has to read the controls.
void TThreeDGUI::OverlayControlChange()
{
    Redraw();
}

// ---------------------------------------------------------------------------------------------
// Rendering menu

void TThreeDGUI::menuShowReconstructionClick()
{
    // Qt flips the tick before it emits triggered, so the frame drawn here already sees the new
    // choice. The same goes for the other handlers that do nothing but draw.
    Render();
}
void TThreeDGUI::ShowSphereClick()
{
    Render();
}
void TThreeDGUI::CTitleClick()
{
    Render();
}
void TThreeDGUI::CScaleBarClick()
{
    Render();
}

void TThreeDGUI::SkeletoniseClick()
{
    // Going back to tubes: the Z scale may have changed while only the skeleton was shown, and no
    // tubes were rebuilt then.
    if (!Skeletonise->isChecked())
        if (TreeHandler *tree = Tree())
            tree->BuildTubes();
    ResetLighting();
    Render();
}

void TThreeDGUI::CWhiteBackClick()
{
    // Before the first show there is no context to change; GLInitialise reads the same tick later
    // and sets the light.
    if (MakeCurrent()) {
        ApplyLightAmbient();
        DoneCurrent();
    }
    Render();
}

void TThreeDGUI::CAnaglyphClick()
{
    // trigger() flips the panel's tick and runs its handler, just as a click would. The panel is
    // only ever opened here: switching the anaglyph off does not hide it.
    if (!menuAnaglyphPanel->isChecked())
        menuAnaglyphPanel->trigger();
    if (TreeHandler *tree = Tree()) {
        // The tree keeps its own copy of this choice as one bit of Flags; the other bits are left
        // as they are.
        if (CAnaglyph->isChecked())
            tree->Flags |= 8;
        else
            tree->Flags &= ~8;
    }
    ResetLighting();
    Render();
}

void TThreeDGUI::AnaglyphColoursClick()
{
    Render();
}

void TThreeDGUI::SetTitle1Click()
{
    QString value = QString::fromStdString(TitleTemplate);
    if (!InputQuery ||
        !InputQuery("Select New Title for Figure", "Please select a new title for the main figure", value))
        return;
    // The text is kept as a template, so #FNAME and #NAME are filled in anew on each frame. An
    // empty title is accepted and draws nothing.
    TitleTemplate = value.toStdString();
    Render();
}

void TThreeDGUI::FontSizeClick(int Size)
{
    // Kept even when there is no context yet, because GLInitialise builds the font from it at the
    // first show. The tick goes to the largest listed size not above it, so 40 ticks Large.
    FontSize = Size;
    (Size >= 48 ? Largest1 : Size >= 32 ? Large1 : Normal1)->setChecked(true);
    if (MakeCurrent()) {
        try {
            KillFont();
            BuildFont();
        } catch (const std::exception &) {
            // The old lists are already gone, so 0 stops DrawText from calling them; the scale
            // bar's line is still drawn, without its label.
            FontBase = 0;
        }
        DoneCurrent();
    }
    Render();
}

void TThreeDGUI::ShowOpenGLInfo1Click()
{
    ShowMessage("This computer supports: \n\n" + OpenGLVersion +
                "\nMax 2D texture size: " + IntToStr(MaxTextureSize) + "x" + IntToStr(MaxTextureSize) +
                "\nMax 3D texture size: " + IntToStr(Max3DTextureSize) + "x" + IntToStr(Max3DTextureSize) +
                "x" + IntToStr(Max3DTextureSize));
}

// ---------------------------------------------------------------------------------------------
// Panels

void TThreeDGUI::PlacePanel(QWidget *Panel, QAction *Item, int &Y)
{
    // Y is the top of the next free place and moves down only for a panel that is shown, so hidden
    // ones leave no gap. A panel 60 high at 72 puts the next one at 140.
    if (Item->isChecked()) {
        Panel->move(8, Y);
        Panel->show();
        Y += Panel->height() + 8;
    } else {
        Panel->hide();
    }
}

void TThreeDGUI::LayoutPanels()
{
    int y = 72;
    PlacePanel(panelAnimation, menuAnimationPanel, y);
    PlacePanel(panelGeometry, menuGeometryPanel, y);
    PlacePanel(panelAnaglyph, menuAnaglyphPanel, y);
    PlacePanel(panelOverlay, menuOverlayPanel, y);
}

void TThreeDGUI::PanelItemClick()
{
    LayoutPanels();
}

// ---------------------------------------------------------------------------------------------
// Stack overlay

void TThreeDGUI::menuOverlayDataClick()
{
    // The item's check has already flipped: ticked now means it was off.
    if (menuOverlayData->isChecked()) {
        // The tick is put back to the old state first because the two methods set it themselves,
        // from whether the overlay really came or went. A generation that is refused or cancelled
        // thus leaves the item unticked.
        menuOverlayData->setChecked(false);
        GenerateStackOverlay();
    } else {
        menuOverlayData->setChecked(true);
        DisableStackOverlay();
    }
    Render();
}

void TThreeDGUI::GenerateStackOverlay()
{
    // The controls come up with the overlay; an overlay that does not come (no stack, a refusal,
    // Cancel, a failure) takes away the panel it brought up.
    const bool panelShown = menuOverlayPanel->isChecked();
    // Checked on leaving, whichever way that happens. A panel that was open beforehand stays open,
    // and one opened here stays only if the overlay is on.
    const platform::ScopeGuard panel([this, panelShown] {
        if (!panelShown && !OverlayOn && menuOverlayPanel->isChecked())
            menuOverlayPanel->trigger();
    });
    try {
        if (!panelShown)
            menuOverlayPanel->trigger();
        MultiStack *stacks = GetThreeDHost().Stacks ? GetThreeDHost().Stacks() : nullptr;
        // With no slices to show, nothing is torn down: the tick goes back to what OverlayOn says
        // and an overlay already there stays.
        if (!stacks || stacks->Stacks.empty() || !stacks->Stacks[0] || stacks->Stacks[0]->SliceCount() == 0) {
            menuOverlayData->setChecked(OverlayOn);
            return;
        }
        // The old overlay is let go before the new one is made, so its textures and its link to
        // the stack are gone even if the new one fails. OverlayOn is set only after the generation
        // has succeeded.
        DisableStackOverlay();
        if (OverlayGenerate && OverlayGenerate())
            OverlayOn = true;
        else
            DisableStackOverlay();
        menuOverlayData->setChecked(OverlayOn);
    } catch (const std::exception &) {
        ShowMessage(
            "Oops, graphical initialisation totally screwed up!  This is probably a menu issue or somesuch, "
            "so don't feel too bad.");
    }
}

void TThreeDGUI::DisableStackOverlay()
{
    // Called before stacks are unloaded or replaced: nothing may keep pointing into them, and a
    // generation under way (its progress dialog processes events) stops at its next step.
    if (OverlayGenerating)
        OverlayCancelRequest = true;
    // Done even when no overlay is on, because a generation that has not finished may already have
    // linked the overlay to a stack. Calling this method repeatedly is therefore allowed.
    if (Overlay)
        Overlay->DetachStack();
    if (!OverlayOn)
        return;
    // Cleared before the textures are freed, so a frame drawn in the meantime does not ask for
    // them.
    OverlayOn = false;
    if (OverlayFree)
        OverlayFree();
    menuOverlayData->setChecked(false);
}

// Reached from every item of the three mapping groups. Qt emits toggled before triggered, so
// MappingChanged is already set when a different item was picked; reading it also clears it for
// the next click. A new mapping means generating the overlay again, since the colours are part of
// its textures.
void TThreeDGUI::OverlayMappingClick()
{
    // The ticked item clicked again: the textures already show this mapping.
    if (!std::exchange(MappingChanged, false))
        return;
    QApplication::processEvents();
    if (OverlayOn)
        GenerateStackOverlay();
    Render();
}

void TThreeDGUI::menuBoundingBoxClick()
{
    // The box is part of the overlay, so without one the new tick changes nothing on the screen
    // and no frame is drawn.
    if (OverlayOn)
        Redraw();
}

void TThreeDGUI::menuTexturedClick()
{
    Render();
}

void TThreeDGUI::menuTransparentClick()
{
    Render();
}

void TThreeDGUI::menuSliceZOnlyClick()
{
    LayoutPanels();
}

// ---------------------------------------------------------------------------------------------
// Snapshot

void TThreeDGUI::SaveImage1Click()
{
    platform::FileDialogRequest request;
    request.Title = "Please select the filename to save the bitmap image as";
    request.Filter = "Bitmap files (*.bmp)";
    request.Save = true;
    request.ConfirmOverwrite = false; // the window asks its own question
    request.DefaultExtension = "bmp";
    AnsiString name = platform::ChooseFile(request);
    if (name.empty())
        return;
    // The extension is added before the file is looked for, so the question about overwriting
    // names the file that will really be written.
    name = WithDefaultExtension(name, ".bmp");
    if (FileExists(name) && ShowMessageDialog("The image file " + ExtractFileName(name) +
                                                  " already exists - do you want to overwrite it?",
                                              TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // Read only after the dialogs have closed, so a cancelled save costs no drawing. A null frame
    // and a failed write end in the same message.
    QImage frame = ReadFrame();
    if (frame.isNull() || !SaveBitmap32(frame, name))
        ShowMessage("The image file " + ExtractFileName(name) + " could not be saved.");
}

// ---------------------------------------------------------------------------------------------
// Viewing menu (the commands themselves are in Win3dinteraction.cpp)

void TThreeDGUI::FrontView1Click()
{
    Button4Click();
}
void TThreeDGUI::SideView1Click()
{
    Button5Click();
}
