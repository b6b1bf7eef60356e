// The view commands of the main window: zoom table, zoom box, zoom to the cursor, the wheel,
// fitting, contrast, interpolation and the status texts.
#include "GuiFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace
{
using ViewCommands = GuiFixture;

TEST_F(ViewCommands, ZoomLevelForAWantedFactor)
{
    TMainGUI &w = Make();
    // Positive wishes take the highest level whose factor does not exceed them: 4 gives level 3
    // (factor 3), and 6 gives level 4 (factor 5). Negative ones take the first level whose factor
    // lies strictly below them: -4 gives level -4 (factor -5). From 159 or -159 outwards the
    // answer is level 0, not the end of the table.
    const std::pair<int, int> cases[] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},      {4, 3},    {5, 4},
                                         {6, 4},   {158, 9}, {159, 0}, {5000, 0},   {-1, -2},  {-2, -3},
                                         {-3, -4}, {-4, -4}, {-5, -5}, {-158, -10}, {-159, 0}, {-9999, 0}};
    for (auto [wanted, level] : cases)
        EXPECT_EQ(w.ZoomLevelFor(wanted), level) << "wanted " << wanted;
}

TEST_F(ViewCommands, ZoomLevelsStayWithinTheTable)
{
    TMainGUI &w = Make();
    struct Case {
        int Start;
        int Step; // 0: SetZoomLevel(Start) only
        int Level;
        int Factor;
    };
    // Levels run from -10 to 10, so a start of 15 is held at 10 and a further step in stays there.
    // Factors are not the level numbers: level 5 has factor 7 and level -4 has factor -5.
    const Case cases[] = {{0, 0, 0, 0},         {15, 0, 10, 159}, {-15, 0, -10, -159}, {10, 1, 10, 159},
                          {-10, -1, -10, -159}, {4, 1, 5, 7},     {-3, -1, -4, -5},    {1, -1, 0, 0}};
    for (const Case &c : cases) {
        // One window serves all the cases, so each sets its own start level instead of inheriting
        // the last one.
        w.SetZoomLevel(c.Start);
        if (c.Step > 0)
            w.ZoomIn();
        else if (c.Step < 0)
            w.ZoomOut();
        EXPECT_EQ(w.ZoomLevel, c.Level) << c.Start << " " << c.Step;
        EXPECT_EQ(w.View->Zoom, c.Factor);
        // The box has 21 entries with level 0 in the middle, hence the offset of 10; it must
        // follow zooming done by other means.
        EXPECT_EQ(w.ZoomBox->currentIndex(), c.Level + 10);
    }
}

TEST_F(ViewCommands, ZoomBoxEntriesAndChoices)
{
    TMainGUI &w = Make();
    ASSERT_EQ(w.ZoomBox->count(), 21);
    EXPECT_EQ(w.ZoomBox->currentIndex(), 10);
    // A factor of n shows n + 1 screen pixels per image pixel, and -n the reverse: level 3 (factor
    // 3) reads 400%, level 10 (factor 159) reads 16000%.
    const std::pair<int, const char *> texts[] = {{0, "0.625%"}, {9, "50%"},   {10, "100%"},
                                                  {11, "200%"},  {13, "400%"}, {20, "16000%"}};
    for (auto [index, text] : texts)
        EXPECT_EQ(w.ZoomBox->itemText(index).toStdString(), text);
    w.ZoomBox->setCurrentIndex(9);
    EXPECT_EQ(w.ZoomLevel, -1);
    EXPECT_EQ(w.View->Zoom, -1);
    // Text that names no entry changes nothing.
    w.ZoomBox->setEditText("12%");
    EXPECT_EQ(w.ZoomLevel, -1);
    // Typing the text of an entry is enough to choose it: 200% is entry 11, so level 1.
    w.ZoomBox->setEditText("200%");
    EXPECT_EQ(w.ZoomLevel, 1);
}

TEST_F(ViewCommands, ZoomKeepsTheImagePointUnderTheMouse)
{
    TMainGUI &w = MakeActive();
    QPoint mouse(120, 90);
    QCursor::setPos(w.Image->mapToGlobal(mouse));
    // Three steps in and four out end one level below the start, so both enlarging and reducing
    // are covered.
    for (int step : {1, 1, 1, -1, -1, -1, -1}) {
        // The reference point is read afresh before each step, so the rounding of earlier scrolls
        // does not add up.
        QPointF before = w.View->ScreenToImagePointF(mouse.x(), mouse.y());
        step > 0 ? w.ZoomIn() : w.ZoomOut();
        QPointF after = w.View->ScreenToImagePointF(mouse.x(), mouse.y());
        // Scrolls are whole screen pixels: the point stays within one image pixel at this zoom.
        float pixel = std::max(1.0f, w.View->ScaleToImage(1));
        EXPECT_NEAR(after.x(), before.x(), pixel) << w.ZoomLevel;
        EXPECT_NEAR(after.y(), before.y(), pixel) << w.ZoomLevel;
    }
}

