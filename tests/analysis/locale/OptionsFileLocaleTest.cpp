// Runs with LC_ALL=de_DE.UTF-8 and a QCoreApplication, as the program does: the options file keeps
// "." in its numbers and reads them back whatever the user's locale.
#include "analysis/Optiondata.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Saves options under a locale whose decimal sign is a comma and loads them into a second object.
// The file of untouched defaults must equal a stored reference; then changed values are looked for
// as text and compared after loading. The program directory is process-wide, so it points at a
// temporary directory meanwhile and is cleared at the end.
TEST(GermanLocale, OptionsFileRoundTrip)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    testsupport::TempDir dir;
    testsupport::RecordingMessages messages;
    platform::SetProgramDir(dir.Path());

    OptionData a;
    a.SetDefaults();
    ASSERT_TRUE(a.SaveOptions());
    EXPECT_EQ(testsupport::ReadFile(dir.File("OptionData.cfg")),
              testsupport::ReadFile(testsupport::TestDataDir() + "/OptionData_default.cfg"));

    a.PKval = 2.75f;
    a.get_PK_from_rall = true;
    a.PropertyTable["Seg Diameter"].defaultInterval = 0.125f;
    a.PropertyTable["Cable Contraction"].defaultInterval = 3.0e-6f;
    a.AddType(12, "Dendritic Spine", false);
    ASSERT_TRUE(a.SaveOptions());
    const std::string text = testsupport::ReadFile(dir.File("OptionData.cfg"));
    EXPECT_NE(text.find("<value>2.75</value>"), std::string::npos);
    EXPECT_NE(text.find("<DefaultInterval>0.125</DefaultInterval>"), std::string::npos);
    // The float nearest to 3.0e-6 is slightly larger than it, and 15 significant digits show that.
    // Those digits are enough to give the same float on reading, so the check on b can ask for
    // exact equality.
    EXPECT_NE(text.find("<DefaultInterval>3.00000010611257E-6</DefaultInterval>"), std::string::npos);

    OptionData b;
    ASSERT_TRUE(b.LoadOptions());
    EXPECT_TRUE(messages.Texts.empty());
    EXPECT_EQ(b.PKval, 2.75f);
    EXPECT_TRUE(b.get_PK_from_rall);
    EXPECT_EQ(b.PropertyTable["Seg Diameter"].defaultInterval, 0.125f);
    EXPECT_EQ(b.PropertyTable["Cable Contraction"].defaultInterval, 3.0e-6f);
    EXPECT_EQ(b.PropertyTable["Asymmetry"].defaultInterval, 0.05f);
    // Four default types plus the added one. The assertion is fatal because the next line indexes
    // element 4.
    ASSERT_EQ(b.Types.size(), 5u);
    EXPECT_EQ(b.Types[4].name, "Dendritic Spine");
    platform::SetProgramDir("");
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // applies the environment's locale, as the program's does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
