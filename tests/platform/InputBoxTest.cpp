// The input box service and the short general format.
#include "platform/InputBox.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

namespace
{
TEST(InputQuery, CancelLeavesTheValueAndOkTakesTheAnswer)
{
    std::string value = "ZZZ";
    EXPECT_FALSE(InputQuery("Caption", "Prompt", value)); // no input box installed
    EXPECT_EQ(value, "ZZZ");
    platform::InputRequest seen;
    bool ok = false;
    // The asker writes its text even when it answers false, so an unchanged value proves that
    // InputQuery copies back on OK alone.
    platform::SetInputAsker([&](const platform::InputRequest &r, std::string &text) {
        seen = r;
        text = "typed";
        return ok;
    });
    EXPECT_FALSE(InputQuery("Caption", "Prompt", value));
    EXPECT_EQ(value, "ZZZ");
    EXPECT_EQ(seen.Caption, "Caption");
    EXPECT_EQ(seen.Prompt, "Prompt");
    EXPECT_EQ(seen.Default, "ZZZ");
    ok = true;
    EXPECT_TRUE(InputQuery("Caption", "Prompt", value));
    EXPECT_EQ(value, "typed");
    // The asker refers to this test's locals and must be removed before they go.
    platform::SetInputAsker(nullptr);
}

TEST(FloatToStrF, GeneralFormatWithFewerDigits)
{
    // Four significant digits are kept, and rounding comes before the choice of form: 9999.6
    // becomes 10000, which needs five digits, hence "1E4".
    const struct {
        double Value;
        const char *Text;
    } cases[] = {{1.3f, "1.3"},   {1.23456, "1.235"}, {0.5, "0.5"},   {1234, "1234"}, {12346, "1.235E4"},
                 {9999.6, "1E4"}, {0.000001, "1E-6"}, {-2.5, "-2.5"}, {0, "0"}};
    for (const auto &c : cases)
        EXPECT_EQ(FloatToStrF(c.Value, 4), c.Text) << c.Value;
    EXPECT_EQ(FloatToStrF(0.1f, 15), FloatToStr(0.1f));
}
} // namespace
