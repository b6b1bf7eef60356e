// The keyboard commands of the main window, as a table, and when the hook stays out of the way.
#include "GuiFixture.h"
#include "tests/support/HangLimit.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <functional>

namespace
{
using KeyTable = GuiFixture;

// One row of the table. Before brings a newly made window into the starting state, the key goes to
// that window, and Check judges the result. Both take the window as an argument because the table
// is built once while each row runs against its own window.
struct KeyCase {
    const char *Name;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    std::function<void(TMainGUI &)> Before;
    std::function<void(TMainGUI &)> Check;
};

// Counts how often the save action was triggered. It stands outside the test because the table's
// lambdas capture nothing; the loop sets it to 0 ahead of each row, so a count never carries over.
int Saves = 0;

// Lets a row's lambda check in a single expression. A failure is reported at this line and not at
// the row, so the text in what and the row's name from SCOPED_TRACE are what identify it. It does
// not stop the test, so the clean-up after Check still runs.
void Expect(bool condition, const char *what)
{
    EXPECT_TRUE(condition) << what;
}

const std::vector<KeyCase> &Cases()
{
    static const std::vector<KeyCase> cases = {
        {"Space: manual becomes semi-automatic", Qt::Key_Space, Qt::NoModifier, [](TMainGUI &) {},
         [](TMainGUI &w) { Expect(w.Mode == 1 && w.BAutoTrace->isChecked(), "mode 1"); }},
        {"Space: semi-automatic becomes manual", Qt::Key_Space, Qt::NoModifier,
         [](TMainGUI &w) { w.SetInteractionMode(1); }, [](TMainGUI &w) { Expect(w.Mode == 0, "mode 0"); }},
        {"Space: multistack becomes manual", Qt::Key_Space, Qt::NoModifier,
         [](TMainGUI &w) { w.SetInteractionMode(2); }, [](TMainGUI &w) { Expect(w.Mode == 0, "mode 0"); }},
        {"Space during a drag does nothing", Qt::Key_Space, Qt::NoModifier,
         [](TMainGUI &w) { w.RightDrag.Active = true; },
         [](TMainGUI &w) { Expect(w.Mode == 0, "mode kept"); }},
        {"Esc leaves connect mode and stops the worker", Qt::Key_Escape, Qt::NoModifier,
         [](TMainGUI &w) { w.ConnectMode = true; },
         [](TMainGUI &w) { Expect(!w.ConnectMode && w.Worker.Stop == 1, "connect off, stop set"); }},
        {"1: colour mode down, wrapping", Qt::Key_1, Qt::NoModifier,
         [](TMainGUI &w) { w.ShowTree->setChecked(false); },
         [](TMainGUI &w) {
             // There are two colour modes, so down from 0 wraps to 1. Before unticked Show Tree,
             // so the tick checked next can only come from the key.
             Expect(w.ColourMode() == 1 && w.toolbarColourDepth->isChecked(), "colour 1");
             Expect(w.ShowTree->isChecked(), "Show Tree ticked");
             // The hidden rendering items follow the tree's handler flags, which stay 0.
             Expect(w.EntireTree1->isChecked(), "Segment Type item ticked");
         }},
        {"2: colour mode up, wrapping", Qt::Key_2, Qt::NoModifier, [](TMainGUI &w) { w.SetColourMode(1); },
         [](TMainGUI &w) { Expect(w.ColourMode() == 0 && w.EntireTree1->isChecked(), "colour 0"); }},
        {"3: style down, wrapping", Qt::Key_3, Qt::NoModifier, [](TMainGUI &) {},
         [](TMainGUI &w) { Expect(w.TreeStyle() == 3 && w.toolbarShowDirection->isChecked(), "style 3"); }},
        {"4: style up, wrapping", Qt::Key_4, Qt::NoModifier, [](TMainGUI &w) { w.SetTreeStyle(3); },
         [](TMainGUI &w) { Expect(w.TreeStyle() == 0 && w.toolbarSkeletonise->isChecked(), "style 0"); }},
        {"4: style up", Qt::Key_4, Qt::NoModifier, [](TMainGUI &) {},
         [](TMainGUI &w) { Expect(w.TreeStyle() == 1 && w.Tree()->Style2D == 1, "style 1"); }},
        {"5: focus down, wrapping", Qt::Key_5, Qt::NoModifier, [](TMainGUI &) {},
         [](TMainGUI &w) { Expect(w.FocusMode() == 1 && w.toolbarShowFocus->isChecked(), "focus 1"); }},
        {"6: focus up, wrapping", Qt::Key_6, Qt::NoModifier, [](TMainGUI &w) { w.SetFocusMode(1); },
         [](TMainGUI &w) { Expect(w.FocusMode() == 0 && w.toolbarShowAll->isChecked(), "focus 0"); }},
        {"S: back to the previous slice", Qt::Key_S, Qt::NoModifier,
         [](TMainGUI &w) {
             // Two different numbers, so that a swap (5 and 2 become 2 and 5) can be told from a
             // plain copy, which would leave both at 2.
             w.SliceZ = 5;
             w.PreviousSliceZ = 2;
         },
         [](TMainGUI &w) {
             Expect(w.SliceZ == 2 && w.PreviousSliceZ == 5, "slices swapped");
             Expect(Saves == 0, "no save");
         }},
        {"Ctrl+S saves and keeps the slice", Qt::Key_S, Qt::ControlModifier,
         [](TMainGUI &w) {
             // The same start as the plain S row: only the modifier differs, so a hook that
             // ignored Ctrl would swap the slices here.
             w.SliceZ = 5;
             w.PreviousSliceZ = 2;
         },
         [](TMainGUI &w) {
             Expect(w.SliceZ == 5 && w.PreviousSliceZ == 2, "slice kept");
             // Exactly one: a key handled both by the hook and by the menu shortcut would count
             // twice.
             Expect(Saves == 1, "one save");
         }},
        {"S during a drag does nothing", Qt::Key_S, Qt::NoModifier,
         [](TMainGUI &w) {
             w.MiddleDrag.Active = true;
             w.SliceZ = 5;
         },
         [](TMainGUI &w) { Expect(w.SliceZ == 5, "slice kept"); }},
        {"X: manual mode with the cross cursor", Qt::Key_X, Qt::NoModifier,
         [](TMainGUI &w) { w.SetInteractionMode(1); },
         [](TMainGUI &w) {
             Expect(w.Mode == 0, "mode 0");
             Expect(w.Image->cursor().shape() == Qt::CrossCursor, "cross cursor");
         }},
        {"Ctrl+X does nothing", Qt::Key_X, Qt::ControlModifier, [](TMainGUI &w) { w.SetInteractionMode(1); },
         [](TMainGUI &w) { Expect(w.Mode == 1, "mode kept"); }},
        {"+ zooms in", Qt::Key_Plus, Qt::NoModifier, [](TMainGUI &) {},
         [](TMainGUI &w) { Expect(w.ZoomLevel == 1, "level 1"); }},
        {"= zooms in", Qt::Key_Equal, Qt::NoModifier, [](TMainGUI &) {},
         [](TMainGUI &w) { Expect(w.ZoomLevel == 1 && w.ZoomBox->currentIndex() == 11, "level 1"); }},
        {"+ stops at level 10", Qt::Key_Plus, Qt::NoModifier, [](TMainGUI &w) { w.SetZoomLevel(10); },
         [](TMainGUI &w) { Expect(w.ZoomLevel == 10, "level 10"); }},
        {"- zooms out", Qt::Key_Minus, Qt::NoModifier, [](TMainGUI &) {},
         [](TMainGUI &w) { Expect(w.ZoomLevel == -1, "level -1"); }},
        {"- stops at level -10", Qt::Key_Minus, Qt::NoModifier, [](TMainGUI &w) { w.SetZoomLevel(-10); },
         [](TMainGUI &w) { Expect(w.ZoomLevel == -10, "level -10"); }},
        {", without slices does nothing", Qt::Key_Comma, Qt::NoModifier, [](TMainGUI &w) { w.SliceZ = 3; },
         [](TMainGUI &w) { Expect(w.SliceZ == 3, "slice kept"); }},
        {"Ctrl down while tracing steps the autotrace display", Qt::Key_Control, Qt::NoModifier,
         [](TMainGUI &w) {
             // The state of a running trace is set by hand; this row starts no trace.
             w.Tracing = true;
             w.Worker.Status = 1;
         },
         [](TMainGUI &w) {
             Expect(w.MShowRouted->isChecked(), "Routing ticked");
             // keyClick sends the press and the release, so the flag must be down again by now
             // although the press did its work.
             Expect(!w.CtrlHeld, "Ctrl released again");
             // Put back by hand, as it was set by hand, before the loop destroys the window.
             w.Tracing = false;
         }},
    };
    return cases;
}

TEST_F(KeyTable, EachKeyDoesWhatTheTableSays)
{
    for (const KeyCase &c : Cases()) {
        SCOPED_TRACE(c.Name);
        // The hook listens only in the active window, so each row needs a window that is shown and
        // active, not just built.
        TMainGUI &w = MakeActive();
        Saves = 0;
        // The connection goes with the window's action, so the next row starts with a single
        // counter again.
        QObject::connect(w.SaveSWCFile1, &QAction::triggered, [] { ++Saves; });
        c.Before(w);
        QTest::keyClick(&w, Qt::Key(c.Key), c.Modifiers);
        c.Check(w);
        EXPECT_FALSE(w.CtrlHeld);
        // Some rows set a drag active without any mouse button; all three are cleared so that no
        // window is destroyed in the middle of a drag.
        w.LeftDrag.Reset();
        w.MiddleDrag.Reset();
        w.RightDrag.Reset();
        // Make() builds the new window before its assignment drops the old one. Without this reset
        // two main windows would exist side by side for a moment.
        window.reset();
    }
}

TEST_F(KeyTable, KeysAreIgnoredWhileAMessageBoxIsOpen)
{
    TMainGUI &w = MakeActive();
    // Only the flag is set, no box is shown: this is the state the hook must respect.
    w.DialogOpen = true;
    QTest::keyClick(&w, Qt::Key_Space);
    QTest::keyClick(&w, Qt::Key_Plus);
    EXPECT_EQ(w.Mode, 0);
    EXPECT_EQ(w.ZoomLevel, 0);
    // The counterpart: the same key works as soon as the flag is down, so it was the flag that
    // held the keys back above.
    w.DialogOpen = false;
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_EQ(w.Mode, 1);
}

// However a key gets to the hook while a command works (the progress window keeps them from the
// other windows), it runs nothing there.
TEST_F(KeyTable, KeysAreIgnoredWhileWorkIsUnderWay)
{
    TMainGUI &w = MakeActive();
    // Gives the A key a tree to work on; the node count of 1 checked below would show a node added
    // or removed.
    w.Tree()->AddNode(5, 5, 0, 1, nullptr)->State = 2;
    {
        // The work counts as under way for as long as this object lives, which is to the end of
        // the block. The Space after the block must therefore act again.
        const WorkUnderWay work;
        QTest::keyClick(&w, Qt::Key_A);
        QTest::keyClick(&w, Qt::Key_Space);
        EXPECT_EQ(w.Tree()->NodeCount(), 1);
        EXPECT_EQ(w.Mode, 0);
    }
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_EQ(w.Mode, 1);
}

TEST_F(KeyTable, KeysAreIgnoredWhileAnotherWindowIsActive)
{
    TMainGUI &w = MakeActive();
    QWidget other;
    other.show();
    other.activateWindow();
    // An assertion that ends the test: were the other window not active yet, the main window would
    // rightly take the keys and the checks below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, testsupport::EventWaitMs));
    // The keys are sent straight to the main window, so it is the hook's own look at the active
    // window that has to drop them.
    QTest::keyClick(&w, Qt::Key_Space);
    QTest::keyClick(&w, Qt::Key_4);
    EXPECT_EQ(w.Mode, 0);
    EXPECT_EQ(w.TreeStyle(), 0);
}

TEST_F(KeyTable, KeysTypedIntoTheZoomBoxStayThere)
{
    TMainGUI &w = MakeActive();
    QLineEdit *edit = w.ZoomBox->lineEdit();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, testsupport::EventWaitMs));
    edit->clear();
    // The 5 is also a command key, which steps the focus mode when the hook takes it.
    QTest::keyClicks(edit, "50");
    QTest::keyClick(edit, Qt::Key_Percent);
    EXPECT_EQ(w.FocusMode(), 0); // "5" did not step the focus mode
    EXPECT_EQ(edit->text().toStdString(), "50%");
    // The typed text names the level of 50%.
    EXPECT_EQ(w.ZoomLevel, -1);
}

TEST_F(KeyTable, CtrlReleaseClearsTheFlagWhateverIsOpen)
{
    TMainGUI &w = MakeActive();
    // A press without its release. Were the release dropped because a box opened in between, the
    // flag would stay set after the box had closed.
    QTest::keyPress(&w, Qt::Key_Control);
    EXPECT_TRUE(w.CtrlHeld);
    w.DialogOpen = true;
    QTest::keyRelease(&w, Qt::Key_Control);
    EXPECT_FALSE(w.CtrlHeld);
}

TEST_F(KeyTable, MenuShortcutsStillWorkForKeysTheHookLeaves)
{
    TMainGUI &w = MakeActive();
    // F5 toggles, so the unticked state expected below holds only from a ticked start.
    ASSERT_TRUE(w.ShowStack->isChecked());
    QTest::keyClick(&w, Qt::Key_F5);
    EXPECT_FALSE(w.ShowStack->isChecked());
    QTest::keyClick(&w, Qt::Key_F10);
    EXPECT_TRUE(w.CBilinear->isChecked());
    EXPECT_EQ(w.View->Interpolation, 1);
}
} // namespace