TEST_F(ViewCommands, ZoomWithTheMouseOutsideKeepsTheWindowCentre)
{
    TMainGUI &w = MakeActive();
    // With the cursor off the image there is no point under it to hold, and the middle of the
    // picture takes its place.
    QCursor::setPos(w.Image->mapToGlobal(QPoint(-50, -50)));
    int cx = w.Image->Picture.width() / 2, cy = w.Image->Picture.height() / 2;
    QPoint before = w.View->ScreenToImagePoint(cx, cy);
    w.ZoomIn();
    w.ZoomIn();
    QPoint after = w.View->ScreenToImagePoint(cx, cy);
    EXPECT_NEAR(after.x(), before.x(), 1);
    EXPECT_NEAR(after.y(), before.y(), 1);
}

TEST_F(ViewCommands, WheelZoomsOutUpwardsUnlessReversed)
{
    TMainGUI &w = Make();
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers before it returns, so the level can be checked straight after each
        // turn.
        QApplication::sendEvent(&w, &e);
    };
    wheel(120);
    EXPECT_EQ(w.ZoomLevel, -1);
    // A notch is 120, so -240 is two steps in, from level -1 to 1.
    wheel(-240);
    EXPECT_EQ(w.ZoomLevel, 1);
    // Small steps of a fine wheel add up to one notch.
    wheel(60);
    EXPECT_EQ(w.ZoomLevel, 1);
    wheel(60);
    EXPECT_EQ(w.ZoomLevel, 0);
    w.MReverseZoom->trigger();
    ASSERT_TRUE(w.MReverseZoom->isChecked());
    wheel(120);
    EXPECT_EQ(w.ZoomLevel, 1);
}

TEST_F(ViewCommands, FittingGuardsItsArithmetic)
{
    TMainGUI &w = Make();
    struct Case {
        const char *Name;
        float MinX, MaxX, MinY, MaxY;
    };
    // These extents would overflow an integer, divide by zero, come out negative or make every
    // comparison false; the level must still land within the table.
    const Case cases[] = {
        {"huge extent", -1e30f, 1e30f, -1e30f, 1e30f},
        {"point", 5, 5, 7, 7},
        {"tiny extent", 0, 1e-30f, 0, 1e-30f},
        {"reversed", 100, -100, 50, -50},
        {"not a number", std::nanf(""), 1, 0, std::nanf("")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        w.FitViewToBounds(c.MinX, c.MaxX, c.MinY, c.MaxY, true);
        EXPECT_GE(w.ZoomLevel, -10);
        EXPECT_LE(w.ZoomLevel, 10);
    }
    // A control without area leaves the zoom alone.
    w.SetZoomLevel(3);
    // The minimum size goes first, since Qt would otherwise not let the resize go below it.
    w.Image->setMinimumSize(0, 0);
    w.Image->resize(0, 0);
    w.FitViewToBounds(0, 1000, 0, 1000, true);
    EXPECT_EQ(w.ZoomLevel, 3);
}

TEST_F(ViewCommands, FittingChoosesTheLargestLevelThatShowsTheBounds)
{
    TMainGUI &w = Make();
    w.Image->setMinimumSize(0, 0);
    w.Image->resize(400, 300);
    // The ratios rx and ry are the bounds' size over the 400 x 300 control. For 100 x 100 the
    // larger is 1/3, so 3 - 1 = 2 is wanted, which is level 2. For 300 x 450 rx is 0.75 and ry
    // 1.5, so floor(0.67) - 1 = -1 is wanted, which ZoomLevelFor turns into level -2.
    struct Case {
        float Width, Height;
        int Level;
    };
    // rx > 1 wants -max(rx, ry); otherwise floor(1 / max) - 1 when ry > 0.
    const Case cases[] = {{100, 100, 2},   {400, 300, 0}, {300, 450, -2},
                          {1200, 300, -4}, {0, 0, 1},     {30, 20, 6}};
    for (const Case &c : cases) {
        w.FitViewToBounds(10, 10 + c.Width, 20, 20 + c.Height, true);
        EXPECT_EQ(w.ZoomLevel, c.Level) << c.Width << " x " << c.Height;
        // The bounds' middle is at the window centre.
        QPointF centre =
            w.View->ScreenToImagePointF(w.Image->Picture.width() / 2, w.Image->Picture.height() / 2);
        EXPECT_NEAR(centre.x(), 10 + c.Width / 2, std::max(1.0f, w.View->ScaleToImage(1)));
        EXPECT_NEAR(centre.y(), 20 + c.Height / 2, std::max(1.0f, w.View->ScaleToImage(1)));
    }
}

TEST_F(ViewCommands, ContrastWindowFromTheTwoBars)
{
    TMainGUI &w = Make();
    w.SContrastUpper->setValue(200);
    w.SContrastLower->setValue(128); // lower = 200 * 128 / 256 = 100
    // The pointer is fetched once and read after every later change, so the table has to be
    // rewritten in place.
    const unsigned char *lut = w.View->LookUp;
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[100], 0);
    // Halfway between 100 and 200 gives 255 * 50 / 100 = 127.5, cut to 127; inverting makes it 255
    // - 127 = 128.
    EXPECT_EQ(lut[150], 127);
    EXPECT_EQ(lut[200], 255);
    EXPECT_EQ(lut[255], 255);
    w.CInvert->click();
    EXPECT_EQ(lut[100], 255);
    EXPECT_EQ(lut[150], 128);
    EXPECT_EQ(lut[200], 0);
    // The guard shuts the handler out while the window moves the bars itself.
    w.ContrastGuard = true;
    // Were the handler to run, the window would be 0 to 200 and entry 100 would drop to 128 when
    // inverted.
    w.SContrastLower->setValue(0);
    EXPECT_EQ(lut[100], 255);
}

