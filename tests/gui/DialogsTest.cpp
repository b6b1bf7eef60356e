// The small dialogs: progress with Cancel, tree scaling, the stack list, load options and stats.
#include "core/tree/Treehandlerlib.h"
#include "gui/Winloadoptions.h"
#include "gui/Winmultistack.h"
#include "gui/Winprogressdialog.h"
#include "gui/Winstats.h"
#include "gui/Wintreescaledialog.h"
#include "tests/support/ModalWatchdog.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace
{
TEST(ProgressDialog, DesignAndModality)
{
    TfrmProgressDialog d;
    EXPECT_EQ(d.windowTitle().toStdString(), "Loading...");
    EXPECT_EQ(d.LMainCaption->text().toStdString(), "Loading");
    EXPECT_EQ(d.Button1->text().toStdString(), "Cancel");
    EXPECT_EQ(d.Progress->minimum(), 0);
    EXPECT_EQ(d.Progress->maximum(), 100);
    // While it shows, nothing else of the program takes input.
    EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
    // It comes up with the operation's first report, not before: an operation refused before its
    // work begins shows none.
    d.StartProgress("Loading stack data");
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.windowTitle().toStdString(), "Loading stack data");
    d.UpdateProgress("", 0, nullptr);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &d);
    // Once ended, reports (a slice read on first use) answer the flag and show nothing.
    d.EndProgress();
    EXPECT_FALSE(d.isVisible());
    bool cancel = true;
    d.UpdateProgress("Loading image 3 from a.tif", 0.5f, &cancel);
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(cancel);
}

TEST(ProgressDialog, ReportsTextFractionAndCancel)
{
    TfrmProgressDialog d;
    d.StartProgress("Loading stack data");
    auto report = d.ProgressRoutine();
    bool cancel = true;
    report("Loading image 1 from a.tif", 0.5f, &cancel);
    EXPECT_EQ(d.LMainCaption->text().toStdString(), "Loading image 1 from a.tif");
    EXPECT_EQ(d.Progress->value(), 50);
    EXPECT_FALSE(cancel);

    // An empty text and a negative fraction change nothing but still answer the flag.
    d.Button1->click();
    report("", -1, &cancel);
    EXPECT_EQ(d.LMainCaption->text().toStdString(), "Loading image 1 from a.tif");
    EXPECT_EQ(d.Progress->value(), 50);
    EXPECT_TRUE(cancel);
    // Cancel holds until the next start.
    report("", 0.75f, &cancel);
    EXPECT_TRUE(cancel);
    report("", 0.75f, nullptr);
    // The next operation starts afresh: its own text, an empty bar, no cancel, and Cancel offered
    // only where the operation can stop.
    const struct {
        const char *Caption;
        bool CanCancel;
    } starts[] = {{"Rotating stack data", false}, {"Loading stack data", true}};
    for (const auto &start : starts) {
        SCOPED_TRACE(start.Caption);
        d.StartProgress(start.Caption, start.CanCancel);
        EXPECT_EQ(d.LMainCaption->text().toStdString(), start.Caption);
        EXPECT_EQ(d.Progress->value(), 0);
        EXPECT_EQ(d.Button1->isEnabled(), start.CanCancel);
        report("", 0.1f, &cancel);
        EXPECT_FALSE(cancel);
        EXPECT_EQ(d.LMainCaption->text().toStdString(), start.Caption);
        report("Loading image 118 from test.tif", 0.2f, &cancel);
    }
    d.EndProgress();
}

TEST(ProgressDialog, CancelPressedByTheUserDuringTheOperation)
{
    TfrmProgressDialog d;
    d.StartProgress("Loading...");
    // The click arrives while the operation runs: the report processes it.
    QTimer::singleShot(0, d.Button1, [&] { QTest::mouseClick(d.Button1, Qt::LeftButton); });
    bool cancel = false;
    for (int i = 0; i < 100 && !cancel; ++i)
        d.UpdateProgress("", float(i) / 100, &cancel);
    EXPECT_TRUE(cancel);
    d.hide();
}

