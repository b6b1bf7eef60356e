// Runs with LC_ALL=de_DE.UTF-8 and a QCoreApplication, as the program does: SWC numbers are
// written and read with the decimal point whatever the user's locale says.
#include "core/tree/Treehandlerlib.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(GermanLocale, SWCSaveAndLoadUseTheDecimalPoint)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    testsupport::TempDir dir;
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(1.5f, -2.25f, 0.0001234f, 0.5f, nullptr);
    tree.AddNode(123456, 0.00001234f, 11000.123f, 1.75f, root);
    const std::string path = dir.File("de.swc");
    ASSERT_EQ(tree.SaveSWC(path, true), 1);
    const std::string text = testsupport::ReadFile(path);
    EXPECT_NE(text.find("\r\n1 3 1.5 -2.25 0.0001234 0.5 -1\r\n2 3 1.23456E5 1.234E-5 11000.123 1.75 1\r\n"),
              std::string::npos)
        << text;

    TreeHandler loaded;
    ASSERT_EQ(loaded.LoadSWC(path, true), 1) << loaded.LastSWCError().Text();
    ASSERT_EQ(loaded.NodeCount(), 2);
    EXPECT_EQ(loaded.Node(0)->X(), 1.5f);
    EXPECT_EQ(loaded.Node(0)->Y(), -2.25f);
    EXPECT_EQ(loaded.Node(1)->Radius(), 1.75f);
    EXPECT_EQ(loaded.Node(1)->Z(), 11000.123f);
    EXPECT_EQ(loaded.Node(1)->Parent, loaded.Node(0));
    EXPECT_EQ(loaded.HeaderLines->Lines, tree.HeaderLines->Lines);

    // A comma is read as the decimal point too, and a failure is still explained.
    testsupport::WriteFile(path, "1 1 1,5 2 3 0,25 -1\n2 1 x 0 0 1 1\n");
    EXPECT_EQ(loaded.LoadSWC(path, true), 0);
    EXPECT_EQ(loaded.LastSWCError().Line, 2);
    testsupport::WriteFile(path, "1 1 1,5 2 3 0,25 -1\n");
    ASSERT_EQ(loaded.LoadSWC(path, true), 1);
    EXPECT_EQ(loaded.Node(0)->X(), 1.5f);
    EXPECT_EQ(loaded.Node(0)->Radius(), 0.25f);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // applies the environment's locale, as the program's does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
