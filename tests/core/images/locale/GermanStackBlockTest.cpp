// Runs with LC_ALL=de_DE.UTF-8 and a QCoreApplication, as the program does: the stack blocks of
// project files and the token readers must not follow the user's decimal comma.
#include "core/images/Filelib.h"
#include "core/images/Serialstacklib.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(GermanLocale, StackBlocksKeepTheDecimalPoint)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    SerialStack stack;
    stack.OriginX = 3;
    stack.OriginY = -4;
    stack.OriginZ = 1.5f;
    StackSlice *slice = stack.AddEmptySlice();
    slice->SetFile("/data/stack.tif", true, 7);
    slice->Z = 0.25f;
    TStringList list;
    stack.SaveToStringList(&list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], "3 -4 1.5");
    EXPECT_EQ(list[1], "0 0 0.25 /data/stack.tif#7");

    // Read back, and also a block written with decimal commas.
    list.Add("2 2 2,75");
    list.Add("1 1 0,5 b.bmp");
    list.Add("#-------------------");
    SerialStack back, commas;
    int next = back.LoadFromStringList(&list, 0);
    EXPECT_FLOAT_EQ(back.OriginZ, 1.5f);
    EXPECT_FLOAT_EQ(back.Slices[0]->Z, 0.25f);
    EXPECT_EQ(commas.LoadFromStringList(&list, next), list.Count());
    EXPECT_FLOAT_EQ(commas.OriginZ, 2.75f);
    EXPECT_FLOAT_EQ(commas.Slices[0]->Z, 0.5f);

    float value = 0;
    ReadFloatToken("3.25", &value);
    EXPECT_FLOAT_EQ(value, 3.25f);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // applies the environment's locale, as the program's does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
