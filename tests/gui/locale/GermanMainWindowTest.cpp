// The main window under a German user locale: the program's own numbers keep "." (the tree
// scaling dialog, the zoom box, the auto-backup file), and the construction changes nothing of
// the user's settings beyond this process's C number format.
#include "gui/Gui.h"
#include "gui/Wintreescaledialog.h"
#include "platform/InputBox.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace
{
TEST(GermanMainWindow, NumbersKeepTheirPointAndTheUserLocaleStays)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    platform::SetProgramDir(dir.Path());
    testsupport::WriteFile(dir.File("SegmentsDefault.txt"), "Soma\n");
    std::uint64_t now = 1'000'000;
    platform::SetTickSource([&] { return now; });
    const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    {
        TMainGUI w;
        // Only this process's C number format changed; the environment and Qt's locale did not.
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), ctype);
        EXPECT_STREQ(std::getenv("LC_ALL"), "de_DE.UTF-8");
        EXPECT_EQ(QLocale().decimalPoint(), QString(","));
        EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();

        EXPECT_EQ(w.ZoomBox->itemText(8).toStdString(), "33.3%");
        w.ZoomBox->setEditText("33.3%");
        EXPECT_EQ(w.ZoomLevel, -2);

        w.Tree()->AddNode(1.5f, 2.25f, 3, 0.5f, nullptr);
        now += 601'000;
        w.CheckAutoBackup();
        std::string backup = testsupport::ReadFile(dir.File("__AutoBackup1.swc"));
        EXPECT_NE(backup.find("1 3 1.5 2.25 3 0.5 -1"), std::string::npos) << backup;
    }
    TTreeScaleDialog d;
    d.EXMult->setText("2.5");
    d.EYMult->setText("2,5");
    EXPECT_FALSE(d.ValidateAll());
    EXPECT_EQ(d.EXMult->text().toStdString(), "2.5");
    EXPECT_EQ(d.EYMult->text().toStdString(), "1.0");
    platform::SetTickSource(nullptr);
    platform::SetProgramDir("");
}

TEST(GermanMainWindow, TheZPenaltyIsAskedAndReadWithAPoint)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    platform::SetProgramDir(dir.Path());
    std::string offered;
    platform::SetInputAsker([&](const platform::InputRequest &r, std::string &text) {
        offered = r.Default;
        text = "0.75";
        return true;
    });
    {
        TMainGUI w;
        w.SetZPenalty1Click();
        EXPECT_EQ(offered, "1.3");
        EXPECT_FLOAT_EQ(w.Router->Finder->ZPenalty, 0.75f);
        w.SetZPenalty1Click();
        EXPECT_EQ(offered, "0.75");
    }
    platform::SetInputAsker(nullptr);
    platform::SetProgramDir("");
}
} // namespace

int main(int argc, char **argv)
{
    testsupport::UseOffscreenScreen("desk");
    QApplication app(argc, argv); // applies the environment's locale, as the program's does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
