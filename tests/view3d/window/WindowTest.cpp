// The 3D window on a real OpenGL context: frames read back pixel by pixel (backgrounds, the
// skeleton's colours, the guide sphere, the anaglyph images, the scale bar, the title), the
// snapshot, the failure policy, the menus and the panels.
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/ScopeGuard.h"
#include "platform/ui/QtPlatform.h"
#include "tests/support/FileDialogDriver.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"
#include "view3d/Win3d.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

namespace
{
// A tree whose 3D drawing can be made to fail.
class FailingTree : public TreeHandler
{
public:
    bool Fail = false;
    void DrawTree3D(int Mode, bool Picking, const std::function<void(int)> &Drawn) override
    {
        if (Fail)
            throw platform::Exception("boom");
        TreeHandler::DrawTree3D(Mode, Picking, Drawn);
    }
};

int Red(QRgb c)
{
    return qRed(c);
}
int Green(QRgb c)
{
    return qGreen(c);
}
int Blue(QRgb c)
{
    return qBlue(c);
}
bool Lit(QRgb c)
{
    return Red(c) > 40 || Green(c) > 40 || Blue(c) > 40;
}

// Lit pixels in the rectangle [x0, x1) x [y0, y1).
int LitIn(const QImage &Frame, int X0, int Y0, int X1, int Y1)
{
    int n = 0;
    for (int y = std::max(0, Y0); y < std::min(Frame.height(), Y1); ++y)
        for (int x = std::max(0, X0); x < std::min(Frame.width(), X1); ++x)
            n += Lit(Frame.pixel(x, y));
    return n;
}

class Window3D : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreeDHost host;
        host.View3DUsable = &usable;
        host.Textures3D = &textures;
        host.Tree = [this]() -> TreeHandler * { return &tree; };
        host.MorphFileName = [this] { return fileName; };
        SetThreeDHost(std::move(host));
        window = std::make_unique<TThreeDGUI>();
        if (!usable)
            ARBOLYX_GL_UNAVAILABLE(messages.Texts.empty()
                                       ? std::string("the 3D window made no OpenGL context")
                                       : messages.Texts.front());
        ASSERT_TRUE(messages.Texts.empty());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::EventWaitMs));
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->GLArea->isValid());
        // A bare scene: each test switches on what it looks at.
        window->ShowSphere->setChecked(false);
        W = window->GLArea->width();
        H = window->GLArea->height();
    }

    void TearDown() override
    {
        window.reset();
        SetThreeDHost({});
        platform::SetFileChooser(nullptr);
    }

    QImage Frame()
    {
        window->Render();
        return window->ReadFrame();
    }

    // The pixel column and row (from the top) of a point given in the frame's modelview space:
    // the orthographic box of half-width 1.5 with the slight perspective w = 1 - 0.12 z.
    double Column(double X, double Z) const { return (X / 1.5 / (1 - 0.12 * Z) + 1) / 2 * W; }
    double Row(double Y, double Z) const { return (1 - Y / 1.5 / (1 - 0.12 * Z)) / 2 * H; }

    // A vertical chain through x 0: root at y -Span, a node of type 3 at y 0, one of type 4 at
    // y Span.
    void TwoSegmentTree(float Z = 0, float Span = 1)
    {
        TreeOverlay *root = tree.AddNode(0, -Span, Z, 0.05f * Span, nullptr);
        TreeOverlay *middle = tree.AddNode(0, 0, Z, 0.05f * Span, root);
        TreeOverlay *tip = tree.AddNode(0, Span, Z, 0.05f * Span, middle);
        root->Type = 1;
        middle->Type = 3;
        tip->Type = 4;
        window->ApplyGeometry();
        tree.SortParentFirst();
        tree.BuildTubes();
    }

    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    bool usable = true, textures = true;
    AnsiString fileName;
    FailingTree tree;
    std::unique_ptr<TThreeDGUI> window;
    int W = 0, H = 0;
};

