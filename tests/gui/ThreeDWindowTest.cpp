// Without OpenGL (the offscreen platform) the program starts, says once that the 3D window is
// off, and every way into the 3D window does nothing.
#include "GuiFixture.h"
#include "gui/Startup.h"
#include "gui/Startupforms.h"

#include <QAction>
#include <QMenu>

namespace
{
using ThreeDWithoutOpenGL = GuiFixture;

TEST_F(ThreeDWithoutOpenGL, TheProgramRunsAndThe3DWindowStaysOff)
{
    StartupForms forms;
    ASSERT_TRUE(CreateStartupForms(forms));
    ASSERT_NE(ThreeDGUI, nullptr);
    EXPECT_FALSE(MainGUI->View3DUsable);
    EXPECT_EQ(messages.Texts.size(), 2u);
    messages.Texts.clear();

    // The main window's calls into the 3D window are skipped.
    MainGUI->Refresh3DView(true);
    MainGUI->Update3DGeometry();
    MainGUI->RefreshDisplay();
    EXPECT_TRUE(messages.Texts.empty());
    // The "3D View" button says why it cannot open the window.
    MainGUI->BOpen3DGUIClick();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].rfind("Unfortunately, the 3D GUI is disabled", 0), 0u);
    EXPECT_FALSE(ThreeDGUI->isVisible());

    // Nothing in the 3D window touches OpenGL or says anything more.
    messages.Texts.clear();
    ThreeDGUI->InputQuery = [](const QString &, const QString &, QString &) { return false; };
    ThreeDGUI->Render();
    ThreeDGUI->ResetLighting();
    ThreeDGUI->ApplyGeometry();
    ThreeDGUI->DisableStackOverlay();
    EXPECT_TRUE(ThreeDGUI->ReadFrame().isNull());
    for (QAction *item : ThreeDGUI->findChildren<QAction *>())
        if (item != ThreeDGUI->ShowOpenGLInfo1 && !item->menu())
            item->trigger();
    EXPECT_TRUE(messages.Texts.empty());
    DestroyStartupForms(forms);
}
} // namespace
