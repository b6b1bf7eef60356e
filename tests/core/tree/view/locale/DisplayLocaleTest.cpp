// Runs with LC_ALL=de_DE.UTF-8 and a QCoreApplication, as the program does: the zoom texts and
// the stack blocks of a project never follow the user's locale.
#include "core/images/Multistacklib.h"
#include "core/tree/Scrollingwinlib.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(DisplayGermanLocale, ZoomTextsAndStackBlocksKeepTheirPoint)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    EXPECT_EQ(ScrollingWin::ZoomPercentText(-2), "33.3");
    EXPECT_EQ(ScrollingWin::ZoomPercentText(-159), "0.625");

    MultiStack multi;
    SerialStack *stack = multi.AddStack();
    stack->OriginZ = 2.5f;
    stack->AddEmptySlice()->SetFile("/data/a.bmp", false, -1);
    stack->GetSlice(0)->Z = 0.75f;
    TStringList list;
    multi.SaveToStringList(&list);
    EXPECT_EQ(list[0], "0 0 2.5");
    EXPECT_EQ(list[1], "0 0 0.75 /data/a.bmp");
    list.Add("");
    MultiStack loaded;
    loaded.LoadFromStringList(&list, 0);
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_FLOAT_EQ(loaded.fGetStack(0)->OriginZ, 2.5f);
    EXPECT_FLOAT_EQ(loaded.fGetStack(0)->GetSlice(0)->Z, 0.75f);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