TEST_F(Window3D, ConstructionClearsTextures3DAndSquaresTheDrawingArea)
{
    EXPECT_FALSE(textures);
    EXPECT_EQ(W, H);
    EXPECT_EQ(window->Panel1->width(), 176);
    EXPECT_EQ(W, window->centralWidget()->width() - 176);
    EXPECT_EQ(window->OpenGLVersion.rfind("OpenGL ", 0), 0u);
    EXPECT_LE(window->OpenGLVersion.size(), 7u + 29u);
    EXPECT_GT(window->MaxTextureSize, 0);
    EXPECT_GT(window->Max3DTextureSize, 0);
    // The projection: orthographic box with the slight perspective in element 11.
    EXPECT_FLOAT_EQ(window->ProjectionMatrix[0], 1 / 1.5f);
    EXPECT_FLOAT_EQ(window->ProjectionMatrix[11], -0.12f);
}

TEST_F(Window3D, BlackAndWhiteBackgrounds)
{
    QImage black = Frame();
    ASSERT_EQ(black.size(), QSize(W, H));
    for (QPoint p : {QPoint(0, 0), QPoint(W - 1, H - 1), QPoint(W / 2, H / 2)})
        EXPECT_EQ(black.pixel(p) & 0xFFFFFF, 0u);
    window->CWhiteBack->trigger();
    QImage white = window->ReadFrame();
    for (QPoint p : {QPoint(0, 0), QPoint(W - 1, H - 1), QPoint(W / 2, H / 2)})
        EXPECT_EQ(white.pixel(p) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(Window3D, SkeletonColoursAlongTheCentreColumn)
{
    TwoSegmentTree();
    window->Skeletonise->trigger();
    QImage frame = window->ReadFrame();
    // Image y points down and the frame turns the scene about x, so the segment ending at the
    // middle node (type 3) is the upper one; the tip's (type 4) the lower one.
    auto colourAt = [&](int Row) {
        for (int x = W / 2 - 2; x <= W / 2 + 2; ++x)
            if (Lit(frame.pixel(x, Row)))
                return frame.pixel(x, Row) & 0xFFFFFF;
        return 0u;
    };
    auto near = [](QRgb Actual, unsigned Expected) {
        return std::abs(Red(Actual) - int(Expected >> 16 & 0xFF)) <= 3 &&
               std::abs(Green(Actual) - int(Expected >> 8 & 0xFF)) <= 3 &&
               std::abs(Blue(Actual) - int(Expected & 0xFF)) <= 3;
    };
    QRgb upper = colourAt(H / 4), lower = colourAt(3 * H / 4);
    EXPECT_TRUE(near(upper, 0x4444FF)) << std::hex << upper;
    EXPECT_TRUE(near(lower, 0xFF0000)) << std::hex << lower;
    // Nothing beside the line.
    EXPECT_FALSE(Lit(frame.pixel(W / 4, H / 4)));
    // "Show Reconstruction" off hides it.
    window->menuShowReconstruction->trigger();
    EXPECT_EQ(LitIn(window->ReadFrame(), 0, 0, W, H), 0);
}

TEST_F(Window3D, TubesAreDrawnLit)
{
    TwoSegmentTree();
    QImage frame = Frame();
    EXPECT_GT(LitIn(frame, W / 2 - 3, H / 4 - 3, W / 2 + 3, H / 4 + 3), 10);
}

TEST_F(Window3D, GuideSphereOnAndOff)
{
    EXPECT_EQ(LitIn(Frame(), 0, 0, W, H), 0);
    window->ShowSphere->trigger();
    QImage on = window->ReadFrame();
    // A wire sphere of radius 1.5: lines inside the window, nothing in its corners.
    EXPECT_GT(LitIn(on, 0, 0, W, H), 500);
    EXPECT_EQ(LitIn(on, 0, 0, W / 10, H / 10), 0);
    window->ShowSphere->trigger();
    EXPECT_EQ(LitIn(window->ReadFrame(), 0, 0, W, H), 0);
}

TEST_F(Window3D, AnaglyphImagesAreOffsetAndInTheGlassesColours)
{
    // The chain at depth 10 seen at zoom 0.1: the two eyes' images of its vertical line lie
    // apart by the separation angle.
    TwoSegmentTree(10, 10);
    window->Skeletonise->setChecked(true);
    window->Zoom = 0.1f;
    window->TViewAngle->setValue(100);
    const double a = 100 / 30.0 * M_PI / 180, z = -0.1 * 10.5; // depth after the turn about x
    auto eyeColumn = [&](int Pass) {
        double theta = Pass == 0 ? -a : a, t = Pass == 0 ? -0.02 : 0.02;
        return Column(std::sin(theta) * z + t, std::cos(theta) * z);
    };
    struct Case {
        QAction *Glasses;
        bool Reverse;
        unsigned LeftMask; // channels of the first (left-eye) pass
    };
    for (Case c : {Case{window->CCyan, false, 0x00FFFF}, Case{window->CGreen, false, 0x00FF00},
                   Case{window->CBlue, false, 0x0000FF}, Case{window->CCyan, true, 0xFF0000}}) {
        SCOPED_TRACE(c.Glasses->text().toStdString() + (c.Reverse ? " reversed" : ""));
        c.Glasses->setChecked(true);
        window->CReverseAnaglyph->setChecked(c.Reverse);
        if (!window->CAnaglyph->isChecked())
            window->CAnaglyph->trigger();
        EXPECT_TRUE(window->menuAnaglyphPanel->isChecked());
        EXPECT_TRUE(tree.Flags & 8); // lighter colours for the glasses
        QImage frame = Frame();
        const unsigned rightMask = c.LeftMask == 0xFF0000 ? 0x00FFFF : 0xFF0000;
        const int row = H / 4;
        for (auto [pass, mask] : {std::pair{0, c.LeftMask}, std::pair{1, rightMask}}) {
            double expected = eyeColumn(pass);
            // The lit pixels nearest the expected column carry the eye's channels only.
            int found = -1;
            for (int d = 0; d <= 3 && found < 0; ++d)
                for (int x : {int(expected) - d, int(expected) + d})
                    if (x >= 0 && x < W && Lit(frame.pixel(x, row)))
                        found = x;
            ASSERT_GE(found, 0) << "no image of pass " << pass << " near column " << expected;
            QRgb p = frame.pixel(found, row);
            EXPECT_EQ(Red(p) > 0, (mask & 0xFF0000) != 0) << std::hex << p;
            EXPECT_EQ(Green(p) > 0, (mask & 0x00FF00) != 0) << std::hex << p;
            EXPECT_EQ(Blue(p) > 0, (mask & 0x0000FF) != 0) << std::hex << p;
        }
        EXPECT_GT(eyeColumn(0) - eyeColumn(1), 10);
    }
    window->CAnaglyph->trigger();
    EXPECT_FALSE(tree.Flags & 8);
}

TEST_F(Window3D, ScaleBarAndItsLabelWhereTheyBelong)
{
    window->CScaleBar->trigger();
    struct Case {
        float Zoom, Length;
    };
    for (Case c : {Case{1.0f, 1.0f}, Case{0.003f, 0.6f}}) {
        SCOPED_TRACE(c.Zoom);
        window->Zoom = c.Zoom;
        QImage frame = Frame();
        const int row = int(Row(-1.35, 0));
        // The bar from x -1.35 to -1.35 + length, 4 pixels thick at the normal font size.
        EXPECT_TRUE(Lit(frame.pixel(int(Column(-1.3, 0)), row)));
        EXPECT_TRUE(Lit(frame.pixel(int(Column(-1.35 + c.Length - 0.05, 0)), row)));
        EXPECT_FALSE(Lit(frame.pixel(int(Column(-1.35 + c.Length + 0.05, 0)), row)));
        // Its label just above its left end, where the text's raster position maps.
        const int baseline = int(Row(-0.68, 4) + 0.5), left = int(Column(-0.7, 4));
        EXPECT_GT(LitIn(frame, left, baseline - 16, left + 150, baseline + 1), 30);
        EXPECT_EQ(LitIn(frame, 0, baseline - 40, W, baseline - 18), 0);
    }
    window->CScaleBar->trigger();
    EXPECT_EQ(LitIn(window->ReadFrame(), 0, 0, W, H), 0);
}

TEST_F(Window3D, TitleShowsTheFileName)
{
    const int baseline = int(Row(0.68, 4) + 0.5), left = int(Column(-0.7, 4));
    auto rightmost = [&](const QImage &Frame) {
        int last = -1;
        for (int y = baseline - 16; y <= baseline + 3; ++y)
            for (int x = 0; x < W; ++x)
                if (Lit(Frame.pixel(x, y)))
                    last = std::max(last, x);
        return last;
    };
    window->CTitle->trigger();
    fileName = "/data/cells/a.swc";
    QImage shortName = Frame();
    EXPECT_GT(LitIn(shortName, left, baseline - 16, W, baseline + 3), 30);
    EXPECT_EQ(LitIn(shortName, 0, baseline + 6, W, H), 0);
    fileName = "/data/cells/a_much_longer_file_name.swc";
    EXPECT_GT(rightmost(Frame()), rightmost(shortName) + 50);
    // A larger font draws larger text.
    window->Large1->trigger();
    EXPECT_EQ(window->FontSize, 32);
    EXPECT_GT(LitIn(window->ReadFrame(), 0, 0, W, H), LitIn(shortName, 0, 0, W, H));
}

TEST_F(Window3D, SnapshotIsA32BitBitmapOfTheFrame)
{
    TwoSegmentTree();
    window->CScaleBar->trigger();
    const std::string path = dir.File("shot");
    platform::SetFileChooser([&](const platform::FileDialogRequest &r) {
        EXPECT_TRUE(r.Save);
        EXPECT_EQ(r.Title, "Please select the filename to save the bitmap image as");
        return path;
    });
    QImage shown = window->ReadFrame();
    window->SaveImage1->trigger();
    QFile file(QString::fromStdString(path + ".bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    ASSERT_GE(bytes.size(), 54);
    auto u32 = [&](int at) {
        return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
               quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes.left(2), "BM");
    EXPECT_EQ(quint8(bytes[28]), 32);
    EXPECT_EQ(u32(18), quint32(W));
    EXPECT_EQ(u32(22), quint32(H));
    EXPECT_EQ(bytes.size(), 54 + W * H * 4);
    QImage loaded(QString::fromStdString(path + ".bmp"));
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.convertToFormat(QImage::Format_RGB32), shown);
    EXPECT_TRUE(messages.Texts.empty());

    // An existing file: No keeps it, Yes overwrites it.
    platform::SetFileChooser([&](const platform::FileDialogRequest &) { return path + ".bmp"; });
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    messages.Answers = {mrNo};
    window->SaveImage1->trigger();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "The image file shot.bmp already exists - do you want to overwrite it?");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old");
    file.close();
    messages.Answers = {mrYes};
    window->SaveImage1->trigger();
    EXPECT_EQ(QImage(QString::fromStdString(path + ".bmp")).convertToFormat(QImage::Format_RGB32), shown);
}

// Through Qt's own chooser, driven as a user would: the one question over an existing file is the
// window's own, also for a name typed without extension.
TEST_F(Window3D, SnapshotOverAnExistingFileAsksOnlyItsOwnQuestion)
{
    TwoSegmentTree();
    const std::string path = dir.File("snap1.bmp");
    testsupport::WriteFile(path, "old");
    platform::SetFileChooser(platform::QtFileChooser());
    testsupport::FileDialogDriver user(dir.File("snap1"));
    messages.Answers = {mrNo};
    window->SaveImage1->trigger();
    EXPECT_EQ(user.Choosers, 1);
    EXPECT_TRUE(user.Questions.empty()) << user.Questions.front();
    EXPECT_EQ(messages.Texts, std::vector<std::string>{
                                  "The image file snap1.bmp already exists - do you want to overwrite it?"});
    EXPECT_EQ(testsupport::ReadFile(path), "old");
}

TEST_F(Window3D, FailedFramesAreReportedOnceThenReset)
{
    TwoSegmentTree();
    const std::string first =
        "Error: an exception (boom) has occurred during rendering the reconstruction.  This is "
        "undoubtedly due to shoddy programming by the hairless ape descendent responsible for "
        "this project.   The 3D will now be fully reset in the hope that it all will start "
        "working again.";
    const std::string second =
        "Error: graphical reset has not fixed problem.  Exception (boom) was thrown.  The 3D "
        "window will now be closed - please save work, sacrifice goat, then restart "
        "application.";
    tree.Fail = true;
    window->Render();
    ASSERT_EQ(messages.Texts, std::vector<std::string>{first});
    EXPECT_TRUE(window->ResetTried);
    EXPECT_FALSE(window->InFailure);
    EXPECT_TRUE(window->isVisible());

    // The next frame draws: back to normal, nothing more said.
    tree.Fail = false;
    window->Render();
    EXPECT_FALSE(window->ResetTried);
    EXPECT_EQ(messages.Texts.size(), 1u);
    EXPECT_GT(LitIn(window->ReadFrame(), 0, 0, W, H), 0);

    // Two failures in a row: reset, then the window closes.
    tree.Fail = true;
    window->Render();
    window->Render();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{first, first, second}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->ResetTried);
}

TEST_F(Window3D, AFailureWhileQtPaintsIsReportedOnceAfterThePaint)
{
    TwoSegmentTree();
    tree.Fail = true;
    window->GLArea->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.Texts.empty(); }, testsupport::EventWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.Texts.size(), 1u);
    tree.Fail = false;
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.Texts.size(), 1u);
}

