// The scale bar's label and length, and the title's file-name tokens.
#include "view3d/Win3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// In every row the length is the zoom times the label: 0.003 x 200 microns gives 0.6.
TEST(ScaleBar, LabelAndLengthFollowTheZoom)
{
    struct Case {
        float Zoom;
        int Microns;
        float Length;
    };
    for (Case c : {Case{1, 1, 1.0f}, Case{0.01f, 100, 1.0f}, Case{0.005f, 100, 0.5f}, Case{0.003f, 200, 0.6f},
                   Case{3, 1, 3.0f}, Case{0.02f, 50, 1.0f}, Case{0.08f, 10, 0.8f}, Case{0.3f, 2, 0.6f},
                   Case{0.0005f, 800, 0.4f}}) {
        SCOPED_TRACE(c.Zoom);
        // No row expects -1, so an output left unset fails.
        int n = -1;
        float length = -1;
        ASSERT_TRUE(ScaleBarFor(c.Zoom, n, length));
        EXPECT_EQ(n, c.Microns);
        EXPECT_NEAR(length, c.Length, 1e-5);
    }
}

// Besides zero, negative and non-finite zooms, 1e-12 is refused: a bar of 0.4 would need a label
// of 4e11, beyond a 32-bit int.
TEST(ScaleBar, NoBarForAZoomWithoutOne)
{
    // A zoom of 0 would double the label for ever; these draw no bar at all.
    for (float zoom : {0.0f, -1.0f, 1e-12f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(zoom);
        int n = 0;
        float length = 0;
        EXPECT_FALSE(ScaleBarFor(zoom, n, length));
    }
}

// #FNAME stands for the file name without its folder, #NAME also drops the extension. Only the
// first of two equal tokens is replaced, so "#FNAME #FNAME" keeps its second one, and an empty
// file name gives empty text.
TEST(Title, TokensAreReplacedOnceFNameFirst)
{
    struct Case {
        const char *Template, *File, *Expected;
    };
    for (Case c : {Case{"Morphology file: #FNAME", "/data/cells/cell7.swc", "Morphology file: cell7.swc"},
                   Case{"Plain title", "/data/cell7.swc", "Plain title"},
                   Case{"#NAME (#FNAME)", "/data/cell7.swc", "cell7 (cell7.swc)"},
                   Case{"#FNAME #FNAME", "c.swc", "c.swc #FNAME"}, Case{"#NAME", "", ""},
                   Case{"#NAME", "/d/noext", "noext"}}) {
        SCOPED_TRACE(c.Template);
        EXPECT_EQ(TitleText(c.Template, c.File), c.Expected);
    }
}
} // namespace
