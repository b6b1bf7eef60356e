// Writers that need a path of their own, the input box service and the short general format.
#include "platform/InputBox.h"
#include "platform/StringList.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace
{
// Counts every name in the folder, hidden ones included, so a leftover temporary shows up whatever
// it is called.
int Entries(const std::string &dir)
{
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

TEST(WriteFileThrough, ReplacesOnlyWhenTheWriterSucceeds)
{
    testsupport::TempDir dir;
    const std::string target = dir.File("stack.tif");
    testsupport::WriteFile(target, "old");
    ::chmod(target.c_str(), 0640);
    // Makes a writer that fills the temporary path it is given and then reports the chosen result.
    // The inner lambda copies text and result, as it outlives this call.
    auto writer = [](const char *text, bool result) {
        return [=](const AnsiString &temp) {
            testsupport::WriteFile(temp, text);
            return result;
        };
    };
    // The first writer fails after writing "half", the second throws; both must come back as false
    // with the target untouched.
    EXPECT_FALSE(WriteFileThrough(target, writer("half", false)));
    EXPECT_FALSE(WriteFileThrough(target, [](const AnsiString &) -> bool { throw std::runtime_error("x"); }));
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    EXPECT_EQ(Entries(dir.Path()), 1); // no temporary left

    EXPECT_TRUE(WriteFileThrough(target, writer("new", true)));
    EXPECT_EQ(testsupport::ReadFile(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare: the new file takes
    // over the old one's 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.Path()), 1);

    // A link stays a link; the file it names is replaced.
    const std::string link = dir.File("link.tif");
    std::filesystem::create_symlink(target, link);
    EXPECT_TRUE(WriteFileThrough(link, writer("through the link", true)));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testsupport::ReadFile(target), "through the link");

    EXPECT_FALSE(WriteFileThrough(dir.File("no-such-folder/x.tif"), writer("x", true)));
}

TEST(InputQuery, CancelLeavesTheValueAndOkTakesTheAnswer)
{
    std::string value = "ZZZ";
    EXPECT_FALSE(InputQuery("Caption", "Prompt", value)); // no input box installed
    EXPECT_EQ(value, "ZZZ");
    platform::InputRequest seen;
    bool ok = false;
    // The lambda captures by reference, so setting ok later changes the answer of the asker
    // already installed.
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
    // Removed because the next caller would otherwise run it on variables that no longer exist.
    platform::SetInputAsker(nullptr);
}

TEST(FloatToStrF, GeneralFormatWithFewerDigits)
{
    // The exponent form starts where the whole part needs more than four digits: 1234 stays plain,
    // 12346 becomes "1.235E4".
    const struct {
        double Value;
        const char *Text;
    } cases[] = {{1.3f, "1.3"},   {1.23456, "1.235"}, {0.5, "0.5"},   {1234, "1234"}, {12346, "1.235E4"},
                 {9999.6, "1E4"}, {0.000001, "1E-6"}, {-2.5, "-2.5"}, {0, "0"}};
    for (const auto &c : cases)
        EXPECT_EQ(FloatToStrF(c.Value, 4), c.Text) << c.Value;
    // 0.1f widened to double is not 0.1, and both functions must show the same digits of it.
    EXPECT_EQ(FloatToStrF(0.1f, 15), FloatToStr(0.1f));
}
} // namespace
