// The options dialog's three ways out and the graph creator's channels.
#include "analysis/ui/Customgraph.h"
#include "analysis/ui/Options.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::RecordingMessages;

namespace
{
// Gives each test an empty temporary program directory, so no options file exists until the test
// or the dialog writes one. The member main plays the caller's options, which the dialog gets by
// pointer. Members are destroyed in reverse order, so the form goes first, while main, the
// directory and the message recorder still exist.
class OptionsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::SetProgramDir(dir.Path() + "/");
        main.SetDefaults();
    }
    // The program directory is a process-wide setting and dir is deleted with the fixture, so the
    // setting must not outlive the test.
    void TearDown() override { platform::SetProgramDir(""); }

    // The file's options as a fresh load reads them.
    OptionData FromFile()
    {
        // A new object is loaded, so the values can't come from the dialog's working copy or from
        // main. The check inside is non-fatal because a fatal gtest assertion can't be used in a
        // function that returns a value.
        OptionData o;
        EXPECT_TRUE(o.LoadOptions());
        return o;
    }

    RecordingMessages messages;
    testsupport::TempDir dir;
    OptionData main;
    TfrmOptions form;
};
} // namespace

TEST_F(OptionsDialog, UnreadableFileKeepsTheCallersOptions)
{
    // Differs from the default of 1.5, so the checks below can tell the caller's options from
    // freshly set defaults.
    main.PKval = 2;
    form.SetSeedOptions(&main);
    form.show(); // no options file: the caller's options are written to it without a word
    form.hide();
    EXPECT_TRUE(messages.Texts.empty());
    EXPECT_TRUE(FileExists(OptionData::OptionsFilePath()));
    EXPECT_EQ(form.WorkingOptions->PropertyTable.size(), main.PropertyTable.size());
    EXPECT_EQ(form.WorkingOptions->Types.size(), 4u);
    EXPECT_FLOAT_EQ(form.WorkingOptions->PKval, 2);
    EXPECT_TRUE(form.rdoPKV2->isChecked());
}

namespace
{
// Every option that the file keeps, as one text, for comparing two option sets.
std::string Summary(const OptionData &o)
{
    // The 17 flags come first as a run of 0s and 1s in a fixed order, so the position of a
    // differing digit names the flag. An option added to the file has to be added here too, or a
    // difference in it goes unnoticed by the tests that compare summaries.
    std::string s;
    for (bool flag : {o.ReverseMouseZoom, o.ZoomToCursor, o.avgBOcable, o.get_PK_from_rall,
                      o.get_PK_from_avg_rall, o.limit_cable_cable, o.limit_cable_segs, o.limit_cable_fork,
                      o.limit_fork_fork, o.limit_fork_parent, o.limit_fork_child, o.incCellBody,
                      o.incSegProps, o.incCableProps, o.incForkProps, o.incNeuronProps, o.incCables})
        s += flag ? '1' : '0';
    s += " PKval " + FloatToStr(o.PKval) + "\n";
    for (const morphType &t : o.Types)
        s += IntToStr(t.number) + " " + t.name + (t.isSoma ? " soma\n" : "\n");
    for (const auto &[name, entry] : o.PropertyTable)
        s += name + " " + entry.origin + " " + FloatToStr(entry.defaultInterval) + "\n";
    return s;
}

// A small well-formed options file: the GUI block (ReverseMouseZoom false) unless left out, and
// the analysis blocks with PKval 1.5 and one property whose interval text is Interval; without
// BoolOpts the analysis blocks are left out altogether.
std::string SmallFile(bool Gui, bool Bools, const std::string &Interval)
{
    // The interval is pasted in as text, not as a number, so an empty string gives a
    // DefaultInterval element with nothing in it. The XML around it stays well-formed, which
    // separates a bad value from a parse error.
    std::string text = "<?xml version=\"1.0\" ?>\n";
    if (Gui)
        text += "<GUI_options><GUI_options><option><tag>ReverseMouseZoom</tag><value>false</value>"
                "</option></GUI_options></GUI_options>\n";
    if (Bools)
        text += "<morph_analysis_options>\n"
                "<BoolOpts><option><tag>avgBOcable</tag><value>false</value></option></BoolOpts>\n"
                "<FloatOpts><option><tag>PKval</tag><value>1.5</value></option></FloatOpts>\n"
                "<TypeRefs />\n"
                "<PropData><Prop><PropName>Seg Length</PropName><Origin>seg</Origin>"
                "<DefaultInterval>" +
                Interval + "</DefaultInterval></Prop></PropData>\n</morph_analysis_options>\n";
    return text;
}
} // namespace

