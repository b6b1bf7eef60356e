// Runs with LC_ALL=de_DE.UTF-8 and a QCoreApplication, as the program does, to prove that number
// texts never follow the user's locale.
#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>

TEST(GermanLocale, NumberTextsIgnoreTheLocale)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    EXPECT_EQ(FloatToStr(0.1f), "0.100000001490116");
    EXPECT_EQ(FloatToStr(0.000003814697265625f), "3.814697265625E-6");
    EXPECT_DOUBLE_EQ(StrToFloat("2.5"), 2.5);
    EXPECT_THROW(StrToFloat("2,5"), EConvertError);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // applies the environment's locale, as the program's does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
