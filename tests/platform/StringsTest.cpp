/*
 * Pins down the texts and errors that callers of the platform layer rely on: numbers to and from
 * text, size wording, path pieces, line lists and message boxes. The number, size and path tests
 * compare against literal values, so one changed digit fails them. Tests that touch the disk make
 * their own temporary folder, and no test depends on another having run. The line list is tested
 * twice: for what it reads and writes, then for what a load may cost.
 */
#include "platform/Strings.h"
#include "platform/Exceptions.h"
#include "platform/FloatText.h"
#include "platform/StringList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
struct FloatCase {
    float value;
    const char *text;
};

TEST(FloatToStr, GeneralFormatOfWidenedSingle)
{
    // Each single is widened to double and written with up to 15 significant digits, so 0.1f shows
    // the error that the single carries. Plain notation holds up to 15 integer digits (2^48) and
    // down to 0.00001; beyond either end the exponent form takes over, as for 2^50 and 2^-18.
    // Negative zero loses its sign.
    const FloatCase cases[] = {
        {0.1f, "0.100000001490116"},
        {0.05f, "0.0500000007450581"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {1.0f, "1"},
        {-3.0f, "-3"},
        {12.5f, "12.5"},
        {100.0f, "100"},
        {2.0e10f, "20000000000"},
        {1125899906842624.0f, "1.12589990684262E15"}, // 2^50: 16 integer digits
        {281474976710656.0f, "281474976710656"},      // 2^48: 15 integer digits
        {1.0e14f, "100000000376832"},
        {0.25f, "0.25"},
        {0.00001f, "9.99999974737875E-6"},
        {0.0001f, "0.0000999999974737875"},
        {1.5e-7f, "1.50000005305628E-7"},
        {-0.0000152587890625f, "-0.0000152587890625"}, // -2^-16
        {0.000003814697265625f, "3.814697265625E-6"},  // 2^-18
        {-2.5e20f, "-2.50000005010219E20"},
        {123456.789f, "123456.7890625"},
        {std::numeric_limits<float>::infinity(), "INF"},
    };
    for (const FloatCase &c : cases)
        EXPECT_EQ(FloatToStr(c.value), c.text) << "value " << c.value;
    EXPECT_EQ(FloatToStr(std::nanf("")), "NAN");
}

TEST(FloatToStr, RoundingCarriesIntoTheExponent)
{
    EXPECT_EQ(FloatToStrD(9.9999999999999995), "10");
    // The lower edge of plain notation, reached as a double. The single 0.00001f in the table
    // above widens to slightly less than this, and so gets an exponent.
    EXPECT_EQ(FloatToStrD(0.00001), "0.00001");
}

// The longest texts of the general format fit the room the writers of large files give it.
TEST(FloatToStr, TheLongestTextsFitTheirRoom)
{
    // The first two are 22 characters each: sign, 15 digits and point with either a three-digit
    // negative exponent or the five zeros of the smallest plain form.
    for (const char *text : {"-1.23456789012345E-300", "-0.0000123456789012345", "-123456789012345"}) {
        char out[FloatTextMax];
        const double value = std::strtod(text, nullptr);
        // The string is bounded by what FloatToChars returns, so the test relies on no terminating
        // null in the buffer.
        EXPECT_EQ(std::string(out, FloatToChars(out, value, 15)), text);
        EXPECT_EQ(FloatToStrD(value), text);
    }
}

TEST(StrToNumber, AcceptsNumbersAndRefusesTheRest)
{
    EXPECT_EQ(StrToInt("42"), 42);
    // Blanks around a number are accepted, but an empty text or trailing letters are not.
    EXPECT_EQ(StrToInt(" -7 "), -7);
    EXPECT_EQ(StrToInt("+3"), 3);
    EXPECT_DOUBLE_EQ(StrToFloat("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(StrToFloat("-1E-3"), -0.001);
    // The last one is all digits but too large for a 32-bit int: it must be refused, not wrapped.
    const char *badInts[] = {"", "abc", "12abc", "1.5", "99999999999"};
    for (const char *s : badInts)
        EXPECT_THROW(StrToInt(s), EConvertError) << s;
    const char *badFloats[] = {"", "x", "1,5", "2.5q"};
    for (const char *s : badFloats)
        EXPECT_THROW(StrToFloat(s), EConvertError) << s;
    // Only the wording is checked here; the loop above already proves that this text throws.
    try {
        StrToInt("abc");
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message, "'abc' is not a valid integer value");
    }
}

// Sizes set against each other are told apart: where the rounded figures would read the same,
// both are given in bytes.
TEST(SizeTexts, RoundedFiguresThatWouldReadTheSameAreGivenInBytes)
{
    const long long MB = 1LL << 20;
    // 256 MB and one byte more would both read as 256.0 MB, so both turn to bytes. Sizes that are
    // really equal stay rounded, since there is nothing to tell apart.
    const struct {
        long long First, Second;
        const char *FirstText, *SecondText;
    } cases[] = {
        {256 * MB + 1, 256 * MB, "268435457 bytes", "268435456 bytes"},
        {MB + 1, MB, "1048577 bytes", "1048576 bytes"},
        {3LL << 30, MB, "3.0 GB", "1.0 MB"},
        {101, 100, "101 bytes", "100 bytes"},
        {MB, MB, "1.0 MB", "1.0 MB"},
    };
    for (const auto &c : cases) {
        const auto [first, second] = SizeTexts(c.First, c.Second);
        EXPECT_EQ(first, c.FirstText) << c.First;
        EXPECT_EQ(second, c.SecondText) << c.Second;
    }
}

TEST(FileNames, PiecesOfAPath)
{
    EXPECT_EQ(ExtractFileName("/a/b/cell_007.tif"), "cell_007.tif");
    EXPECT_EQ(ExtractFilePath("/a/b/cell_007.tif"), "/a/b/");
    EXPECT_EQ(ExtractFileExt("/a/b/cell_007.tif"), ".tif");
    // A dot in a folder's name starts no extension: only the part after the last separator counts.
    EXPECT_EQ(ExtractFileExt("/a.b/cell"), "");
    // A backslash separates folders too, whatever the platform the test runs on.
    EXPECT_EQ(ExtractFileName("C:\\x\\y.swc"), "y.swc");
    EXPECT_EQ(ChangeFileExt("/a/b/n.swc", ".xml"), "/a/b/n.xml");
    EXPECT_EQ(ChangeFileExt("/a/b/n", ".xml"), "/a/b/n.xml");
}

TEST(StringList, ReadsEveryLineEndAndSavesSafely)
{
    testsupport::TempDir dir;
    // CR LF counts as one line end, not two, and the last line counts though nothing ends it: four
    // lines in all.
    testsupport::WriteFile(dir.File("mixed.txt"), "a\r\nb\nc\rd");
    TStringList list;
    list.LoadFromFile(dir.File("mixed.txt"), 1 << 20, 1 << 30);
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[3], "d");
    EXPECT_THROW(list[4], EListError);
    EXPECT_THROW(list[-1], EListError);

    list.SaveToFile(dir.File("out.txt"));
    // Whatever ends the lines had when read, saving writes LF after each, the last included.
    EXPECT_EQ(testsupport::ReadFile(dir.File("out.txt")), "a\nb\nc\nd\n");
    EXPECT_THROW(list.SaveToFile(dir.File("no/such/folder.txt")), platform::Exception);
    EXPECT_THROW(list.LoadFromFile(dir.File("missing.txt"), 1 << 20, 1 << 30), platform::Exception);
}

// A file of lines of hostile structure takes little more than its text and the lines it makes: each
// line costs a string (32 bytes, and a heap block beyond 15 characters) beside its text, so a file
// of blank lines would take 33 times its size. Lines taking more than four times the file's limit
// (here its size) are counted against the memory budget before any is made; each budget below is
// either ample or less than the least such lines can take.
TEST(StringList, LinesAreCountedAgainstTheMemoryBudgetBeforeAnyIsMade)
{
    testsupport::TempDir dir;
    const std::int64_t mega = std::int64_t(1) << 20;
    const std::string ten = "0123456789\n", twenty = std::string(20, 'x') + "\n";
    // The ten-character lines load on a budget of 0 because they stay under the floor of four
    // times the limit: 100000 lines at 32 + 11 bytes make 4.3 million, against 4.4 million.
    const struct {
        const char *Name;
        std::string Line; // repeated to fill Size, the file's limit too
        std::int64_t Size;
        std::int64_t Budget;
        std::int64_t Lines; // when loaded; -1: refused
    } cases[] = {
        {"blank lines", "\n", 16 * mega, mega, -1},
        {"blank lines, CR LF", "\r\n", 8 * mega, 8 * mega, -1},
        {"blank lines below their strings", "\n", mega, mega * 32, -1},
        {"blank lines within the budget", "\n", mega, 64 * mega, mega},
        {"lines below their blocks", twenty, 21 * 50000, 21 * 50000 + 50000 * (32 + 21) - 1, -1},
        {"lines within the budget", twenty, 21 * 50000, 16 * mega, 50000},
        {"lines of ten characters, whatever the budget", ten, 11 * 100000, 0, 100000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File("lines.txt");
        {
            // Scoped so that this copy of the text is freed before the measured load. Each Size is
            // a multiple of its line's length, so the file ends exactly at its limit.
            std::string text;
            text.reserve(size_t(c.Size));
            while (std::int64_t(text.size()) < c.Size)
                text += c.Line;
            testsupport::WriteFile(path, text);
        }
        // A refused load is allowed nothing for lines, so building them before refusing would
        // break the memory bound below. An accepted one gets string, text and 32 bytes of overhead
        // per line, doubled in the bound to leave room for growth.
        const std::int64_t builds = c.Lines < 0 ? 0 : c.Lines * (32 + std::int64_t(c.Line.size()) + 32);
        // The ceiling is the larger of the budget and four times the limit, and the message must
        // name the one that applied.
        const bool byBudget = c.Budget >= 4 * c.Size;
        const std::string end = ", more than the " + SizeText(byBudget ? c.Budget : 4 * c.Size) +
                                (byBudget ? " this machine can safely hold at once)"
                                          : " the lines of a file of its kind may take)");
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
            [&] {
                TStringList list;
                // Shows what becomes of earlier contents: a successful load replaces them, a
                // refused one leaves them untouched.
                list.Add("kept");
                try {
                    list.LoadFromFile(path, c.Size, c.Budget);
                    if (list.Count() != c.Lines)
                        std::fprintf(stderr, "%d lines\n", list.Count());
                    return list.Count() == c.Lines;
                } catch (const platform::Exception &e) {
                    // The size test must come before compare, whose start position would otherwise
                    // wrap below zero for a short message.
                    const bool said = e.Message.rfind("Cannot open file \"" + path + "\" (its ", 0) == 0 &&
                                      e.Message.find(" lines would take ") != std::string::npos &&
                                      e.Message.size() > end.size() &&
                                      e.Message.compare(e.Message.size() - end.size(), end.size(), end) == 0;
                    if (!said || c.Lines >= 0)
                        std::fprintf(stderr, "%s\n", e.Message.c_str());
                    return said && c.Lines < 0 && list.Text() == "kept\n";
                }
            },
            20, long(c.Size + 2 * builds + 16 * mega)));
    }
}

TEST(Messages, RecorderTakesScriptedAnswers)
{
    testsupport::RecordingMessages messages;
    // One answer for two questions: ShowMessage does not use it up, "sure?" takes it, and "again?"
    // falls back to mrYes.
    messages.Answers.push_back(mrNo);
    ShowMessage("hello");
    EXPECT_EQ(MessageDlg("sure?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(MessageDlg("again?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrYes);
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{"hello", "sure?", "again?"}));
}
} // namespace
