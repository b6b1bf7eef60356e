// The query set-up and graph-query windows: list texts, positions, messages, running and the
// graph query's "Cancel".
#include "analysis/ui/Graphquery.h"
#include "analysis/ui/Querywindow.h"
#include "platform/Dialogs.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::RecordingMessages;

namespace
{
// Returns the texts in the order shown, so that one comparison covers a list's content, order and
// length.
std::vector<std::string> Rows(QListWidget *list)
{
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i)
        rows.push_back(list->item(i)->text().toStdString());
    return rows;
}

// Enters a limit as a user would, through the controls and the Add button. The value is passed as
// text so that invalid input can be tried too, and the selected row of the limit list is left
// alone, because it decides where the new limit goes.
void AddLimit(TQueryLimitsForm &form, const char *andOr, const char *property, const char *op,
              const char *value)
{
    form.cboAndOr->setCurrentText(andOr);
    form.cboLimitOnProp->setCurrentText(property);
    form.cboLimitOper->setCurrentText(op);
    form.txtLimitVal->setText(value);
    form.cmdAddLimit->click();
}

// Holds the options that the queries and windows point to. They are local to the test bodies, so
// they are gone before the fixture's members are destroyed.
class QueryWindows : public ::testing::Test
{
protected:
    void SetUp() override { options.SetDefaults(); }
    RecordingMessages messages;
    OptionData options;
};
} // namespace

// Shown without SetQuery, the window reports in three messages that it has no options but opens
// all the same, so the test has to hide it.
TEST_F(QueryWindows, NotReadyShowsThreeMessages)
{
    TfrmSetupQuery form;
    form.show();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Internal Error: Options not passed to Query window",
                                                        "Its not really worth trying to setup a query",
                                                        "But I don't know how to stop the window opening"}));
    form.hide();
}

