// The 3D window's form: its menu tree against one table, its controls' ranges, and the control
// panels that the "Panels" items show, hide and stack.
#include "tests/support/TestSupport.h"
#include "view3d/Win3d.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// One line per menu item, depth-first in menu order: path, name, shortcut, tick state and the
// radio group (numbered in order of first appearance).
void Walk(QMenu *Menu, const std::string &Path, std::map<QActionGroup *, int> &Groups,
          std::vector<std::string> &Out)
{
    // A submenu gets no line of its own and shows up only as a prefix in the paths of its items.
    // Separators are skipped, so adding or moving one does not change the result.
    for (QAction *a : Menu->actions()) {
        if (a->isSeparator())
            continue;
        const std::string path = Path + " > " + a->text().toStdString();
        if (a->menu()) {
            Walk(a->menu(), path, Groups, Out);
            continue;
        }
        // An empty shortcut leaves two spaces between its bars, as in "ShowOpenGLInfo1 |  |
        // plain". The shortcut is written in Qt's portable form, so "Ctrl+S" reads the same on
        // every platform. An item that cannot be ticked is "plain", which keeps it apart from one
        // that is merely unticked.
        std::string line = path + " | " + a->objectName().toStdString() + " | " +
                           a->shortcut().toString().toStdString() + " | " +
                           (a->isCheckable() ? (a->isChecked() ? "ticked" : "unticked") : "plain");
        if (QActionGroup *g = a->actionGroup()) {
            // The right side is evaluated before the subscript inserts the new key, so the first
            // group gets 0 + 1 = 1 and the second 1 + 1 = 2. Later items of a known group reuse
            // its number.
            if (!Groups.count(g))
                Groups[g] = int(Groups.size()) + 1;
            line += " | radio " + std::to_string(Groups[g]);
        }
        Out.push_back(line);
    }
}

// Each test gets its own fixture and so a newly built window, which keeps ticks and panels changed
// by one test out of the next. The window is declared after messages and is therefore destroyed
// before it, so messages outlives the window.
class Form3D : public ::testing::Test
{
protected:
    void SetUp() override { window = std::make_unique<TThreeDGUI>(); }
    testsupport::RecordingMessages messages;
    std::unique_ptr<TThreeDGUI> window;
};

