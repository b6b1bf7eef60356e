// Runs with LC_ALL=de_DE.UTF-8 and a QCoreApplication, as the program does: the autotrace file
// keeps its decimal point under a locale with a decimal comma.
#include "core/images/Multistacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "tests/core/tracing/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(GermanLocale, AutotraceFileKeepsTheDecimalPoint)
{
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    MultiStack stacks;
    enginetest::AddStack(stacks, 48, 32, 3, [](int, int y, int) { return y == 16 ? 220 : 30; });
    PatchworkRouter router(&stacks);
    router.PatchSize = 32;
    router.ZHalfRange = 1;
    router.Patchwork->Sigma = 1.5f;
    router.Patchwork->DarkDendrites = false;
    router.Finder->Threshold = 0;
    ASSERT_TRUE(router.InitialiseRouting(8, 16, 1));
    router.Expand(0);
    router.RouteToTree(30, 16, 1, nullptr, 3); // records the target only
    ASSERT_TRUE(router.SaveToFile(dir.File("trace.txt")));
    const std::string text = testsupport::ReadFile(dir.File("trace.txt"));
    EXPECT_EQ(text.substr(0, 4), "1.5\n");
    EXPECT_NE(text.find("\n1\n"), std::string::npos); // a plane written as "1", not "1,0"

    PatchworkRouter replay(&stacks);
    replay.Patchwork->DarkDendrites = false;
    ASSERT_TRUE(replay.LoadFromFile(dir.File("trace.txt"), true, true));
    EXPECT_EQ(replay.Patchwork->Sigma, 1.5f);
    EXPECT_EQ(replay.Patchwork->Count(), router.Patchwork->Count());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // applies the environment's locale, as the program's does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