// Whatever a showing's load of the file ends in, the dialog shows what the load left, the caller
// takes the same on Exit, and the file then reads back as the same options.
TEST_F(OptionsDialog, DialogCallerAndFileAgreeAfterEveryLoad)
{
    // Written out by SaveOptions for the last case only. That case leaves File empty like "no
    // file" does, so the loop tells the two apart by name.
    OptionData complete;
    complete.SetDefaults();
    complete.PropertyTable["Seg Length"].defaultInterval = 4;
    const std::string shown = "the options shown in the Options window", defaults = "the default options";
    struct Case {
        const char *Name;
        std::string File;    // empty: no file
        const char *Message; // the load's message ("" none, nullptr: the parser's own leads the reset's)
        std::string Reset;   // what the file was replaced with, its old text kept ("" not replaced)
        float PKval;
        bool avgBOcable, ReverseMouseZoom;
    };
    // The caller's values set in the loop (PKval 2, avgBOcable false, ReverseMouseZoom true) are
    // the opposite of the defaults (1.5, true, false), so each expected triple shows where its
    // values came from. Without the GUI block, PKval 1.5 is the file's and ReverseMouseZoom true
    // the caller's. Without BoolOpts it is the other way round: false from the file, 2 from the
    // caller. With the empty field, avgBOcable is true although the file says false, so the whole
    // set fell back to the defaults.
    const Case cases[] = {
        {"no file", "", "", "", 2, false, true},
        {"not well-formed", "<morph_analysis_options><BoolOpts>", nullptr, shown, 2, false, true},
        {"no GUI block", SmallFile(false, true, "4"), "Could not find GUI options in OptionData.cfg", shown,
         1.5f, false, true},
        {"no BoolOpts", SmallFile(true, false, "4"),
         "Invalid options file - could not find morph_analysis_options -> BoolOpts -> option", shown, 2,
         false, false},
        {"one empty field", SmallFile(true, true, ""), "", defaults, 1.5f, true, false},
        {"complete", "", "", "", 1.5f, true, false},
    };
    const std::string path = OptionData::OptionsFilePath(), copy = path + ".corrupted";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The end of the previous round copied the dialog's options into main, so it is rebuilt
        // from scratch before the caller's values are set.
        main = OptionData();
        main.SetDefaults();
        main.avgBOcable = false;
        main.PKval = 2;
        main.ReverseMouseZoom = true;
        // Both files may be left from the previous case. A leftover copy would fail the check that
        // nothing was kept aside; removing a file that isn't there is no error.
        std::filesystem::remove(path);
        std::filesystem::remove(copy);
        if (std::string(c.Name) == "complete")
            ASSERT_TRUE(complete.SaveOptions());
        else if (!c.File.empty())
            testsupport::WriteFile(OptionData::OptionsFilePath(), c.File);
        // Only what the coming load says may be compared, not messages from preparing the case.
        messages.Texts.clear();
        form.SetSeedOptions(&main);
        form.show();
        // Messages are expected in the order they are shown: first what the load itself reports,
        // then the notice that the file was replaced. Both are absent when the load has nothing to
        // say.
        std::vector<std::string> expected;
        if (c.Message && *c.Message)
            expected.push_back(c.Message);
        if (!c.Reset.empty()) {
            // The parser's description names the line it stopped on.
            const std::string fault = c.Message                ? ""
                                      : messages.Texts.empty() ? "(none)"
                                                               : messages.Texts.back();
            const std::string lead = "Options File is corrupted: " + path + ", line 1: ";
            EXPECT_TRUE(c.Message || fault.rfind(lead, 0) == 0) << fault;
            // For a parse error the expected text is the recorded one up to ". It was replaced",
            // with the known ending put back. If that phrase is not in the message, find returns
            // npos, substr keeps the whole text, and the added ending makes the comparison fail.
            expected.push_back(c.Message ? "Options File is corrupted: " + path + " was replaced with " +
                                               c.Reset + "; its old text is kept in " + copy + "."
                                         : fault.substr(0, fault.find(". It was replaced")) +
                                               ". It was replaced with " + c.Reset +
                                               "; its old text is kept in " + copy + ".");
            // The copy must hold the broken text unchanged, since the file itself has been
            // overwritten by then.
            EXPECT_EQ(testsupport::ReadFile(copy), c.File);
        } else {
            EXPECT_FALSE(std::filesystem::exists(copy));
        }
        EXPECT_EQ(messages.Texts, expected);
        // A copy, not a reference: ReadControls and Exit below work on WorkingOptions, and the
        // comparison needs its state from just after the load. Inside the loop the name hides the
        // string declared above.
        const OptionData shown = *form.WorkingOptions;
        EXPECT_FLOAT_EQ(shown.PKval, c.PKval);
        EXPECT_EQ(shown.avgBOcable, c.avgBOcable);
        EXPECT_EQ(shown.ReverseMouseZoom, c.ReverseMouseZoom);
        // SmallFile lists one property, yet the table has all 36 entries, so a load must not leave
        // the table with just what the file names.
        EXPECT_EQ(shown.PropertyTable.size(), 36u);
        // The controls show the working copy: reading them back changes nothing.
        form.ReadControls();
        EXPECT_EQ(Summary(*form.WorkingOptions), Summary(shown));
        EXPECT_EQ(form.lstTypeRefs->count(), int(shown.Types.size()));
        EXPECT_EQ(form.cboIntervalProps->count(), int(shown.PropertyTable.size()));
        form.cmdExit->click();
        main = *form.WorkingOptions; // what the main window does when the dialog closes
        EXPECT_EQ(Summary(main), Summary(shown));
        // The next start reads the same options from the file.
        messages.Texts.clear();
        OptionData next;
        // Complete, with no message, is asked even of the cases whose file was broken. The
        // replacement therefore has to be a full options file, or the user would be told of the
        // same fault at each start.
        EXPECT_EQ(next.LoadOptionsFile(), OptionsLoadResult::Complete);
        EXPECT_TRUE(messages.Texts.empty());
        EXPECT_EQ(Summary(next), Summary(main));
    }
}