// Escape and the window's close are each the Cancel button where the operation offers one, and
// nothing where it does not: the operation's next step sees it. Either way the dialog stays
// until its operation ends, the other of the two pressed after it too.
TEST(ProgressDialog, EscapeCancelsOnlyWhereCancelIsOfferedAndNeverHidesTheDialog)
{
    TfrmProgressDialog d;
    const auto escape = [&] { QTest::keyClick(&d, Qt::Key_Escape); };
    const auto close = [&] { d.close(); };
    const struct {
        const char *Name;
        std::function<void()> First, Then;
    } keys[] = {{"Escape, then close", escape, close}, {"close, then Escape", close, escape}};
    for (const auto &key : keys)
        for (const bool canCancel : {true, false}) {
            SCOPED_TRACE(std::string(key.Name) + (canCancel ? ", Cancel offered" : ", no Cancel"));
            d.StartProgress("Working", canCancel);
            bool cancel = false;
            d.UpdateProgress("", 0.1f, &cancel);
            ASSERT_TRUE(d.isVisible());
            key.First();
            EXPECT_TRUE(d.isVisible());
            d.UpdateProgress("", 0.2f, &cancel); // the operation's next step
            EXPECT_EQ(cancel, canCancel);
            key.Then();
            EXPECT_TRUE(d.isVisible());
            d.UpdateProgress("", 0.3f, &cancel);
            EXPECT_EQ(cancel, canCancel);
            d.EndProgress();
        }
}

TEST(ProgressDialog, OutOfRangeFractionsAreHeldToTheBar)
{
    TfrmProgressDialog d;
    d.StartProgress("x");
    d.UpdateProgress("", 7.5f, nullptr);
    EXPECT_EQ(d.Progress->value(), 100);
    d.UpdateProgress("", 3e38f, nullptr);
    EXPECT_EQ(d.Progress->value(), 100);
    d.UpdateProgress("", std::numeric_limits<float>::quiet_NaN(), nullptr);
    EXPECT_EQ(d.Progress->value(), 100);
    d.hide();
}

// A modal window nobody answers fails the test once it has stayed for the time given, naming what
// was on screen, and is closed so that the test goes on; also when it shows late.
TEST(ModalWatchdog, FailsWithWhatWasOnScreenAndClosesTheWindow)
{
    for (const int showAfterMs : {0, 800}) {
        SCOPED_TRACE(showAfterMs);
        QMessageBox box(QMessageBox::Question, "Left open", "Nobody answers this",
                        QMessageBox::Yes | QMessageBox::No);
        int result = 0;
        QElapsedTimer shown;
        testing::TestPartResultArray failures;
        {
            testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            testsupport::ModalWatchdog watchdog(std::chrono::seconds(1));
            QTest::qWait(showAfterMs);
            shown.start();
            result = box.exec();
        }
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
        const std::string said = failures.GetTestPartResult(0).message();
        EXPECT_THAT(said,
                    testing::ContainsRegex("a modal window stayed on screen, the GUI thread idle, for 1 s "
                                           "\\([0-9]+\\.[0-9] s wall\\); on screen:\n"));
        EXPECT_THAT(said,
                    testing::HasSubstr(
                        "QMessageBox title \"Left open\" (modal, on top) text \"Nobody answers this\""));
        EXPECT_NE(result, QMessageBox::Yes);
        EXPECT_FALSE(box.isVisible());
        EXPECT_GE(shown.elapsed(), 1000) << "closed before it had stayed the time given";
    }
}

// A modal window over work that goes on, as a progress window, is no failure however long it
// takes: only the GUI thread's idle time counts, not the time it runs or waits for a CPU on a busy
// machine.
TEST(ModalWatchdog, LetsAWindowStayWhileTheGuiThreadWorks)
{
    QDialog progress;
    progress.setModal(true);
    testsupport::ModalWatchdog watchdog(std::chrono::seconds(1));
    progress.show();
    QElapsedTimer working;
    working.start();
    while (working.elapsed() < 1500) // busy, its events handled now and then
        QCoreApplication::processEvents();
    progress.hide();
    EXPECT_FALSE(watchdog.Fired());
}

