/*
 * Checks that regular files open and read in full, directly or through a link, and that everything
 * else is refused with a stated reason. The descriptor and QFile forms of OpenRegularFile and
 * ReadRegularFile run on the same names, so one table row fixes the answer for all three.
 * TStringList::LoadFromFile joins them in the refusals, where the same reason must appear in its
 * exception. Each test works in a temporary folder of its own.
 */
#include "platform/RegularFile.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(RegularFile, OpensARegularFileWithItsSize)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("a.txt"), "12345");
    fs::create_symlink(dir.File("a.txt"), dir.File("link.txt"));
    for (const char *name : {"a.txt", "link.txt"}) {
        // Starts at a size no file can have, so the 5 below must come from the call.
        std::int64_t size = -1;
        AnsiString reason;
        const int fd = OpenRegularFile(dir.File(name), size, reason);
        ASSERT_GE(fd, 0) << name << ": " << reason;
        EXPECT_EQ(size, 5);
        // On success the descriptor belongs to the caller, who has to close it.
        EXPECT_EQ(::close(fd), 0);
        std::string contents;
        EXPECT_TRUE(ReadRegularFile(dir.File(name), 1 << 20, contents, reason));
        EXPECT_EQ(contents, "12345");
        QFile file;
        ASSERT_TRUE(OpenRegularFile(dir.File(name), file, reason)) << name << ": " << reason;
        EXPECT_EQ(file.readAll().toStdString(), "12345");
    }
}

// What must never be read as a file: each is refused at once, without waiting for a writer or
// reading without end.
TEST(RegularFile, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The links end in .txt but lead to a pipe and a device, so the refusal has to judge the
    // target, not the name.
    fs::create_symlink(dir.File("fifo"), dir.File("fifo.txt"));
    fs::create_symlink("/dev/zero", dir.File("zero.txt"));
    fs::create_directory(dir.File("folder.txt"));
    const struct {
        const char *name;
        const char *reason;
        OpenFailure failure;
    } cases[] = {
        {"fifo", "it is not a regular file", OpenFailure::NotAFile},
        {"fifo.txt", "it is not a regular file", OpenFailure::NotAFile},
        {"zero.txt", "it is not a regular file", OpenFailure::NotAFile},
        {"folder.txt", "it is a folder", OpenFailure::Folder},
        {"missing.txt", "No such file or directory", OpenFailure::Missing},
    };
    for (const auto &c : cases) {
        std::int64_t size = -1;
        AnsiString reason;
        OpenFailure failure = OpenFailure::None;
        EXPECT_EQ(OpenRegularFile(dir.File(c.name), size, reason, &failure), -1) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        std::string contents = "old";
        // Cleared again, or the value left by OpenRegularFile would hide a ReadRegularFile that
        // sets none.
        failure = OpenFailure::None;
        EXPECT_FALSE(ReadRegularFile(dir.File(c.name), 1 << 20, contents, reason, &failure)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_TRUE(contents.empty());
        QFile file;
        EXPECT_FALSE(OpenRegularFile(dir.File(c.name), file, reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_FALSE(file.isOpen()) << c.name;

        TStringList lines;
        // A refused load must leave the list's existing lines alone.
        lines.Add("kept");
        try {
            lines.LoadFromFile(dir.File(c.name), 1 << 20, 1 << 30);
            ADD_FAILURE() << c.name << " was read";
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.Message, "Cannot open file \"" + dir.File(c.name) + "\" (" + c.reason + ")");
        }
        EXPECT_EQ(lines.Text(), "kept\n");
    }
}
} // namespace
