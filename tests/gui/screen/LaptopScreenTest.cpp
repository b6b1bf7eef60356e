// On a laptop screen of 1024 x 768 every window of the program opens whole with its title bar
// (the offscreen platform draws no title bar: one as tall as common desktops draw is allowed for),
// and a window taller than such a screen scrolls there.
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
constexpr int TitleBar = 38;

QRect Area()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Whether Window, with a title bar above it, fits the screen's available area.
testing::AssertionResult FitsWithTitleBar(const QWidget *Window, QSize Size)
{
    if (Size.width() <= Area().width() && Size.height() + TitleBar <= Area().height())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << Window->objectName().toStdString() << " " << Size.width() << " x " << Size.height()
           << " with a title bar of " << TitleBar << " px, on a screen of " << Area().width() << " x "
           << Area().height();
}

TEST_F(LaptopScreen, EveryWindowOpensWholeWithItsTitleBar)
{
    ASSERT_EQ(Area().size(), QSize(1024, 768)) << "not on the laptop screen";
    StartupForms forms;
    ASSERT_TRUE(CreateStartupForms(forms, {}));
    for (auto &form : forms.Windows) {
        QWidget *w = form.get();
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(FitsWithTitleBar(w, w->minimumSizeHint().expandedTo(w->minimumSize()))) << " (its least)";
        if (w == ThreeDGUI) { // no OpenGL offscreen: never shown; the size it would open at
            EXPECT_TRUE(FitsWithTitleBar(w, w->size()));
            continue;
        }
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, testsupport::EventWaitMs));
        EXPECT_TRUE(FitsWithTitleBar(w, w->size()));
        EXPECT_TRUE(Area().contains(w->frameGeometry()));
        w->hide();
    }
    // The main window takes the room there is, not some small size.
    EXPECT_GE(MainGUI->height() + TitleBar, Area().height() - 8);
    EXPECT_GE(MainGUI->width(), Area().width() - 8);
    DestroyStartupForms(forms);
}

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
    for (const char *name : {"cmdCreateGraph", "cmdCancel"}) {
        auto *button = creator->findChild<QPushButton *>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        EXPECT_TRUE(creator->rect().contains(QRect(button->mapTo(creator, QPoint()), button->size())))
            << name;
        EXPECT_EQ(button->visibleRegion(), QRegion(button->rect())) << name << " partly covered";
    }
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
