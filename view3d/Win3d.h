#pragma once
// The 3D window: the reconstruction (and, through the volume overlay, the first image stack) drawn
// with fixed-function OpenGL in a QOpenGLWidget, with its menus, control panels, frame, failure
// policy and snapshot. Rotation, picking, dragging, zoom, fitting and the animation build on the
// camera state kept here.
#include "core/images/Multistacklib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Messages.h"
#include "platform/Strings.h"
#include "view3d/Dataoverlay3dlib.h"
#include "view3d/Interact3dlib.h"
#include "view3d/Opengllib.h"

#include <QMainWindow>
#include <QOpenGLWidget>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class TThreeDGUI;

// What the 3D window needs of the main window. The main window links this unit, not the other way
// round, so it installs these before the 3D window is built. Unset entries fall back to the
// platform's message service, the window's own flags, no tree and no stacks.
struct ThreeDHost {
    std::function<int(const AnsiString &, TMsgDlgType, unsigned)> ShowMessageDialog;
    bool *View3DUsable = nullptr;
    bool *Textures3D = nullptr;
    // The reconstruction tree as it is now (Undo swaps trees, so it is asked for each time).
    std::function<TreeHandler *()> Tree;
    std::function<MultiStack *()> Stacks;
    // The 2D view's display look-up table (256 bytes), or null.
    std::function<const unsigned char *()> DisplayLookUp;
    // The file name of the morphology last opened or saved, for the title's #FNAME and #NAME.
    std::function<AnsiString()> MorphFileName;
    // Undo copy of the tree before an edit in the 3D window.
    std::function<void()> StoreUndo;
    // The selection kind of a press with these modifiers, and the selection of a pressed node,
    // as the 2D view does them. Unset: Alt 3, Ctrl 2, else 0; the node alone (or added).
    std::function<int(Qt::KeyboardModifiers)> SelectionKind;
    std::function<void(TreeOverlay *, int, bool)> SelectNode;
    // "Reverse Mouse Wheel Zoom" of the main window.
    std::function<bool()> ReverseZoom;
    // The progress dialog: shown with a caption, reported to (text, fraction, cancel flag), hidden.
    // The window that starts the operation goes with the caption.
    std::function<void(const AnsiString &, QWidget *)> StartProgress;
    std::function<void(const AnsiString &, float, bool *)> UpdateProgress;
    std::function<void()> EndProgress;
};
void SetThreeDHost(ThreeDHost Host);
ThreeDHost &GetThreeDHost();

// The scale bar's label n (microns) and its length in view units at a zoom factor: 100 halved
// (12 taken as 10, 3 as 2) while longer than 1, down to 1, then doubled while shorter than 0.4.
// False (nothing to draw) for a zoom that is not a positive finite number.
bool ScaleBarFor(float Zoom, int &Microns, float &Length);
// The title template with its first "#FNAME" replaced by the file name (with extension, without
// folder) and then its first "#NAME" by the name without extension.
AnsiString TitleText(const AnsiString &Template, const AnsiString &FileName);
// Writes a 32-bit uncompressed BMP of the image through a safe save; false when it fails (the
// old file stays).
bool SaveBitmap32(const QImage &Image, const AnsiString &FileName);

// The drawing area: hands Qt's calls to the window.
class TThreeDGLArea : public QOpenGLWidget
{
public:
    explicit TThreeDGLArea(TThreeDGUI *Owner);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    TThreeDGUI *Window;
};

class TThreeDGUI : public QMainWindow
{
public:
    explicit TThreeDGUI(QWidget *parent = nullptr);
    ~TThreeDGUI() override;

    // ---- used by the main window
    void Render();
    void ResetLighting();
    void ApplyGeometry();
    void DisableStackOverlay();
    // Interaction commands (Win3dinteraction.cpp).
    void AutoFit();
    void ZoomStep(int Direction);
    void Button4Click();
    void Button5Click();

    // ---- interaction (Win3dinteraction.cpp)
    // Mouse events of the drawing area, in its pixels (y down).
    void FormMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void FormMouseMove(int X, int Y);
    void FormMouseUp(Qt::MouseButton Button, int X, int Y);
    void FormMouseWheel(bool Down);
    void FormDeactivate();
    void Button2Click();
    void BAnimClick();
    void trackRotationSpeedChange();
    TreeOverlay *PickNode(int X, int Y);
    // The point under (X, Y) in the picked node's screen-parallel plane, in tree coordinates.
    Vector3 ScreenToNodePlane(int X, int Y);
    void BeginNodeDrag(TreeOverlay *Node, Qt::KeyboardModifiers Shift, int X, int Y);
    void DragNode(int X, int Y);
    void EndNodePress();
    void RequestAnimationStop();
    // The modelview of the frame without the anaglyph offsets (kept for mapping points back).
    void KeepFrameModelview();