// Time alone is no failure: a test that outlasts the watchdog with no window in the way passes.
TEST(ModalWatchdog, LetsATestOutlastItWithNoWindowShown)
{
    testsupport::ModalWatchdog watchdog(std::chrono::seconds(1));
    QTest::qWait(1300);
    EXPECT_FALSE(watchdog.Fired());
}

TEST(TreeScaleDialog, DesignTexts)
{
    TTreeScaleDialog d;
    EXPECT_EQ(d.windowTitle().toStdString(), "Tree Scaling Conversion");
    for (QLineEdit *e : {d.EXMult, d.EYMult, d.EZMult, d.ERMult})
        EXPECT_EQ(e->text().toStdString(), "1.0");
    for (QLineEdit *e : {d.EXOffset, d.EYOffset, d.EZOffset, d.EROffset})
        EXPECT_EQ(e->text().toStdString(), "0.0");
    EXPECT_EQ(
        d.EXMult->toolTip().toStdString(),
        "This value defines the scale factor that all X Coordinates will be multiplied by.  This should "
        "usually be the same as the Y Scaling factor.");
    EXPECT_EQ(d.Button1->toolTip().toStdString(), "This button resets the effective transform to unity.");
    d.EXMult->setText("3");
    d.EROffset->setText("-2");
    d.Button1Click();
    EXPECT_EQ(d.EXMult->text().toStdString(), "1.0");
    EXPECT_EQ(d.EROffset->text().toStdString(), "0.0");
}

TEST(TreeScaleDialog, ValidationResetsOnlyTheFirstBadField)
{
    struct Case {
        const char *Name;
        std::vector<std::pair<const char *, const char *>> Texts;
        bool Valid;
        const char *ResetField;
    };
    const Case cases[] = {
        {"all numbers", {{"EXMult", "2"}, {"EZOffset", "-1.5e2"}, {"EROffset", " 3 "}}, true, nullptr},
        {"X and Y bad", {{"EXMult", "abc"}, {"EYMult", "x"}}, false, "EXMult"},
        {"offset bad", {{"EZOffset", "1,5"}}, false, "EZOffset"},
        {"empty", {{"ERMult", ""}}, false, "ERMult"},
        {"not a finite number", {{"EYMult", "nan"}}, false, "EYMult"},
        {"beyond a single", {{"EXOffset", "1e39"}}, false, "EXOffset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TTreeScaleDialog d;
        for (auto [name, text] : c.Texts)
            d.findChild<QLineEdit *>(name)->setText(text);
        EXPECT_EQ(d.ValidateAll(), c.Valid);
        for (auto [name, text] : c.Texts) {
            QLineEdit *e = d.findChild<QLineEdit *>(name);
            if (c.ResetField && std::string(name) == c.ResetField)
                EXPECT_EQ(e->text().toStdString(),
                          std::string(name).find("Mult") != std::string::npos ? "1.0" : "0.0");
            else
                EXPECT_EQ(e->text().toStdString(), text);
        }
    }
}

TEST(TreeScaleDialog, OkWithBadValuesKeepsTheDialogOpen)
{
    testsupport::RecordingMessages messages;
    TTreeScaleDialog d;
    d.EXMult->setText("abc");
    d.EYMult->setText("xyz");
    testsupport::ModalWatchdog watchdog;
    int result = -1;
    QTimer::singleShot(0, &d, [&] {
        d.BitBtn1->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.EXMult->text().toStdString(), "1.0");
        EXPECT_EQ(d.EYMult->text().toStdString(), "xyz");
        d.BitBtn1->click(); // resets Y, still open
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.EYMult->text().toStdString(), "1.0");
        d.BitBtn1->click(); // all valid now
    });
    result = d.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_EQ(messages.Texts[0],
              "PEBKAC Error: not all the values given are valid floating point numbers.\n\nPlease "
              "try to mash the keyboard with your face less next time.");
}