TEST_F(Window3D, OverlayFailureSwitchesTheOverlayOff)
{
    int freed = 0;
    window->OverlayRender = [] { throw platform::Exception("no texture"); };
    window->OverlayFree = [&] { ++freed; };
    window->OverlayOn = true;
    window->menuOverlayData->setChecked(true);
    window->Render();
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"Error: an exception (no texture) was thrown during the "
                                       "rendering of 3D overlays.  Overlays have now been disabled."});
    EXPECT_FALSE(window->OverlayOn);
    EXPECT_FALSE(window->menuOverlayData->isChecked());
    EXPECT_EQ(freed, 1);
    window->Render();
    EXPECT_EQ(messages.Texts.size(), 1u);
    window->OverlayFree = nullptr; // it counts into this test's frame
}

TEST_F(Window3D, ShowImageStackWithoutAStackStaysOff)
{
    bool generated = false;
    window->OverlayGenerate = [&] { return generated = true; };
    window->menuOverlayData->trigger();
    EXPECT_FALSE(window->menuOverlayData->isChecked());
    EXPECT_FALSE(window->OverlayOn);
    EXPECT_FALSE(generated);
    EXPECT_FALSE(window->menuOverlayPanel->isChecked()); // no overlay, no panel for it
}

TEST_F(Window3D, GeometryControlsReachTheTree)
{
    TwoSegmentTree();
    window->PanZ = 2;
    window->ZAmplification->setValue(300);
    EXPECT_FLOAT_EQ(window->GetZAmplification(), 3);
    EXPECT_FLOAT_EQ(tree.Node(0)->DepthScale(), 3);
    EXPECT_FLOAT_EQ(window->PanZ, 6); // the view keeps looking at the same depth
    window->TRadiusMult->setValue(20);
    EXPECT_FLOAT_EQ(tree.Node(0)->MinRadius3D(), 1.0f);
}

