// A window the program placed partly beyond the screen's edge opens inside it, its frame against
// the edge to the pixel, and so does a shown window moved beyond the edge when it is fitted again.
#include "platform/ui/WindowFit.h"
#include "tests/support/HangLimit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace
{
TEST(WindowFit, AWindowBeyondTheRightEdgeIsPulledInsideToThePixel)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(300, 200);
    QWidget window;
    platform::FitToScreen(&window, size);
    // Placed by the program beyond the right and bottom edges before it opens: it opens inside,
    // its frame (the one assumed before the window is framed) against both edges.
    window.move(area.right() - 100, area.bottom() - 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::EventWaitMs));
    EXPECT_EQ(window.size(), size);
    EXPECT_EQ(window.geometry().right() + platform::AssumedFrame.right(), area.right());
    EXPECT_EQ(window.geometry().bottom() + platform::AssumedFrame.bottom(), area.bottom());
    // Moved beyond the right edge while shown, then fitted again: its frame ends at the edge.
    window.move(area.right() - 50, area.top() + 10);
    platform::FitToScreen(&window, size);
    EXPECT_EQ(window.frameGeometry().right(), area.right());
    EXPECT_TRUE(area.contains(window.frameGeometry()));
}
} // namespace
