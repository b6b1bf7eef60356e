// On a laptop screen of 1024 x 768 a window taller than the screen scrolls there. (That every
// window opens whole with its title bar is seen under a window manager: tests/gui/wm.)
#include "gui/Startup.h"
#include "gui/Startupforms.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/HangLimit.h"

#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace
{
using LaptopScreen = GuiFixture;

// The Graph Creator, taller than this screen, scrolls its settings; its buttons stay in sight.
TEST_F(LaptopScreen, TheGraphCreatorScrollsItsSettingsAndKeepsItsButtons)
{
    StartupForms forms;
    ASSERT_TRUE(CreateStartupForms(forms, {}));
    QWidget *creator = frmCustomGraph;
    creator->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(creator, testsupport::EventWaitMs));
    auto *scroll = creator->findChild<QScrollArea *>("frmCustomGraphScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // The window widens by the scroll bar: the settings keep the width they ask.
    EXPECT_GE(scroll->viewport()->width(), scroll->widget()->sizeHint().width());
    for (const char *name : {"cmdCreateGraph", "cmdCancel"}) {
        auto *button = creator->findChild<QPushButton *>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        EXPECT_TRUE(creator->rect().contains(QRect(button->mapTo(creator, QPoint()), button->size())))
            << name;
        EXPECT_EQ(button->visibleRegion(), QRegion(button->rect())) << name << " partly covered";
    }
    // Made wider, its settings follow the window's width.
    creator->resize(creator->width() + 200, creator->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->widget()->width(), scroll->viewport()->width());
    // Scrolled to its end, the last setting is in sight.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    auto *last = creator->findChild<QWidget *>("cmdSetupQuery");
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(
        scroll->viewport()->rect().contains(QRect(last->mapTo(scroll->viewport(), QPoint()), last->size())));
    DestroyStartupForms(forms);
}
} // namespace
