// The main window's calls reach the 3D window: opening it, the geometry update, the refresh and
// the tree that Undo swaps in.
#include "gui/Gui.h"
#include "gui/Startupforms.h"
#include "platform/Startup.h"
#include "platform/System.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/TestSupport.h"
#include "view3d/Win3d.h"

#include <QAction>
#include <QImage>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace
{
// The main window whose progress reports answer Cancel while Cancelling is set.
class CancellingMain : public TMainGUI
{
public:
    // The callback holds this object's address, so it may only be called while the window lives.
    // It looks at Cancelling on each report, skips a null Cancel, and never writes false.
    StackLoadCallback ProgressReport() override
    {
        return StackLoadCallback([this](const AnsiString &, float, bool *Cancel) {
            if (Cancel && Cancelling)
                *Cancel = true;
        });
    }
    // Switched on around a single operation, so that the others report without being cancelled.
    bool Cancelling = false;
};

// Both windows are linked through the installed host and the global pointers, as the calls under
// test need. A machine without an OpenGL context leaves through ARBOLYX_GL_UNAVAILABLE.
class MainAnd3D : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the main window is built, so that whatever its constructor reads from the
        // program directory comes from this test's own folder.
        platform::SetProgramDir(dir.Path());
        testsupport::WriteFile(dir.File("SegmentsDefault.txt"), "Soma\nAxon\nBasal\nApical\n");
        // Back to 0 for each test, so that a stage reached by an earlier one cannot satisfy the
        // check for 13 + 14 = 27.
        platform::InitialisationStage = 0;
        main = std::make_unique<CancellingMain>();
        MainGUI = main.get();
        // The host has to stand before the 3D window is constructed: the constructor reports a
        // missing context through its View3DUsable, read just below.
        InstallThreeDHost(main.get());
        window = std::make_unique<TThreeDGUI>();
        ThreeDGUI = window.get();
        if (!main->View3DUsable)
            ARBOLYX_GL_UNAVAILABLE(messages.Texts.empty()
                                       ? std::string("the 3D window made no OpenGL context")
                                       : messages.Texts.front());
    }
    void TearDown() override
    {
        // Each global is cleared before its window is destroyed, and the 3D window goes first,
        // while the main window behind its host still exists.
        ThreeDGUI = nullptr;
        window.reset();
        MainGUI = nullptr;
        main.reset();
        SetThreeDHost({});
        // The second test's tick source captures this fixture, so it must not outlive it.
        platform::SetTickSource(nullptr);
        platform::SetProgramDir("");
    }

    // Declared before the windows and so destroyed after them.
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    std::unique_ptr<TMainGUI> main;
    std::unique_ptr<TThreeDGUI> window;
    // The second test adds 150 at every reading: 1150, 1300 and so on.
    std::uint64_t now = 1000; // the program's clock, where a test sets it
};

TEST_F(MainAnd3D, TheMainWindowDrivesThe3DWindow)
{
    EXPECT_FALSE(main->Textures3D);
    EXPECT_GE(platform::InitialisationStage.load(), 13 + 14);
    TreeHandler *tree = main->Tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(window->Tree(), tree);
    // The segment runs from y -1 to y 1 through x 0, so it crosses the row a quarter of the way
    // down, where the red pixel is looked for.
    TreeOverlay *root = tree->AddNode(0, -1, 0, 0.05f, nullptr);
    tree->AddNode(0, 1, 0, 0.05f, root)->Type = 4;
    // Without the sphere, its lines cannot pass for the skeleton.
    window->ShowSphere->setChecked(false);
    window->Skeletonise->setChecked(true);
    // A scale other than the expected 1, so the check after opening shows that the geometry was
    // applied.
    tree->SetZScale(5);

    main->BOpen3DGUIClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::EventWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(tree->Node(0)->DepthScale(), 1.0f); // the window's geometry applied
    const int w = window->GLWidth(), h = window->GLHeight();
    main->Refresh3DView(false);
    QImage frame = window->ReadFrame();
    // The line at x 0 falls between two pixel columns, so the red of both is added up.
    EXPECT_GT(qRed(frame.pixel(w / 2, h / 4)) + qRed(frame.pixel(w / 2 - 1, h / 4)), 200);

    // With the signals blocked the slider changes nothing by itself: the factor 400 / 100 = 4 can
    // only come from Update3DGeometry.
    window->ZAmplification->blockSignals(true);
    window->ZAmplification->setValue(400);
    window->ZAmplification->blockSignals(false);
    main->Update3DGeometry();
    EXPECT_FLOAT_EQ(tree->Node(0)->DepthScale(), 4.0f);

    // Undo swaps in the other tree: the window draws whichever the view holds.
    main->StoreUndo();
    main->Undo1Click();
    EXPECT_EQ(window->Tree(), main->Tree());
    EXPECT_TRUE(messages.Texts.empty());
}