TEST_F(Form3D, MenuTree)
{
    std::vector<std::string> items;
    // One map serves all the top-level menus, so numbering runs on from menu to menu: the glasses
    // types are radio 1, the font sizes radio 2. Numbers follow the order of the walk, not the
    // pointer order of the map.
    std::map<QActionGroup *, int> groups;
    // Every entry of the menu bar must carry a menu, because Walk uses the pointer without a
    // check.
    for (QAction *top : window->menuBar()->actions())
        Walk(top->menu(), top->text().toStdString(), groups, items);
    // Entries split over several literals are joined into one string, so "ticked | " and "radio 4"
    // end the same line. Home and End are part of the item text of the two reset items, whose
    // shortcut field is empty.
    const std::vector<std::string> expected = {
        "File > Save To Bitmap | SaveImage1 | Ctrl+S | plain",
        "Edit > Z Interpolation | InterpolateZ1 | Ctrl+W | plain",
        "Rendering > Show Reconstruction | menuShowReconstruction |  | ticked",
        "Rendering > Show Guide Sphere | ShowSphere | F5 | ticked",
        "Rendering > Skeletonise Tree | Skeletonise | F6 | unticked",
        "Rendering > White Background | CWhiteBack | F7 | unticked",
        "Rendering > Anaglyph Rendering > Enabled | CAnaglyph | F10 | unticked",
        "Rendering > Anaglyph Rendering > Reverse colours | CReverseAnaglyph |  | unticked",
        "Rendering > Anaglyph Rendering > Glasses Type > Red/Cyan | CCyan |  | ticked | radio 1",
        "Rendering > Anaglyph Rendering > Glasses Type > Red/Green | CGreen |  | unticked | radio 1",
        "Rendering > Anaglyph Rendering > Glasses Type > Red/Blue | CBlue |  | unticked | radio 1",
        "Rendering > Title | CTitle | F8 | unticked",
        "Rendering > Set Title | SetTitle1 |  | plain",
        "Rendering > Scale Bar | CScaleBar | F9 | unticked",
        "Rendering > Font Size > Normal | Normal1 |  | ticked | radio 2",
        "Rendering > Font Size > Large | Large1 |  | unticked | radio 2",
        "Rendering > Font Size > Largest | Largest1 |  | unticked | radio 2",
        "Rendering > Show OpenGL Info... | ShowOpenGLInfo1 |  | plain",
        "Viewing > Reset to Front View       Home | FrontView1 |  | plain",
        "Viewing > Reset to Side View         End | SideView1 |  | plain",
        "Viewing > Suppress auto-fitting | CNoAutoFit |  | unticked",
        "Overlay > Show Image Stack | menuOverlayData | F11 | unticked",
        "Overlay > Show Bounding Box | menuBoundingBox |  | ticked",
        "Overlay > Options > Textured | menuTextured |  | ticked",
        "Overlay > Options > Transparent | menuTransparent |  | ticked",
        "Overlay > Options > Only slice in Z axis | menuSliceZOnly |  | unticked",
        "Overlay > Colour Mapping > Greyscale | menuGreyScale |  | ticked | radio 3",
        "Overlay > Colour Mapping > Jet | menuJet |  | unticked | radio 3",
        "Overlay > Colour Mapping > Hot Metal | menuHotMetal |  | unticked | radio 3",
        "Overlay > Colour Mapping > Ice | menuIce |  | unticked | radio 3",
        "Overlay > Colour Mapping > HSV | menuHSV |  | unticked | radio 3",
        "Overlay > Colour Mapping > Arterial | menuArterial |  | unticked | radio 3",
        "Overlay > Translucency Mapping > Directionality > Brightest most opaque | menuBrightOpaque |  | "
        "ticked | "
        "radio 4",
        "Overlay > Translucency Mapping > Directionality > Darkest most opaque | menuDarkOpaque |  | "
        "unticked | "
        "radio 4",
        "Overlay > Translucency Mapping > Function Type > Quadratic | menuQuadratic |  | ticked | radio 5",
        "Overlay > Translucency Mapping > Function Type > Quadratic 2 | menuQuadratic2 |  | unticked | radio "
        "5",
        "Overlay > Translucency Mapping > Function Type > Quadratic 3 | menuQuadratic3 |  | unticked | radio "
        "5",
        "Overlay > Translucency Mapping > Function Type > Band | menuBand |  | unticked | radio 5",
        "Overlay > Centre Subsection | CentreSubcube1 |  | plain",
        "Panels > Animation Controls | menuAnimationPanel |  | ticked",
        "Panels > Geometry Controls | menuGeometryPanel |  | ticked",
        "Panels > Anaglyph Controls | menuAnaglyphPanel |  | unticked",
        "Panels > Overlay Controls | menuOverlayPanel |  | unticked",
    };
    // The vectors must match in length and order too, so an added, removed or moved item fails
    // here until the table is changed with it.
    EXPECT_EQ(items, expected);
    // The radio numbers show only which items share a group. That a group allows just one tick has
    // to be checked on the group itself.
    for (QActionGroup *g : window->findChildren<QActionGroup *>())
        EXPECT_TRUE(g->isExclusive());
    // A radio item unticks its group.
    window->menuJet->trigger();
    EXPECT_TRUE(window->menuJet->isChecked());
    EXPECT_FALSE(window->menuGreyScale->isChecked());
}