TEST_F(OptionsDialog, SaveWritesTheControls)
{
    // With a readable file in place the showing has nothing to report, so the empty message list
    // below is meaningful.
    ASSERT_TRUE(main.SaveOptions());
    form.SetSeedOptions(&main);
    form.show();
    EXPECT_TRUE(messages.Texts.empty());
    form.chkReverseZoom->setChecked(true);
    // The fixed value 2 and the two rall flags are alternatives: choosing this button must store
    // PKval 2 and leave both flags false.
    form.rdoPKV2->setChecked(true);
    form.cmdSave->click();
    EXPECT_FALSE(form.isVisible());
    OptionData file = FromFile();
    EXPECT_TRUE(file.ReverseMouseZoom);
    EXPECT_FLOAT_EQ(file.PKval, 2);
    EXPECT_FALSE(file.get_PK_from_rall || file.get_PK_from_avg_rall);
    EXPECT_TRUE(form.WorkingOptions->ReverseMouseZoom);

    // The same dialog is shown again after Save hid it. Now a rall choice is stored, as PKval 0
    // together with its flag, so the earlier 2 must not linger in the file.
    form.show();
    form.rdoPKVrall->setChecked(true);
    form.cmdSave->click();
    file = FromFile();
    EXPECT_FLOAT_EQ(file.PKval, 0);
    EXPECT_TRUE(file.get_PK_from_rall);
}