TEST_F(QueryWindows, LimitationsTypesAndOutputs)
{
    TfrmSetupQuery form;
    form.SetQuery(std::make_unique<Query>(&options), &options);
    form.show();
    EXPECT_EQ(form.cboMorphTypes->itemText(0).toStdString(), "1 - Soma");
    EXPECT_EQ(form.cboLimitOnProp->count(), static_cast<int>(options.PropertyTable.size()));

    // The value is read as a number and written out again, so "10.0" appears as 10 in the list.
    AddLimit(form, "And", "Seg Length", ">", "10.0");
    AddLimit(form, "Or", "Seg Area", "<", "2");
    AddLimit(form, "And", "Seg Volume", "=", "1.5");
    // With row 1 selected, the next limit is inserted there and pushes "Or Seg Area < 2" down to
    // row 2; the three before it were appended.
    form.lstLimits->setCurrentRow(1);
    AddLimit(form, "Or", "Branch Order", ">", "3");
    EXPECT_EQ(Rows(form.lstLimits), (std::vector<std::string>{"And Seg Length > 10", "Or Branch Order > 3",
                                                              "Or Seg Area < 2", "And Seg Volume = 1.5"}));
    // The query is compared separately from the list. The window keeps the limits in both places,
    // and they must agree in order as well as in number.
    EXPECT_EQ(form.query->GetLimitationTexts(),
              (std::vector<AnsiString>{"And Seg Length > 10", "Or Branch Order > 3", "Or Seg Area < 2",
                                       "And Seg Volume = 1.5"}));
    form.lstLimits->setCurrentRow(0);
    form.cmdRemoveLimit->click();
    EXPECT_EQ(form.lstLimits->count(), 3);
    EXPECT_EQ(form.query->GetLimitationTexts().size(), 3u);

    // Each case is one refused action and the single message it must give. The actions capture the
    // form by reference and run on the same window, one after the other.
    struct Case {
        std::function<void()> act;
        const char *message;
    };
    const Case cases[] = {
        {[&] { AddLimit(form, "", "Seg Length", ">", "1"); },
         "Please select whether this is an And or Or statement"},
        {[&] { AddLimit(form, "And", "Seg Length", ">", "ten"); },
         "'ten' is not a valid floating point value"},
        {[&] {
             // Clearing the selection in Qt does not clear the current row, so the refusal has to
             // depend on what is selected.
             form.lstLimits->clearSelection();
             form.cmdRemoveLimit->click();
         },
         "No Limit is Selected"},
        {[&] {
             form.cboMorphTypes->setEditText("");
             form.cmdIncludeMorph->click();
         },
         "Please select a section of the morphology to include"},
        {[&] {
             // Basal is the name of a type, but entries have the form "number - name", so the bare
             // name is refused as invalid.
             form.cboMorphTypes->setEditText("Basal");
             form.cmdIncludeMorph->click();
         },
         "An invalid type has been entered. If you wish to create a new type use the options menu"},
        {[&] {
             // This has the right form but no type has number 9, so it gets past the format check
             // and fails in the lookup, with a different message.
             form.cboMorphTypes->setEditText("9 - Nothing");
             form.cmdIncludeMorph->click();
         },
         "Internal Error: Query memory list out of sync"},
        {[&] {
             form.lstIncludedMorphs->clearSelection();
             form.cmdRemoveMorph->click();
         },
         "Please select a section of the morphology to remove"},
        {[&] {
             form.lstOutputs->clearSelection();
             form.cmdRemoveOutput->click();
         },
         "No Item is Selected"},
    };
    for (const Case &c : cases) {
        // Cleared before each action, so the comparison also fails if an action gives a second
        // message.
        messages.Texts.clear();
        c.act();
        EXPECT_EQ(messages.Texts, (std::vector<std::string>{c.message}));
    }
    // None of the refused actions may have changed a list: still three limits and no included
    // types.
    EXPECT_EQ(form.lstLimits->count(), 3);
    EXPECT_EQ(form.lstIncludedMorphs->count(), 0);

    // Index 2 is the third type, Basal. "Include all" then appends the four types without leaving
    // out the one already listed, which makes five rows with Basal twice.
    form.cboMorphTypes->setCurrentIndex(2);
    form.cmdIncludeMorph->click();
    form.cmdIncludeAllMorph->click();
    EXPECT_EQ(Rows(form.lstIncludedMorphs),
              (std::vector<std::string>{"3 - Basal", "1 - Soma", "2 - Axon", "3 - Basal", "4 - Apical"}));
    form.lstIncludedMorphs->setCurrentRow(0);
    form.cmdRemoveMorph->click();
    // Only the selected row goes, not the other Basal: 5 - 1 = 4.
    EXPECT_EQ(form.lstIncludedMorphs->count(), 4);

    // Choosing a property ticks all four; nothing ticked adds nothing.
    for (QCheckBox *c : {form.chkMin, form.chkMax, form.chkAvg, form.chkStdDev})
        c->setChecked(false);
    form.cboPossOutputs->setCurrentText("Seg Length");
    EXPECT_TRUE(form.chkMin->isChecked() && form.chkMax->isChecked() && form.chkAvg->isChecked() &&
                form.chkStdDev->isChecked());
    // Leaves Min and Avg ticked, which is what the new row lists in brackets. The second click
    // comes with all four boxes clear and must add no row.
    form.chkMax->setChecked(false);
    form.chkStdDev->setChecked(false);
    form.cmdAddOutput->click();
    form.chkMin->setChecked(false);
    form.chkAvg->setChecked(false);
    form.cmdAddOutput->click();
    EXPECT_EQ(Rows(form.lstOutputs), (std::vector<std::string>{"Seg Length (Min, Avg)"}));
    form.cmdAllSegOutputs->click();
    ASSERT_EQ(form.lstOutputs->count(), 9);
    // All four figures are listed although the boxes were last cleared, so this button does not go
    // by them.
    EXPECT_EQ(form.lstOutputs->item(1)->text().toStdString(), "Burkes Seg Taper (Min, Max, Avg, StdDev)");
    form.lstOutputs->setCurrentRow(0);
    form.cmdRemoveOutput->click();
    EXPECT_EQ(form.lstOutputs->count(), 8);
    form.hide();

    // A second showing works on a new query with empty lists.
    form.SetQuery(std::make_unique<Query>(&options), &options);
    form.show();
    EXPECT_EQ(form.lstLimits->count() + form.lstIncludedMorphs->count() + form.lstOutputs->count(), 0);
    form.hide();
}