TEST(TreeScaleDialog, AppliesFactorAndOffsetPerAxis)
{
    TTreeScaleDialog d;
    TreeHandler tree;
    TreeOverlay *node = tree.AddNode(3, 4, 5, 2, nullptr);
    d.EXMult->setText("2");
    d.EXOffset->setText("1");
    d.ApplyTo(&tree);
    EXPECT_FLOAT_EQ(node->X(), 7);
    EXPECT_FLOAT_EQ(node->Y(), 4);
    EXPECT_FLOAT_EQ(node->Z(), 5);
    EXPECT_FLOAT_EQ(node->Radius(), 2);
    d.Button1Click();
    d.EZMult->setText("0.5");
    d.EROffset->setText("-0.5");
    d.ApplyTo(&tree);
    EXPECT_FLOAT_EQ(node->X(), 7);
    EXPECT_FLOAT_EQ(node->Z(), 2.5f);
    EXPECT_FLOAT_EQ(node->Radius(), 1.5f);
    // The edits keep their texts between uses.
    EXPECT_EQ(d.EZMult->text().toStdString(), "0.5");
}

TEST(TreeScaleDialog, RefusesResultsBeyondASingleAndKeepsTheTree)
{
    testsupport::RecordingMessages messages;
    TTreeScaleDialog d;
    TreeHandler tree;
    TreeOverlay *node = tree.AddNode(3, 4e37f, 5, 2, nullptr);
    d.EXMult->setText("2");
    d.EYMult->setText("10"); // 4e38 overflows; x must not be scaled alone
    EXPECT_FALSE(d.ApplyTo(&tree));
    EXPECT_EQ(node->X(), 3.0f);
    EXPECT_EQ(node->Y(), 4e37f);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("The tree was not scaled"), std::string::npos);
}

TEST(TreeScaleDialog, CancelRejects)
{
    TTreeScaleDialog d;
    testsupport::ModalWatchdog watchdog;
    QTimer::singleShot(0, &d, [&] { d.BitBtn2->click(); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
}

TEST(StackWindow, ListsTheStacks)
{
    TfrmStackWindow w;
    EXPECT_EQ(w.windowTitle().toStdString(), "Multistack Window");
    EXPECT_EQ(w.LAllocatedMem->text().toStdString(), "Total allocated memory: 0M");
    w.ShowSliceCounts({30, 12});
    ASSERT_EQ(w.CheckBoxes->count(), 2);
    EXPECT_EQ(w.CheckBoxes->item(0)->text().toStdString(), "Stack 1: 30 images");
    EXPECT_EQ(w.CheckBoxes->item(1)->text().toStdString(), "Stack 2: 12 images");
    w.ShowSliceCounts({});
    EXPECT_EQ(w.CheckBoxes->count(), 0);
}

TEST(LoadOptions, ColourBoxesFollowUserDefined)
{
    TLoadOptionsGUI d;
    EXPECT_EQ(d.windowTitle().toStdString(), "Load Options...");
    EXPECT_TRUE(d.UserDefined->isChecked());
    for (QCheckBox *c : {d.RComponent, d.GComponent, d.BComponent}) {
        EXPECT_TRUE(c->isChecked());
        EXPECT_TRUE(c->isEnabled());
    }
    d.RadioButton2->click();
    for (QCheckBox *c : {d.RComponent, d.GComponent, d.BComponent})
        EXPECT_FALSE(c->isEnabled());
    d.UserDefined->click();
    EXPECT_TRUE(d.GComponent->isEnabled());
}

TEST(Stats, StaticLabels)
{
    TStatsGUI d;
    EXPECT_EQ(d.windowTitle().toStdString(), "Reconstruction Stats");
    EXPECT_EQ(d.Label1->text().toStdString(), "Segments:");
    EXPECT_EQ(d.Label2->text().toStdString(), "Terminal tips: ");
    EXPECT_EQ(d.Label3->text().toStdString(), "Total Path Length: ");
}
} // namespace