TEST_F(OptionsDialog, ExitDiscardsAndClosingKeepsTypesAndIntervals)
{
    // The value 7 goes into both main and the file and differs from the default of 1, so it shows
    // whether an edit was dropped.
    main.PropertyTable["Seg Length"].defaultInterval = 7;
    ASSERT_TRUE(main.SaveOptions());
    form.SetSeedOptions(&main);
    form.show();
    // The button changes the working copy at once, to 1; Exit has to bring back 7. The second
    // round does the same with the button that resets intervals alone.
    form.cmdSetDefaults->click();
    EXPECT_FLOAT_EQ(form.WorkingOptions->PropertyTable["Seg Length"].defaultInterval, 1);
    form.cmdExit->click();
    EXPECT_FLOAT_EQ(form.WorkingOptions->PropertyTable["Seg Length"].defaultInterval, 7);

    form.show();
    form.cmdDefaultIntervals->click();
    form.cmdExit->click();
    EXPECT_FLOAT_EQ(form.WorkingOptions->PropertyTable["Seg Length"].defaultInterval, 7);

    // Closed otherwise: type and interval changes stay, the check boxes do not.
    form.show();
    EXPECT_EQ(form.lstTypeRefs->item(1)->text().toStdString(), "2 - Axon");
    form.txtTypeName->setText("Dup");
    form.txtTypeNum->setText("2");
    // Number 2 belongs to Axon, so the type is refused and the list stays at four. Changing just
    // the number to 7 makes the same entry acceptable.
    form.cmdAddType->click();
    EXPECT_EQ(messages.Texts.back(), "A type with that referance number already exists");
    EXPECT_EQ(form.lstTypeRefs->count(), 4);
    form.txtTypeNum->setText("7");
    form.cmdAddType->click();
    EXPECT_EQ(form.lstTypeRefs->count(), 5);
    // Removes the first row, after which Axon moves up from row 1 to row 0.
    form.lstTypeRefs->setCurrentRow(0);
    form.cmdRemoveType->click();
    EXPECT_EQ(form.lstTypeRefs->item(0)->text().toStdString(), "2 - Axon");
    form.cboIntervalProps->setCurrentText("Seg Length");
    EXPECT_EQ(form.txtIntSize->text().toStdString(), "7");
    // Text that is not a number gives a message; the valid 2.5 typed next is the value expected
    // after closing.
    form.txtIntSize->setText("x");
    form.cmdSaveInterval->click();
    EXPECT_EQ(messages.Texts.back(), "You must enter a valid interval size");
    form.txtIntSize->setText("2.5");
    form.cmdSaveInterval->click();
    // Set to the opposite of the caller's value, so the last check notices a kept tick whatever
    // the default is.
    form.chkZoomToCursor->setChecked(!main.ZoomToCursor);
    form.close();
    EXPECT_FLOAT_EQ(form.WorkingOptions->PropertyTable["Seg Length"].defaultInterval, 2.5f);
    // Four types, plus the one added, minus the one removed.
    EXPECT_EQ(form.WorkingOptions->Types.size(), 4u);
    EXPECT_EQ(form.WorkingOptions->ZoomToCursor, main.ZoomToCursor);
}

namespace
{
// Opens the graph creator on default options before each test and hides it afterwards. The form is
// given a pointer to options, which is declared before it and so is destroyed after it.
class GraphCreator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.SetDefaults();
        form.SetOptions(&options);
        form.show();
    }
    void TearDown() override { form.hide(); }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const ChannelData &c : form.Graph.Channels)
            out.push_back(c.Name);
        return out;
    }
    RecordingMessages messages;
    OptionData options;
    TfrmCustomGraph form;
};
} // namespace

// Follows how a new channel picks a shape and a colour that no other channel is using, up to the
// limit of six. Colours are 0x00BBGGRR numbers: 255 is red, 65535 is red plus green, which is
// yellow, and 32768 (0x8000) is a half-bright green.
TEST_F(GraphCreator, ChannelsTakeFreeShapesAndColours)
{
    EXPECT_FALSE(form.grpChannelName->isEnabled());
    form.cmdAddChannel->click();
    EXPECT_TRUE(form.grpChannelName->isEnabled());
    form.cmdAddChannel->click();
    // Refers to the container, so channels added later are seen through it. Elements are indexed
    // afresh each time, as adding a channel may move them.
    const auto &ch = form.Graph.Channels;
    EXPECT_EQ(ch[0].PointShape, "Circle");
    EXPECT_EQ(ch[0].Colour, 255);
    EXPECT_EQ(ch[1].PointShape, "Square");
    EXPECT_EQ(ch[1].Colour, 65535);
    // A new channel's query starts with all of the option set's types included.
    EXPECT_EQ(ch[1].ChannelQuery.GetTypes().size(), options.Types.size());
    // The dialog shows channel one after adding.
    EXPECT_EQ(form.cboChannel->currentText().toStdString(), "Channel 1");
    // The first channel is the one shown, so this turns its Circle into a Star. Circle is then
    // free again, and the third channel takes it instead of a new shape.
    form.cboPointShape->setCurrentText("Star");
    form.cmdAddChannel->click();
    EXPECT_EQ(ch[2].PointShape, "Circle");
    EXPECT_EQ(ch[2].Colour, 32768);
    // Three more make six; the click after them must be refused and leave the count at six.
    for (int i = 0; i < 3; ++i)
        form.cmdAddChannel->click();
    EXPECT_EQ(Names().back(), "Channel 6");
    EXPECT_EQ(ch[5].Colour, 128);
    form.cmdAddChannel->click();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Cannot Add More Than 6 Channels"}));
    EXPECT_EQ(ch.size(), 6u);
}

