// Runs under de_DE.UTF-8: MorphML files keep "." in their numbers and read back the same.
#include "analysis/Morphmlhandler.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(GermanLocale, MorphMLRoundTrip)
{
    // The switch comes before any number is written. This locale uses a decimal comma, so
    // locale-dependent formatting would turn 0.5 into "0,5".
    ASSERT_TRUE(testsupport::SwitchToGermanLocale()) << "de_DE.UTF-8 is not available";
    testsupport::TempDir dir;
    testsupport::RecordingMessages messages;
    OptionData options;
    options.SetDefaults();
    // The tree of the golden file.
    TreeHandler tree;
    auto add = [&](float x, float y, float z, float r, TreeOverlay *parent, int type) {
        TreeOverlay *node = tree.AddNode(x, y, z, r, parent);
        node->Type = type;
        return node;
    };
    TreeOverlay *soma = add(0, 0, 0, 5, nullptr, 1);
    TreeOverlay *fork = add(0, 10, 0, 1, soma, 3);
    add(-5, 15, 0, 0.5f, fork, 3);
    TreeOverlay *b = add(5, 15, 2, 0.5f, fork, 3);
    add(5, 20, 2.5f, 0.25f, b, 4);

    const std::string file = dir.File("five.xml");
    MorphMLhandler writer(&tree, &options, file, "pixels");
    ASSERT_TRUE(writer.SaveMorphML(true, true, true, true, true, true));
    // The whole text is compared, so a single comma in place of a point fails the test.
    EXPECT_EQ(testsupport::ReadFile(file),
              testsupport::ReadFile(testsupport::TestDataDir() + "/morphml/five.xml"));

    // The reader gets no tree, so what it returns can only come from the file.
    MorphMLhandler reader(nullptr, &options, file, "pixels");
    NeuronData n;
    ASSERT_TRUE(reader.LoadNeuronData(n));
    // A reader expecting a comma would stop at the point and return 2.
    EXPECT_FLOAT_EQ(n.segs[4].z, 2.5f);
    // The diameter is twice the radius of 0.25 given above.
    EXPECT_FLOAT_EQ(n.segs[4].diameter, 0.5f);
    EXPECT_FLOAT_EQ(n.segs[1].props["Seg Length"], 10);
    EXPECT_TRUE(messages.Texts.empty());
}
