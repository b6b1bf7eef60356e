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

using testsupport::RecordingMessages;

namespace
{
class OptionsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::SetProgramDir(dir.Path() + "/");
        main.SetDefaults();
    }
    void TearDown() override { platform::SetProgramDir(""); }

    // The file's options as a fresh load reads them.
    OptionData FromFile()
    {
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
    main.PKval = 2;
    form.SetSeedOptions(&main);
    form.show(); // no options file
    form.hide();
    EXPECT_FALSE(messages.Texts.empty());
    EXPECT_EQ(form.WorkingOptions->PropertyTable.size(), main.PropertyTable.size());
    EXPECT_EQ(form.WorkingOptions->Types.size(), 4u);
    EXPECT_FLOAT_EQ(form.WorkingOptions->PKval, 2);
    EXPECT_TRUE(form.rdoPKV2->isChecked());
}

TEST_F(OptionsDialog, SaveWritesTheControls)
{
    ASSERT_TRUE(main.SaveOptions());
    form.SetSeedOptions(&main);
    form.show();
    EXPECT_TRUE(messages.Texts.empty());
    form.chkReverseZoom->setChecked(true);
    form.rdoPKV2->setChecked(true);
    form.cmdSave->click();
    EXPECT_FALSE(form.isVisible());
    OptionData file = FromFile();
    EXPECT_TRUE(file.ReverseMouseZoom);
    EXPECT_FLOAT_EQ(file.PKval, 2);
    EXPECT_FALSE(file.get_PK_from_rall || file.get_PK_from_avg_rall);
    EXPECT_TRUE(form.WorkingOptions->ReverseMouseZoom);

    form.show();
    form.rdoPKVrall->setChecked(true);
    form.cmdSave->click();
    file = FromFile();
    EXPECT_FLOAT_EQ(file.PKval, 0);
    EXPECT_TRUE(file.get_PK_from_rall);
}

TEST_F(OptionsDialog, ExitDiscardsAndClosingKeepsTypesAndIntervals)
{
    main.PropertyTable["Seg Length"].defaultInterval = 7;
    ASSERT_TRUE(main.SaveOptions());
    form.SetSeedOptions(&main);
    form.show();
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
    form.cmdAddType->click();
    EXPECT_EQ(messages.Texts.back(), "A type with that referance number already exists");
    EXPECT_EQ(form.lstTypeRefs->count(), 4);
    form.txtTypeNum->setText("7");
    form.cmdAddType->click();
    EXPECT_EQ(form.lstTypeRefs->count(), 5);
    form.lstTypeRefs->setCurrentRow(0);
    form.cmdRemoveType->click();
    EXPECT_EQ(form.lstTypeRefs->item(0)->text().toStdString(), "2 - Axon");
    form.cboIntervalProps->setCurrentText("Seg Length");
    EXPECT_EQ(form.txtIntSize->text().toStdString(), "7");
    form.txtIntSize->setText("x");
    form.cmdSaveInterval->click();
    EXPECT_EQ(messages.Texts.back(), "You must enter a valid interval size");
    form.txtIntSize->setText("2.5");
    form.cmdSaveInterval->click();
    form.chkZoomToCursor->setChecked(!main.ZoomToCursor);
    form.close();
    EXPECT_FLOAT_EQ(form.WorkingOptions->PropertyTable["Seg Length"].defaultInterval, 2.5f);
    EXPECT_EQ(form.WorkingOptions->Types.size(), 4u);
    EXPECT_EQ(form.WorkingOptions->ZoomToCursor, main.ZoomToCursor);
}

namespace
{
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

TEST_F(GraphCreator, ChannelsTakeFreeShapesAndColours)
{
    EXPECT_FALSE(form.grpChannelName->isEnabled());
    form.cmdAddChannel->click();
    EXPECT_TRUE(form.grpChannelName->isEnabled());
    form.cmdAddChannel->click();
    const auto &ch = form.Graph.Channels;
    EXPECT_EQ(ch[0].PointShape, "Circle");
    EXPECT_EQ(ch[0].Colour, 255);
    EXPECT_EQ(ch[1].PointShape, "Square");
    EXPECT_EQ(ch[1].Colour, 65535);
    EXPECT_EQ(ch[1].ChannelQuery.GetTypes().size(), options.Types.size());
    // The dialog shows channel one after adding.
    EXPECT_EQ(form.cboChannel->currentText().toStdString(), "Channel 1");
    form.cboPointShape->setCurrentText("Star");
    form.cmdAddChannel->click();
    EXPECT_EQ(ch[2].PointShape, "Circle");
    EXPECT_EQ(ch[2].Colour, 32768);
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
    form.cboChannel->textActivated(form.cboChannel->currentText());
    form.txtChannelName->setText("Channel 1");
    form.txtChannelName->textEdited("Channel 1");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 1"}));
    EXPECT_EQ(form.grpChannelName->title().toStdString(), "Channel 'Channel 1'");
    messages.Answers = {mrNo};
    form.cmdRemoveChannel->click();
    EXPECT_EQ(Names().size(), 3u);
    EXPECT_EQ(messages.Texts.back(), "Are you sure you wish to delete the channel titled 'Channel 1'?");
    form.cmdRemoveChannel->click(); // answered Yes
    EXPECT_EQ(Names(), (std::vector<std::string>{"Channel 1", "Channel 2"}));
    EXPECT_EQ(form.Graph.CurrentChannel, 0);
    EXPECT_EQ(form.cboChannel->count(), 2);
    form.cboPointShape->setCurrentText("Diamond");
    EXPECT_EQ(form.Graph.Channels[0].PointShape, "Diamond");
    form.cmdRemoveChannel->click();
    form.cmdRemoveChannel->click();
    EXPECT_TRUE(form.Graph.Channels.empty());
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
    EXPECT_EQ(form.Graph.Channels[1].PlotStyle, "Bar");
    form.cboGraphType->setCurrentText("Line");
    EXPECT_TRUE(form.cboYAxis->isEnabled());
    EXPECT_EQ(form.Graph.Channels[0].PlotStyle, "Line");
    form.cboGraphType->setCurrentText("Scatter");
    EXPECT_FALSE(form.txtIntervalSize->isEnabled());

    form.cboXAxis->setCurrentText("Seg Length");
    EXPECT_EQ(form.txtIntervalSize->text().toStdString(), "1");
    form.cboYAxis->setCurrentText("Total Area");
    EXPECT_EQ(form.Graph.YParam, "Avg");
    EXPECT_FALSE(form.grpYParams->isEnabled());
    EXPECT_EQ(form.Graph.XParam, "points");

    // A file listed twice is removed twice.
    form.Graph.Channels[0].Files = {"a.swc", "b.swc", "a.swc"};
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