TEST_F(GraphCreator, RemovingAChannelRemovesTheOneShown)
{
    form.cmdAddChannel->click();
    form.cmdAddChannel->click();
    form.cmdAddChannel->click();
    // Two channels of one name: only the one shown goes, and the current channel stays valid.
    form.cboChannel->setCurrentIndex(2);
    // Selecting an entry from code does not make Qt emit textActivated, which is sent for a user's
    // choice, so the test emits it. The same goes for textEdited after setText below.
    form.cboChannel->textActivated(form.cboChannel->currentText());
    form.txtChannelName->setText("Channel 1");
    form.txtChannelName->textEdited("Channel 1");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 1"}));
    EXPECT_EQ(form.grpChannelName->title().toStdString(), "Channel 'Channel 1'");
    // One queued answer, used up by the first click. The channel must survive a No; the second
    // click is answered Yes.
    messages.Answers = {mrNo};
    form.cmdRemoveChannel->click();
    EXPECT_EQ(Names().size(), 3u);
    EXPECT_EQ(messages.Texts.back(), "Are you sure you wish to delete the channel titled 'Channel 1'?");
    form.cmdRemoveChannel->click(); // answered Yes
    // The third channel goes, though the first has the same name, so removal can't be a search by
    // name. The first channel then becomes the current one.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Channel 1", "Channel 2"}));
    EXPECT_EQ(form.Graph.CurrentChannel, 0);
    EXPECT_EQ(form.cboChannel->count(), 2);
    // Shows that the controls are tied to a channel that still exists after the removal.
    form.cboPointShape->setCurrentText("Diamond");
    EXPECT_EQ(form.Graph.Channels[0].PointShape, "Diamond");
    form.cmdRemoveChannel->click();
    form.cmdRemoveChannel->click();
    EXPECT_TRUE(form.Graph.Channels.empty());
    // With no channels left the current index is -1, and the control that would act on a channel
    // is disabled.
    EXPECT_EQ(form.Graph.CurrentChannel, -1);
    EXPECT_FALSE(form.cmdSetupQuery->isEnabled());
    form.cboPointShape->setCurrentText("Star"); // no channel: nothing to change
}

TEST_F(GraphCreator, GraphTypeAxesAndDataSources)
{
    form.cmdAddChannel->click();
    form.cmdAddChannel->click();
    form.cboGraphType->setCurrentText("Histogram");
    EXPECT_FALSE(form.cboYAxis->isEnabled());
    EXPECT_FALSE(form.grpYParams->isEnabled());
    EXPECT_EQ(form.Graph.YAxis, "Frequency");
    // The graph type applies to each channel, so the second one is checked although the dialog
    // shows the first.
    EXPECT_EQ(form.Graph.Channels[1].PlotStyle, "Bar");
    form.cboGraphType->setCurrentText("Line");
    EXPECT_TRUE(form.cboYAxis->isEnabled());
    EXPECT_EQ(form.Graph.Channels[0].PlotStyle, "Line");
    form.cboGraphType->setCurrentText("Scatter");
    // Scatter takes no interval from the user, yet choosing an X axis below still fills the
    // disabled box with that property's default, 1.
    EXPECT_FALSE(form.txtIntervalSize->isEnabled());

    form.cboXAxis->setCurrentText("Seg Length");
    EXPECT_EQ(form.txtIntervalSize->text().toStdString(), "1");
    form.cboYAxis->setCurrentText("Total Area");
    // For this property the parameter is set to Avg and the choice stays disabled, so the user
    // can't pick another.
    EXPECT_EQ(form.Graph.YParam, "Avg");
    EXPECT_FALSE(form.grpYParams->isEnabled());
    EXPECT_EQ(form.Graph.XParam, "points");

    // A file listed twice is removed twice.
    form.Graph.Channels[0].Files = {"a.swc", "b.swc", "a.swc"};
    // The files were put straight into the channel, so the list has to be refilled before a row
    // can be chosen. Row 2 is the second "a.swc"; removing it takes the first one too.
    form.ShowChannel(0);
    form.lstDataSources->setCurrentRow(2);
    form.cmdRemoveDataSource->click();
    EXPECT_EQ(form.Graph.Channels[0].Files, (std::vector<AnsiString>{"b.swc"}));

    // Reopened: settings reset, so nothing is drawn and nothing is said.
    form.hide();
    form.show();
    messages.Texts.clear();
    form.txtIntervalSize->setText("1");
    form.cmdCreateGraph->click();
    EXPECT_TRUE(messages.Texts.empty());
    EXPECT_EQ(form.Graph.XParam, "points");
    // An empty interval with Scatter: the message, and the graph goes on.
    form.txtIntervalSize->clear();
    form.cmdCreateGraph->click();
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Please enter an interval size"}));
}
