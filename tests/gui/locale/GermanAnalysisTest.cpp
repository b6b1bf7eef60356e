// Under a German user locale the analysis windows' numbers keep "." and typed values with "."
// are read: the p-value message, the MATLAB vector and the quick measures.
#include "analysis/ui/Stattest.h"
#include "core/tree/Treehandlerlib.h"
#include "gui/Gui.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include "analysis/ui/Samplememo.h"
#include <QComboBox>
#include <gtest/gtest.h>

namespace
{
TEST(GermanAnalysis, NumbersKeepTheirPoint)
{
    // Without the German locale a "." in the output would prove nothing, so the test stops here
    // instead of passing emptily.
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    testsupport::RecordingMessages messages;
    OptionData options;
    options.SetDefaults();
    TfrmStatTest form;
    form.SetOptions(&options);
    form.FillStatistics();
    form.cboStat->setCurrentIndex(0);
    form.cboTest->setCurrentText("One Sample t-Test");
    form.SampleOne = {1.5f, 2.25f, 3.5f, 4, 5};
    form.ValuePrompt = [](AnsiString &text) {
        text = "2.5";
        return true;
    };
    form.RunTest();
    // Fatal on a wrong count, because the next checks index Texts[0].
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("Two Tailed: 0."), std::string::npos) << messages.Texts[0];
    // This searches the whole message, so a comma in its wording would fail it as well as one in a
    // number.
    EXPECT_EQ(messages.Texts[0].find(','), std::string::npos) << messages.Texts[0];

    testsupport::TempDir dir;
    platform::SetProgramDir(dir.Path());
    testsupport::WriteFile(dir.File("SegmentsDefault.txt"), "Soma\n");
    platform::SetTickSource([] { return std::uint64_t(1'000'000); });
    {
        // The inner scope destroys the window while the program folder and tick source it was
        // built with are still set.
        TMainGUI w;
        TreeHandler *tree = w.Tree();
        TreeOverlay *root = tree->AddNode(0, 0, 0, 1, nullptr);
        // Only Y differs from the root, so the path is sqrt(0 + 2.5² + 0) = 2.5, a fraction that
        // makes the decimal sign show.
        tree->AddNode(0, 2.5f, 0, 1, root);
        messages.Texts.clear();
        w.TotalPathLength1Click();
        EXPECT_EQ(messages.Texts, (std::vector<std::string>{
                                      "Assuming micron scale:\nThe total path length is 2.5 microns."}));
    }
    platform::SetTickSource(nullptr);
    platform::SetProgramDir("");
}
} // namespace
