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
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace
{
class MainAnd3D : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::SetProgramDir(dir.Path());
        testsupport::WriteFile(dir.File("SegmentsDefault.txt"), "Soma\nAxon\nBasal\nApical\n");
        platform::InitialisationStage = 0;
        main = std::make_unique<TMainGUI>();
        MainGUI = main.get();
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
        ThreeDGUI = nullptr;
        window.reset();
        MainGUI = nullptr;
        main.reset();
        SetThreeDHost({});
        platform::SetProgramDir("");
    }

    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    std::unique_ptr<TMainGUI> main;
    std::unique_ptr<TThreeDGUI> window;
};

TEST_F(MainAnd3D, TheMainWindowDrivesThe3DWindow)
{
    EXPECT_FALSE(main->Textures3D);
    EXPECT_GE(platform::InitialisationStage.load(), 13 + 14);
    TreeHandler *tree = main->Tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(window->Tree(), tree);
    TreeOverlay *root = tree->AddNode(0, -1, 0, 0.05f, nullptr);
    tree->AddNode(0, 1, 0, 0.05f, root)->Type = 4;
    window->ShowSphere->setChecked(false);
    window->Skeletonise->setChecked(true);
    tree->SetZScale(5);

    main->BOpen3DGUIClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(tree->Node(0)->DepthScale(), 1.0f); // the window's geometry applied
    const int w = window->GLWidth(), h = window->GLHeight();
    main->Refresh3DView(false);
    QImage frame = window->ReadFrame();
    EXPECT_GT(qRed(frame.pixel(w / 2, h / 4)) + qRed(frame.pixel(w / 2 - 1, h / 4)), 200);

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
} // namespace
