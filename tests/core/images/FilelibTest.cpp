/*
 * Checks the two token readers that pull numbers out of a line of text. Each call skips leading
 * blanks, takes one token, stores its value and returns the position after the token and its
 * separator, so feeding that pointer to the next call walks the line. Text that is no number gives
 * 0 rather than an error.
 */
#include "core/images/Filelib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(TokenReaders, ReadLinesTokenByToken)
{
    const char *line = "  12\t3,5";
    int i = -1;
    float f = -1;
    const char *p = ReadIntToken(line, &i);
    p = ReadFloatToken(p, &f);
    EXPECT_EQ(i, 12);
    EXPECT_FLOAT_EQ(f, 3.5f);
    EXPECT_EQ(*p, '\0');
    // Missing tokens read as 0 and the position stays at the end.
    const char *q = ReadIntToken(p, &i);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(q, p);
    q = ReadFloatToken(q, &f);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(q, p);
}

TEST(TokenReaders, IntegerTokens)
{
    struct Case {
        const char *text;
        int value;
        // Counts leading blanks, the whole token and the blank ending it: "12abc x" gives 5 + 1 =
        // 6, though only 12 is converted.
        int consumed;
    } cases[] = {
        {"1,5 7", 1, 4},
        {"12abc x", 12, 6},
        {"abc", 0, 3},
        {"-42", -42, 3},
        {"+8\t", 8, 3},
        {"", 0, 0},
        {"\t \t9 ", 9, 5},
        {"99999999999", 2147483647, 11},
        {"-99999999999", -2147483647 - 1, 12},
        {"3.9", 3, 3},
    };
    for (const auto &c : cases) {
        // Neither 0 nor an expected value, so a reader that left it unwritten would fail on "abc"
        // and "".
        int v = -7;
        const char *p = ReadIntToken(c.text, &v);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(p - c.text, c.consumed) << c.text;
    }
    EXPECT_EQ(*ReadIntToken("5 6", nullptr), '6'); // no value asked for
    int v = 3;
    EXPECT_EQ(ReadIntToken(static_cast<const char *>(nullptr), &v), nullptr);
    EXPECT_EQ(v, 0);
}

TEST(TokenReaders, FloatTokens)
{
    // A comma counts as the decimal point; conversion stops at a second one, so "1,2,3" gives 1.2.
    struct Case {
        const char *text;
        float value;
    } cases[] = {
        {"3,5", 3.5f}, {"-0.25", -0.25f}, {"1e3", 1000.0f}, {"2,5e-1", 0.25f},
        {"x", 0.0f},   {"7.5kg", 7.5f},   {"1,2,3", 1.2f},  {"", 0.0f},
    };
    for (const auto &c : cases) {
        float v = -7;
        ReadFloatToken(c.text, &v);
        EXPECT_FLOAT_EQ(v, c.value) << c.text;
    }
    float big = 0;
    // Beyond float's range of about 3.4e38: becomes infinity, whereas integers clamp.
    ReadFloatToken("1e300", &big);
    EXPECT_TRUE(std::isinf(big));
}

TEST(TokenReaders, OverlongTokensAreCutWithoutOverrun)
{
    std::string line = std::string(200, '1') + " 5";
    int v = 0;
    const char *p = ReadIntToken(line.c_str(), &v);
    EXPECT_EQ(v, 2147483647); // the first 59 digits, clamped
    ReadIntToken(p, &v);
    EXPECT_EQ(v, 5); // the long token was consumed whole
    std::string decimals = "0." + std::string(300, '5') + "\t2";
    float f = 0;
    const char *q = ReadFloatToken(decimals.c_str(), &f);
    EXPECT_NEAR(f, 0.5555555f, 1e-6);
    ReadFloatToken(q, &f);
    EXPECT_EQ(f, 2.0f);
}