TEST_F(ViewCommands, InterpolationItems)
{
    TMainGUI &w = Make();
    const std::pair<QAction *, int> items[] = {{w.CBicubic, 2}, {w.CBilinear, 1}, {w.CNoInterp, 0}};
    for (auto [item, value] : items) {
        item->trigger();
        EXPECT_EQ(w.View->Interpolation, value);
        EXPECT_TRUE(item->isChecked());
    }
    // The items exclude one another: the last one triggered has taken the tick from the first.
    EXPECT_FALSE(w.CBicubic->isChecked());
}

TEST_F(ViewCommands, StatusTextsOfARedraw)
{
    TMainGUI &w = Make();
    // Each reading of the clock moves it on by 7, so 7ms means that no other reading falls between
    // the two that time the redraw.
    platform::SetTickSource([this] { return now += 7; });
    w.RefreshDisplay();
    EXPECT_EQ(w.StatusText(1).toStdString(), "No nodes selected");
    EXPECT_EQ(w.StatusText(2).toStdString(), "Refresh time: 7ms");
}

TEST_F(ViewCommands, ShowItemsToggle)
{
    TMainGUI &w = Make();
    w.ShowStack->trigger();
    EXPECT_FALSE(w.ShowStack->isChecked());
    // Calling the handler directly flips the tick as well, and a trigger must still flip it only
    // once.
    w.ShowStackClick();
    EXPECT_TRUE(w.ShowStack->isChecked());
    w.ShowTree->trigger();
    EXPECT_FALSE(w.ShowTree->isChecked());
    w.MCentreZoom->trigger();
    EXPECT_FALSE(w.MCentreZoom->isChecked());
}

TEST_F(ViewCommands, RenderingItemsAndToolBarAgree)
{
    TMainGUI &w = Make();
    w.menuShowDirectionality->trigger();
    EXPECT_TRUE(w.toolbarSolidColour->isChecked());
    EXPECT_EQ(w.TreeStyle(), 2);
    w.InFocus1->trigger();
    EXPECT_TRUE(w.toolbarShowFocus->isChecked());
    // Now the other way round: the tool bar button has to reach both the window's colour mode and
    // the tree's own.
    w.toolbarColourDepth->click();
    EXPECT_EQ(w.ColourMode(), 1);
    EXPECT_EQ(w.Tree()->ColourMode, 1);
    // The hidden items are re-ticked from the tree's handler flags.
    w.Tree()->Flags = 1;
    w.SyncRenderingMenu();
    EXPECT_TRUE(w.InPlane1->isChecked());
    EXPECT_TRUE(w.Skeletonised1->isChecked());
    w.Tree()->Flags = 2;
    w.SyncRenderingMenu();
    EXPECT_TRUE(w.EntireTree1->isChecked());
    EXPECT_TRUE(w.Rectangles1->isChecked());
    // Under the guard the items do nothing.
    w.RenderingMenuGuard = true;
    // Called directly, the handler must return early, leaving the depth colouring chosen above.
    w.EntireTree1Click();
    EXPECT_EQ(w.ColourMode(), 1);
}
} // namespace
