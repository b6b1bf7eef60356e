// With two screens, a window is fitted to the screen it opens on: the main window placed on the
// small screen, and the Graph Creator opened over it, open whole there (their frames inside its
// available area); on the large screen the Graph Creator takes the height it asks.
#include "gui/Startup.h"
#include "gui/Startupforms.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/HangLimit.h"

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace
{
using TwoScreens = GuiFixture;

std::string Text(const QRect &r)
{
    return std::to_string(r.width()) + " x " + std::to_string(r.height()) + " at " + std::to_string(r.x()) +
           ", " + std::to_string(r.y());
}

// Whether Window, shown, lies with its frame inside the available area of Screen.
testing::AssertionResult WholeOn(const QWidget *Window, const QScreen *Screen)
{
    const QRect area = Screen->availableGeometry(), frame = Window->frameGeometry();
    if (area.contains(frame))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << Window->objectName().toStdString() << ": frame " << Text(frame) << ", available area of "
           << Screen->name().toStdString() << " " << Text(area);
}

TEST_F(TwoScreens, AWindowIsFittedToTheScreenItOpensOn)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen *large = screens[0], *small = screens[1];
    ASSERT_EQ(QGuiApplication::primaryScreen(), large);
    ASSERT_EQ(small->availableGeometry().size(), QSize(1024, 768));
    StartupForms forms;
    ASSERT_TRUE(CreateStartupForms(forms, {}));
    QWidget *main = MainGUI, *creator = frmCustomGraph;
    struct Row {
        const char *Name;
        QScreen *Screen;
    };
    for (const Row &row : {Row{"on the small screen", small}, Row{"on the large screen", large}}) {
        SCOPED_TRACE(row.Name);
        // Where the user last had it, say.
        main->move(row.Screen->availableGeometry().topLeft() + QPoint(10, 10));
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main, testsupport::EventWaitMs));
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main, testsupport::EventWaitMs));
        EXPECT_TRUE(WholeOn(main, row.Screen));
        creator->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(creator, testsupport::EventWaitMs));
        EXPECT_TRUE(WholeOn(creator, row.Screen));
        // Its settings scroll on the small screen only: the large one has room for them all.
        auto *scroll = creator->findChild<QScrollArea *>("frmCustomGraphScroll");
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), row.Screen == small)
            << creator->width() << " x " << creator->height();
        creator->hide();
        main->hide();
    }
    DestroyStartupForms(forms);
}
} // namespace