// A turn the stacks refuse and a cancelled halving leave the view, the slice and the 3D overlay as
// they were.
TEST_F(MainAnd3D, ARefusedOrCancelledOperationKeepsTheViewTheSliceAndTheOverlay)
{
    // Slices of two sizes: the stack cannot be turned.
    const int widths[] = {10, 12, 10};
    for (int z = 0; z < 3; ++z) {
        QImage image(widths[z], 8, QImage::Format_Grayscale8);
        image.fill(60 + 30 * z);
        ASSERT_TRUE(image.save(QString::fromStdString(dir.File("s" + std::to_string(z) + ".bmp"))));
    }
    // Naming the first file brings in all three numbered slices.
    ASSERT_TRUE(main->LoadImageStack(dir.File("s0.bmp"), false, false));
    ASSERT_EQ(main->Stacks->Stacks[0]->SliceCount(), 3);
    {
        std::ofstream bad(dir.File("bad0.bmp"), std::ios::binary);
        bad << "BM, but no bitmap";
    }
    main->BOpen3DGUIClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::EventWaitMs));
    platform::SetTickSource([this] { return now += 150; }); // every step of a halving reports
    // Valid because SetUp always puts a CancellingMain into main.
    auto &m = static_cast<CancellingMain &>(*main);
    const struct {
        const char *Name;
        std::function<void()> Run;
    } rows[] = {
        {"a turn the stacks refuse", [&] { main->menuRotateX->trigger(); }},
        {"a stack that cannot be loaded",
         [&] { EXPECT_FALSE(main->LoadImageStack(dir.File("bad0.bmp"), false, false)); }},
        {"a cancelled halving",
         [&] {
             m.Cancelling = true;
             main->Halvestacksize1->trigger();
             m.Cancelling = false;
         }},
    };
    // The rows share one fixture, so each starts from what the row before it left.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        // The action toggles, so triggering it with the overlay on would switch it off.
        if (!window->OverlayOn)
            window->menuOverlayData->trigger();
        ASSERT_TRUE(window->OverlayOn) << (messages.Texts.empty() ? "" : messages.Texts.back());
        // Slice and scroll are moved off their starting values, so that a reset to those would be
        // noticed.
        main->StackBar->setValue(1);
        main->View->ScrollBy(3, 2);
        const QPoint corner = main->View->ImageToScreenPoint(0, 0);
        // Kept only to compare addresses: the very same stack object must remain.
        const SerialStack *before = main->Stacks->Stacks[0].get();
        row.Run();
        EXPECT_EQ(main->Stacks->Stacks[0].get(), before);
        EXPECT_EQ(main->SliceZ, 1);
        EXPECT_EQ(main->StackBar->value(), 1);
        EXPECT_EQ(main->View->ImageToScreenPoint(0, 0), corner) << "the view was moved";
        EXPECT_TRUE(window->OverlayOn);
        EXPECT_TRUE(window->menuOverlayData->isChecked());
    }
}
} // namespace