TEST_F(Form3D, FormAndControls)
{
    EXPECT_EQ(window->objectName(), "ThreeDGUI");
    EXPECT_EQ(window->windowTitle(), "3 Dimensional Visualisation Window of Doom");
    EXPECT_EQ(window->cursor().shape(), Qt::CrossCursor);
    struct Bar {
        const char *Name;
        int Min, Max, Position;
    };
    // The scroll bars are looked up by object name, so renaming one in the form breaks this table
    // even if its range is unchanged.
    for (Bar b :
         {Bar{"trackRotationSpeed", 1, 1000, 400}, Bar{"ZAmplification", 100, 2000, 100},
          Bar{"TRadiusMult", 0, 100, 0}, Bar{"TViewAngle", 0, 100, 50}, Bar{"barThreshold", 0, 100, 0},
          Bar{"trackAlphaScale", 0, 100, 100}, Bar{"trackLuminosity", 0, 100, 100},
          Bar{"progXMinSection", 0, 100, 0}, Bar{"progXMaxSection", 0, 100, 100},
          Bar{"progYMinSection", 0, 100, 0}, Bar{"progYMaxSection", 0, 100, 100},
          Bar{"progZMinSection", 0, 100, 0}, Bar{"progZMaxSection", 0, 100, 100}}) {
        SCOPED_TRACE(b.Name);
        auto *bar = window->findChild<QScrollBar *>(b.Name);
        // A missing bar ends the test here, before the pointer is used, and the trace above names
        // the bar in the failure.
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->minimum(), b.Min);
        EXPECT_EQ(bar->maximum(), b.Max);
        EXPECT_EQ(bar->value(), b.Position);
        EXPECT_EQ(bar->pageStep(), 0);
    }
    EXPECT_TRUE(window->checkGTThresh->isChecked());
    EXPECT_EQ(window->checkGTThresh->text(), "Show Greater Than");
    std::vector<std::string> captions;
    // The order of this list must match the captions expected below, since the titles are compared
    // by position.
    for (QGroupBox *box :
         {window->panelAnimation, window->panelGeometry, window->panelAnaglyph, window->panelOverlay})
        captions.push_back(box->title().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"Rotation Speed", "Reconstruction Geometry",
                                                  "Anaglyph Separation Angle", "Data Overlay"}));
    // Both buttons start above 72, the height at which the panel test expects the topmost panel.
    EXPECT_EQ(window->Button2->y(), 8);
    EXPECT_EQ(window->BAnim->y(), 40);
    EXPECT_EQ(window->TitleTemplate, "Morphology file: #FNAME");
    EXPECT_FLOAT_EQ(window->Zoom, 1.0f);
    EXPECT_EQ(window->FontSize, 16);
}

TEST_F(Form3D, PanelsFollowTheirItems)
{
    // The window is never shown here, so isVisible() would be false for every panel; isHidden()
    // tells whether the panel itself was hidden. The -1 cannot be mistaken for a stacked position,
    // as those start at 72.
    auto top = [](QWidget *w) { return w->isHidden() ? -1 : w->y(); };
    // The heights come from the panels, so the test does not depend on their actual size. With a =
    // 100 and g = 150, the geometry panel would be at 72 + 100 + 8 = 180 and the overlay panel,
    // once shown, at 180 + 150 + 8 = 338.
    const int a = window->panelAnimation->height(), g = window->panelGeometry->height();
    EXPECT_EQ(top(window->panelAnimation), 72);
    EXPECT_EQ(top(window->panelGeometry), 72 + a + 8);
    EXPECT_EQ(top(window->panelAnaglyph), -1);
    EXPECT_EQ(top(window->panelOverlay), -1);

    window->menuOverlayPanel->trigger();
    EXPECT_TRUE(window->menuOverlayPanel->isChecked());
    // The anaglyph panel is still hidden and takes no room, not even the gap of 8, so the overlay
    // panel follows the geometry panel directly.
    EXPECT_EQ(top(window->panelOverlay), 72 + a + 8 + g + 8);

    window->menuAnimationPanel->trigger();
    // Hiding the topmost panel moves the others up: with g = 150 the overlay panel goes to 72 +
    // 150 + 8 = 230.
    EXPECT_EQ(top(window->panelAnimation), -1);
    EXPECT_EQ(top(window->panelGeometry), 72);
    EXPECT_EQ(top(window->panelOverlay), 72 + g + 8);

    window->menuAnaglyphPanel->trigger();
    // The stacking order is fixed and does not follow the order of opening: the anaglyph panel is
    // shown last, yet takes the place above the overlay panel and pushes that down by its own
    // height plus 8.
    EXPECT_EQ(top(window->panelAnaglyph), 72 + g + 8);
    EXPECT_EQ(top(window->panelOverlay), 72 + g + 8 + window->panelAnaglyph->height() + 8);
}
} // namespace