    std::unique_ptr<ArcBall_t> ArcBall;
    struct LeftButtonRecord {
        bool Active = false;
        int PressX = -1;
        int PressY = -1;
        bool Dragging = false;
        int Kind = 0; // 1 node press
        float OriginX = 0, OriginY = 0, OriginZ = 0;
        int SelectKind = 0;
        bool Add = false;
    } LeftButton;
    struct RightButtonRecord {
        bool Active = false;
        bool Moved = false;
    } RightButton;
    TreeOverlay *PickedNode = nullptr;
    bool AnimationStopRequest = false;
    bool AnimationViewReset = false;
    std::int64_t AnimationStart = 0;
    float AngleOffset = 0;
    float CurrentAngle = 0;
    // The millisecond tick count the animation times itself with (replaceable by tests).
    std::function<std::int64_t()> Clock;

    // ---- volume overlay (Win3doverlay.cpp)
    std::unique_ptr<MultiTextureOverlay> Overlay;
    // Hands the Data Overlay controls to the overlay (scales, flags, threshold, crop box).
    void ApplyOverlayControls();
    void RenderStackOverlay();
    bool GenerateOverlayTextures();
    void FreeOverlayTextures();
    // Set while textures are generated (the progress dialog processes events meanwhile); a
    // DisableStackOverlay then cancels the generation.
    bool OverlayGenerating = false;
    bool OverlayCancelRequest = false;
    // A colour or translucency mapping item has been ticked since the last mapping click.
    bool MappingChanged = false;

    // ---- view set-up
    void InitialiseView();
    void BuildFont();
    void KillFont();
    void DrawText(const AnsiString &Text);
    void DrawScaleBar();
    void DrawTitle();
    float GetZAmplification() const;
    void Redraw();
    void ResetView();
    void LayoutPanels();
    void PlacePanel(QWidget *Panel, QAction *Item, int &Y);
    void GenerateStackOverlay();
    void FormDestroy();

    // ---- menu and control handlers
    void SaveImage1Click();
    void InterpolateZ1Click();
    void menuShowReconstructionClick();
    void ShowSphereClick();
    void SkeletoniseClick();
    void CWhiteBackClick();
    void CAnaglyphClick();
    void AnaglyphColoursClick();
    void CTitleClick();
    void SetTitle1Click();
    void CScaleBarClick();
    void FontSizeClick(int Size);
    void ShowOpenGLInfo1Click();
    void FrontView1Click();
    void SideView1Click();
    void menuOverlayDataClick();
    void menuBoundingBoxClick();
    void menuTexturedClick();
    void menuTransparentClick();
    void menuSliceZOnlyClick();
    void OverlayMappingClick();
    void CentreSubcube1Click();
    void PanelItemClick();
    void ZAmplificationChange();
    void TRadiusMultChange();
    void TViewAngleChange();
    void OverlayControlChange();

    // ---- what the main window and the tests read
    // The drawing area's size in pixels ("GL width" and client height).
    int GLWidth() const;
    int GLHeight() const;
    // The main window's flag (or the window's own without a host).
    bool Usable() const;
    TreeHandler *Tree() const;
    // The last frame drawn, read back from the drawing area (a frame is drawn first when none
    // has been yet); null image when the area has no context.
    QImage ReadFrame();
    int ShowMessageDialog(const AnsiString &Text, TMsgDlgType Type, unsigned Buttons);

    // ---- rendering context and limits
    GLDeviceContext DC;
    GLRenderContext RC;
    int MaxTextureSize = 0, Max3DTextureSize = 0;
    AnsiString OpenGLVersion;
    unsigned FontBase = 0;
    int FontSize = 16;

    // ---- camera state, driven by the interaction unit
    float ModelTransform[16];
    float LastRotation[9], ThisRotation[9];
    float Zoom = 1.0f;
    float PanX = 0, PanY = 0, PanZ = 0;
    float HomePanX = 0, HomePanY = 0, HomePanZ = 0;
    // The rotation animation is running (its frames come from its own loop).
    bool Animating = false;
    float ProjectionMatrix[16];
    double ModelviewMatrix[16];

    // ---- stack overlay: the volume overlay fills these hooks. OverlayRender runs at its place in
    // each pass (after the tree) while OverlayOn; OverlayGenerate builds the textures from the
    // first stack (true: on); OverlayFree frees them. An exception from OverlayRender switches the
    // overlay off with a message.
    bool OverlayOn = false;
    std::function<void()> OverlayRender;
    std::function<bool()> OverlayGenerate;
    std::function<void()> OverlayFree;

    // ---- the first drawing of a large tree
    // A tree of this many nodes takes seconds to draw: its first drawing after the geometry is
    // applied (the window opened, a tree loaded) runs outside Qt's paint under the progress
    // dialog, which says how far it is every DrawReportStep nodes. Cancel stops it and switches
    // Show Reconstruction off, with a message. Tests set fewer.
    static inline int DrawProgressNodes = 1 << 16;
    static inline int DrawReportStep = 1 << 14;
    // The tree has been drawn whole since the geometry was last applied.
    bool TreeDrawnOnce = false;