TEST_F(Window3D, OpenGLInfo)
{
    window->ShowOpenGLInfo1->trigger();
    ASSERT_EQ(messages.Texts.size(), 1u);
    const std::string n = IntToStr(window->MaxTextureSize), m = IntToStr(window->Max3DTextureSize);
    EXPECT_EQ(messages.Texts[0], "This computer supports: \n\n" + window->OpenGLVersion +
                                     "\nMax 2D texture size: " + n + "x" + n + "\nMax 3D texture size: " + m +
                                     "x" + m + "x" + m);
}

TEST_F(Window3D, SetTitleAsksForTheTemplate)
{
    QString asked;
    window->InputQuery = [&](const QString &Caption, const QString &Prompt, QString &Value) {
        asked = Caption + "|" + Prompt + "|" + Value;
        Value = "Cell #NAME";
        return true;
    };
    window->SetTitle1->trigger();
    EXPECT_EQ(
        asked.toStdString(),
        "Select New Title for Figure|Please select a new title for the main figure|Morphology file: #FNAME");
    EXPECT_EQ(window->TitleTemplate, "Cell #NAME");
}
} // namespace

// A tree large enough to take seconds has its first drawing after the geometry is applied run
// outside Qt's paint under the progress dialog, which says how far it is; Cancel stops it, hides
// the reconstruction with a message and leaves the tree as it was.
TEST_F(Window3D, FirstDrawingOfALargeTreeShowsHowFarItIsAndStopsOnCancel)
{
    const int nodes = TThreeDGUI::DrawProgressNodes, step = TThreeDGUI::DrawReportStep;
    const platform::ScopeGuard restore([nodes, step] {
        TThreeDGUI::DrawProgressNodes = nodes;
        TThreeDGUI::DrawReportStep = step;
    });
    TThreeDGUI::DrawProgressNodes = 100;
    TThreeDGUI::DrawReportStep = 40;
    std::vector<std::string> calls;
    std::vector<float> fractions;
    int cancelAt = 0;
    ThreeDHost &h = GetThreeDHost();
    h.StartProgress = [&](const AnsiString &Caption, QWidget *Starter) {
        calls.push_back(Caption + (Starter == window.get() ? " (3D window)" : ""));
    };
    h.UpdateProgress = [&](const AnsiString &, float Fraction, bool *Cancel) {
        fractions.push_back(Fraction);
        if (int(fractions.size()) == cancelAt)
            *Cancel = true;
    };
    h.EndProgress = [&] { calls.push_back("end"); };
    // A vertical chain of 120 nodes through the middle of the view.
    TreeOverlay *parent = nullptr;
    for (int i = 0; i < 120; ++i)
        parent = tree.AddNode(0, -1 + float(i) / 60, 0, 0.05f, parent);
    window->ApplyGeometry();
    tree.SortParentFirst();
    tree.BuildTubes();
    const std::vector<std::string> started{"Drawing the reconstruction... (3D window)", "end"};

    // Asked for by Qt's paint: the drawing runs once the paint is over.
    window->GLArea->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->TreeDrawnOnce; }, testsupport::EventWaitMs));
    EXPECT_EQ(calls, started);
    EXPECT_EQ(fractions, (std::vector<float>{40.0f / 120, 80.0f / 120, 1.0f}));
    EXPECT_GT(LitIn(window->ReadFrame(), W / 2 - 3, H / 4 - 3, W / 2 + 3, H / 4 + 3), 10);
    // Drawn once: the next frames draw at once.
    calls.clear();
    fractions.clear();
    window->Render();
    EXPECT_TRUE(calls.empty());

    // Cancel at the second report.
    std::vector<std::array<float, 4>> before;
    for (int i = 0; i < tree.NodeCount(); ++i)
        before.push_back({tree.Node(i)->X(), tree.Node(i)->Y(), tree.Node(i)->Z(), tree.Node(i)->Radius()});
    window->ApplyGeometry();
    cancelAt = 2;
    window->Render();
    EXPECT_EQ(calls, started);
    EXPECT_EQ(fractions.size(), 2u);
    EXPECT_FALSE(window->menuShowReconstruction->isChecked());
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"Drawing the reconstruction was cancelled: it is not "
                                       "shown until Rendering > Show Reconstruction is ticked "
                                       "again."});
    EXPECT_EQ(LitIn(window->ReadFrame(), 0, 0, W, H), 0);
    for (int i = 0; i < tree.NodeCount(); ++i)
        EXPECT_EQ(before[size_t(i)], (std::array<float, 4>{tree.Node(i)->X(), tree.Node(i)->Y(),
                                                           tree.Node(i)->Z(), tree.Node(i)->Radius()}));
    // Shown again, it is drawn under the dialog once more.
    calls.clear();
    cancelAt = 0;
    window->menuShowReconstruction->trigger();
    EXPECT_EQ(calls, started);
    EXPECT_GT(LitIn(window->ReadFrame(), W / 2 - 3, H / 4 - 3, W / 2 + 3, H / 4 + 3), 10);
}