TEST_F(QueryWindows, RunQueryWritesAndOpensOnlyAWrittenFile)
{
    testsupport::TempDir dir;
    // Three points of type 3 on the y axis at 0, 3 and 7, each joined to the one before. The two
    // segments are 3 and 4 long, so the largest Seg Length the query can find is 4.
    testsupport::WriteFile(dir.File("a.swc"), "1 3 0 0 0 1 -1\n2 3 0 3 0 1 1\n3 3 0 7 0 1 2\n");
    std::vector<std::string> opened;
    // Records what would be opened and reports success, so no real program is started.
    platform::SetUrlOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    std::vector<std::string> files = {dir.File("a.swc"), dir.File("notes.txt")};
    // Returns both names whatever the window asks for. The .txt file is not created; it must be
    // turned down with a message and stay out of the list.
    platform::SetMultiFileChooser([&](const platform::FileDialogRequest &) { return files; });
    TfrmSetupQuery form;
    form.SetQuery(std::make_unique<Query>(&options), &options);
    form.show();
    form.cmdAddFile->click();
    EXPECT_EQ(Rows(form.lstFiles), (std::vector<std::string>{"0 - " + files[0]}));
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Please Select Either a SWC or MorphML File"}));
    form.cmdIncludeAllMorph->click();
    form.cboPossOutputs->setCurrentText("Seg Length");
    form.cmdAddOutput->click();

    form.chkOpenFile->setChecked(true);
    form.cmdReturnQuery->click(); // no file name: nothing written, nothing opened
    EXPECT_TRUE(opened.empty());
    // The query did run although no output name was given: the maximum has been stored in the
    // options' property table.
    EXPECT_FLOAT_EQ(options.PropertyTable["Seg Length"].maximum, 4);

    form.txtOutputFileName->setText(QString::fromStdString(dir.File("out.txt")));
    form.cmdReturnQuery->click();
    EXPECT_NE(testsupport::ReadFile(dir.File("out.txt")).find("Seg Length"), std::string::npos);
    EXPECT_EQ(opened, (std::vector<std::string>{"file://" + dir.File("out.txt")}));

    // A file that cannot be written is not opened; nothing to open with says so.
    opened.clear();
    // The directory "missing" is never made, so the output file can't be created. The box for
    // opening the file is still ticked, so an empty list shows that the failed write stopped the
    // opening.
    form.txtOutputFileName->setText(QString::fromStdString(dir.File("missing/out.txt")));
    form.cmdReturnQuery->click();
    EXPECT_TRUE(opened.empty());
    // Now the file can be written but the opener reports failure, which the window has to pass on
    // to the user.
    platform::SetUrlOpener([](const std::string &) { return false; });
    messages.Texts.clear();
    form.txtOutputFileName->setText(QString::fromStdString(dir.File("out.txt")));
    form.cmdReturnQuery->click();
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{"No program could be found to open " + dir.File("out.txt")}));

    form.lstFiles->setCurrentRow(0);
    form.cmdRemoveFile->click();
    EXPECT_EQ(form.lstFiles->count(), 0);
    form.lstFiles->clearSelection();
    form.cmdRemoveFile->click(); // nothing selected: nothing happens
    form.hide();
    // Both hooks are process-wide, and the chooser holds a reference to a local variable of this
    // test, so they must be removed before it returns.
    platform::SetUrlOpener(nullptr);
    platform::SetMultiFileChooser(nullptr);
}

// The graph query window edits the caller's query directly, so its changes are visible in the
// query while the window is open. Cancel must therefore put back the state from when it was shown,
// while Return Query leaves the edits in place.
TEST_F(QueryWindows, GraphQueryCancelRestoresTheQuery)
{
    Query query(&options);
    query.IncludeType(1);
    query.IncludeType(3);
    query.AddLimitation(-1, true, false, "Seg Length", ">", 2);
    TfrmGraphQuery form;
    form.SetQuery(&query, &options);
    form.show();
    EXPECT_EQ(Rows(form.lstIncludedMorphs), (std::vector<std::string>{"1 - Soma", "3 - Basal"}));
    EXPECT_EQ(Rows(form.lstLimits), (std::vector<std::string>{"And Seg Length > 2"}));
    AddLimit(form, "And", "Seg Area", ">", "1");
    AddLimit(form, "Or", "Seg Volume", "<", "5");
    form.lstIncludedMorphs->setCurrentRow(0);
    form.cmdRemoveMorph->click();
    // One limit plus two added, and two types less one: the query has changed before either
    // closing button is pressed.
    EXPECT_EQ(query.GetLimitationTexts().size(), 3u);
    EXPECT_EQ(query.GetTypes().size(), 1u);
    form.cmdCancel->click();
    EXPECT_EQ(query.GetLimitationTexts(), (std::vector<AnsiString>{"And Seg Length > 2"}));
    ASSERT_EQ(query.GetTypes().size(), 2u);
    // The removed Soma is back in first place, so the order is restored along with the count.
    EXPECT_EQ(query.GetTypes()[0].number, 1);

    // "Return Query" keeps the changes, but not without an included type.
    form.show();
    form.lstIncludedMorphs->setCurrentRow(0);
    form.cmdRemoveMorph->click();
    // After the first removal the other type has moved up, so row 0 is chosen again. This empties
    // the list.
    form.lstIncludedMorphs->setCurrentRow(0);
    form.cmdRemoveMorph->click();
    messages.Texts.clear();
    // Refused with a message, and the window stays open so that the user can include a type and
    // try again.
    form.cmdReturnQuery->click();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"You must include at least one morphological type"}));
    EXPECT_TRUE(form.isVisible());
    // Index 3 is the fourth type, Apical, whose number is 4.
    form.cboMorphTypes->setCurrentIndex(3);
    form.cmdIncludeMorph->click();
    form.cmdReturnQuery->click();
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(query.GetTypes().size(), 1u);
    EXPECT_EQ(query.GetTypes()[0].number, 4);
}