    // ---- frame failure and the rest of the form's state
    bool InFailure = false;
    bool ResetTried = false;
    AnsiString TitleTemplate = "Morphology file: #FNAME";
    bool ResizeGuard = false;
    bool OwnUsable = true;
    bool OwnTextures3D = true;
    // Asks for a text (caption, prompt, in: default, out: answer); false when cancelled.
    // Replaceable by tests.
    std::function<bool(const QString &, const QString &, QString &)> InputQuery;

    // ---- controls
    TThreeDGLArea *GLArea;
    QWidget *Panel1;
    QPushButton *Button2, *BAnim;
    QGroupBox *panelAnimation, *panelGeometry, *panelAnaglyph, *panelOverlay;
    QScrollBar *trackRotationSpeed, *ZAmplification, *TRadiusMult, *TViewAngle;
    QScrollBar *barThreshold, *trackAlphaScale, *trackLuminosity;
    QCheckBox *checkGTThresh;
    QScrollBar *progXMinSection, *progXMaxSection, *progYMinSection, *progYMaxSection, *progZMinSection,
        *progZMaxSection;

    // ---- menus
    QMenu *File1, *Edit1, *Rendering1, *Anaglyph1, *GlassesType1, *FontSize1, *Viewing1, *Overlay1, *Options1,
        *ColourMapping1, *TranslucencyMapping1, *Directionality1, *FunctionType1, *Panels1;
    QAction *SaveImage1, *InterpolateZ1;
    QAction *menuShowReconstruction, *ShowSphere, *Skeletonise, *CWhiteBack, *CAnaglyph, *CReverseAnaglyph,
        *CCyan, *CGreen, *CBlue, *CTitle, *SetTitle1, *CScaleBar, *Normal1, *Large1, *Largest1,
        *ShowOpenGLInfo1;
    QAction *FrontView1, *SideView1, *CNoAutoFit;
    QAction *menuOverlayData, *menuBoundingBox, *menuTextured, *menuTransparent, *menuSliceZOnly,
        *menuGreyScale, *menuJet, *menuHotMetal, *menuIce, *menuHSV, *menuArterial, *menuBrightOpaque,
        *menuDarkOpaque, *menuQuadratic, *menuQuadratic2, *menuQuadratic3, *menuBand, *CentreSubcube1;
    QAction *menuAnimationPanel, *menuGeometryPanel, *menuAnaglyphPanel, *menuOverlayPanel;

    // ---- called by the drawing area
    void GLInitialise();
    void GLResize();
    void GLPaint();
    void GLMouseDown(QMouseEvent *Event);
    void GLMouseMove(QMouseEvent *Event);
    void GLMouseUp(QMouseEvent *Event);
    void GLDoubleClick(QMouseEvent *Event);
    void GLWheel(QWheelEvent *Event);

protected:
    void changeEvent(QEvent *event) override;

private:
    void BuildMenus();
    void BuildControls();
    QAction *AddItem(QMenu *Menu, const char *Name, const char *Caption, const QKeySequence &Shortcut,
                     bool Checkable, bool Ticked, void (TThreeDGUI::*Handler)());
    QAction *AddRadio(QMenu *Menu, QActionGroup *Group, const char *Name, const char *Caption, bool Ticked,
                      void (TThreeDGUI::*Handler)());
    QScrollBar *AddBar(QWidget *Box, const char *Name, const char *Label, int Min, int Max, int Position);
    bool &UsableFlag();
    // Makes the drawing area's context current; false when it has none yet (never shown).
    bool MakeCurrent();
    void DoneCurrent();
    // One frame into the current context. A failure of the tree drawing is answered in
    // TreeError (the frame stops there), one of the overlay in OverlayError (the frame goes on).
    void DrawFrame(AnsiString &TreeError, AnsiString &OverlayError);
    void ReportOverlayFailure(const AnsiString &Message);
    void HandleFrameFailure(const AnsiString &Message);
    void ApplyLightAmbient();
    // A frame drawn by Render that the drawing area has not composed yet: its next paint shows it
    // instead of drawing another.
    bool FramePending = false;
    // The drawing area's buffer holds a drawn frame (cleared when it is made anew).
    bool FrameDrawn = false;
    // A failure met while Qt painted, waiting to be reported outside the paint.
    bool FailureQueued = false;
    // Whether the next tree drawing is a first one of a large tree (see DrawProgressNodes).
    bool DrawNeedsProgress();
    // Set while a frame is drawn under the progress dialog, whose reports process events: no
    // other frame is begun meanwhile.
    bool Drawing = false;
    // A first drawing handed from a paint to Render is waiting.
    bool DrawQueued = false;
    // Called after each node the tree drawing draws (set by Render for a first drawing).
    std::function<void(int)> TreeDrawn;
    // The user stopped the tree drawing of the frame just drawn.
    bool DrawCancelled = false;
    bool Destroyed = false;
};

extern TThreeDGUI *ThreeDGUI;
