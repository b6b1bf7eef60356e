// The safe-save routine: what a failed or hostile save must never do to the user's files.
#include "platform/SafeSave.h"
#include "platform/RegularFile.h"
#include "tests/support/TestSupport.h"

#include <QFileDevice>
#include <QIODevice>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteProcFile(const char *path, const std::string &text)
{
    FILE *f = std::fopen(path, "w");
    if (f) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// A mount namespace of this process's own (as root, or through a user namespace), so that a
// test can mount a tmpfs that nobody else sees.
bool OwnMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        WriteProcFile("/proc/self/setgroups", "deny");
        WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tiny tmpfs at Path, in a mount namespace of its own.
bool MountTinyDisk(const std::string &path)
{
    return OwnMountNamespace() && ::mount("arbolyx-test", path.c_str(), "tmpfs", 0, "size=64k") == 0;
}

constexpr int Unavailable = 77;

// Runs Body in a child process (after Prepare, which answers false when the child cannot be set
// up as asked) and answers what Body answered: empty when every check held. No answer when the
// child could not be prepared.
std::optional<std::string> InChild(const std::function<bool()> &Prepare,
                                   const std::function<std::string()> &Body)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "no pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (!Prepare())
            ::_exit(Unavailable);
        std::string verdict = Body();
        if (::write(pipeEnds[1], verdict.data(), verdict.size()) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string verdict;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buf, sizeof buf)) > 0;)
        verdict.append(buf, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == Unavailable)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child process failed (status " + std::to_string(status) + ")";
    return verdict;
}

// The checks every failed save must pass: false, a reason naming Expected, the old file as it
// was and nothing else left in the folder.
std::string FailedSaveKeepsOldFile(const std::string &dir, const std::string &expected)
{
    const std::string file = dir + "/tree.swc";
    const auto before = Entries(dir);
    AnsiString reason;
    if (WriteFileAtomically(file, std::string(256 * 1024, 'x'), &reason))
        return "the save succeeded";
    std::string verdict;
    if (reason.find(expected) == std::string::npos)
        verdict += "reason \"" + reason + "\" does not say \"" + expected + "\"; ";
    if (ReadFile(file) != "old tree")
        verdict += "the old file changed; ";
    if (Entries(dir) != before)
        verdict += "the folder holds something new; ";
    return verdict;
}

TEST(SafeSave, ReplacesTheContentsAndKeepsTheMode)
{
    TempDir dir;
    const std::string file = dir.File("private.swc");
    WriteFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    AnsiString reason;
    ASSERT_TRUE(WriteFileAtomically(file, std::string("new"), &reason)) << reason;
    EXPECT_EQ(ReadFile(file), "new");
    struct stat st {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"private.swc"});
}

// A name is the bytes it was given: those that are not UTF-8 (Latin-1 from an older system, a
// control byte) are written as they are, never as a replacement character, and read back so.
TEST(SafeSave, WritesTheNameByteForByte)
{
    const std::string names[] = {
        "a\001b\377c.xml",       // a control byte and a byte that is no UTF-8
        "Zellk\xf6rper.swc",     // Latin-1
        "\xe9\xe8\xe0.aproj",    // Latin-1 only
        "Zellk\xc3\xb6rper.swc", // valid UTF-8, not ASCII
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        TempDir dir;
        const std::string file = dir.File(name);
        AnsiString reason;
        ASSERT_TRUE(WriteFileAtomically(file, std::string("first"), &reason)) << reason;
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{name});
        // Replacing it keeps the one name.
        ASSERT_TRUE(WriteFileAtomically(file, std::string("second"), &reason)) << reason;
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{name});
        std::string contents;
        EXPECT_TRUE(ReadRegularFile(file, 1024, contents, reason)) << reason;
        EXPECT_EQ(contents, "second");
    }
}

// A name the system would cut short is refused, and nothing is written.
TEST(SafeSave, RefusesANameWithAZeroByte)
{
    TempDir dir;
    AnsiString reason;
    EXPECT_FALSE(WriteFileAtomically(dir.File(std::string("tree\0.swc", 9)), std::string("x"), &reason));
    EXPECT_EQ(reason, "the file's name holds a zero byte, which no file's name can");
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(SafeSave, SavesThroughALinkToItsTarget)
{
    TempDir dir;
    fs::create_directory(dir.File("data"));
    const std::string target = dir.File("data/real.swc"), link = dir.File("link.swc");
    WriteFile(target, "old");
    fs::create_symlink("data/real.swc", link);
    ASSERT_TRUE(WriteFileAtomically(link, std::string("new")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "data/real.swc");
    EXPECT_EQ(ReadFile(target), "new");
}

TEST(SafeSave, NeverWritesThroughAPlantedLink)
{
    TempDir dir;
    const std::string file = dir.File("tree.swc"), victim = dir.File("victim");
    WriteFile(file, "old");
    WriteFile(victim, "precious");
    // The names a predictable temporary would take.
    for (const std::string &planted : {file + ".tmp" + std::to_string(::getpid()), file + ".tmp", file + "~"})
        fs::create_symlink(victim, planted);
    struct stat victimStat {
    }, oldStat{};
    ASSERT_EQ(::stat(victim.c_str(), &victimStat), 0);
    ASSERT_EQ(::stat(file.c_str(), &oldStat), 0);
    // Whatever its name, the file written to is a new one of the target's folder.
    bool fresh = false;
    std::string where;
    ASSERT_TRUE(WriteFileAtomically(file, [&](QIODevice &out, AnsiString &) {
        auto &device = dynamic_cast<QFileDevice &>(out);
        struct stat st {
        };
        if (::fstat(device.handle(), &st) != 0)
            return false;
        fresh = S_ISREG(st.st_mode) && st.st_size == 0 && st.st_ino != victimStat.st_ino &&
                st.st_ino != oldStat.st_ino && st.st_nlink <= 1;
        where = fs::read_symlink("/proc/self/fd/" + std::to_string(device.handle())).parent_path();
        return out.write("new", 3) == 3;
    }));
    EXPECT_TRUE(fresh);
    EXPECT_EQ(where, dir.Path());
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(file));
}

TEST(SafeSave, AFailedWriterKeepsTheOldFile)
{
    TempDir dir;
    const std::string file = dir.File("tree.swc");
    WriteFile(file, "old tree");
    AnsiString reason;
    EXPECT_FALSE(WriteFileAtomically(
        file,
        [](QIODevice &out, AnsiString &why) {
            out.write("half", 4);
            why = "the value NAN cannot be written";
            return false;
        },
        &reason));
    EXPECT_EQ(reason, "the value NAN cannot be written");
    EXPECT_EQ(ReadFile(file), "old tree");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"tree.swc"});

    EXPECT_FALSE(WriteFileAtomically(dir.File("no/such/folder/tree.swc"), std::string("x"), &reason));
    EXPECT_FALSE(reason.empty());
}

TEST(SafeSave, AFullDiskKeepsTheOldFileAndSaysWhy)
{
    TempDir dir;
    const std::string mountPoint = dir.File("disk");
    fs::create_directory(mountPoint);
    auto verdict = InChild([&] { return MountTinyDisk(mountPoint); },
                           [&]() -> std::string {
                               WriteFile(mountPoint + "/tree.swc", "old tree");
                               // Fill what is left of the disk.
                               FILE *filler = std::fopen((mountPoint + "/filler").c_str(), "wb");
                               if (!filler)
                                   return "no filler file";
                               std::string block(4096, 'f');
                               while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                                      std::fflush(filler) == 0) {
                               }
                               std::fclose(filler);
                               return FailedSaveKeepsOldFile(mountPoint, "No space left on device");
                           });
    if (!verdict) {
        // No mount namespace on this machine: a file size limit makes the kernel refuse the
        // writes instead, which the routine meets the same way.
        std::cout
            << "[   NOTE   ] no tmpfs could be mounted; the full disk is simulated by a file size limit\n";
        WriteFile(mountPoint + "/tree.swc", "old tree");
        verdict = InChild([] { return testsupport::LimitFileSize(4096); },
                          [&] { return FailedSaveKeepsOldFile(mountPoint, "File too large"); });
    }
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(*verdict, "");
}

TEST(SafeSave, AReadOnlyFolderKeepsTheOldFileAndSaysWhy)
{
    TempDir dir;
    const std::string mountPoint = dir.File("disk");
    fs::create_directory(mountPoint);
    auto verdict = InChild(
        [&] {
            if (!MountTinyDisk(mountPoint))
                return false;
            WriteFile(mountPoint + "/tree.swc", "old tree");
            return ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        },
        [&] { return FailedSaveKeepsOldFile(mountPoint, "Read-only file system"); });
    if (!verdict) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "no mount namespace, and a folder's permissions do not stop root";
        WriteFile(mountPoint + "/tree.swc", "old tree");
        ASSERT_EQ(::chmod(mountPoint.c_str(), 0555), 0);
        verdict = FailedSaveKeepsOldFile(mountPoint, "Permission denied");
        ::chmod(mountPoint.c_str(), 0755);
    }
    EXPECT_EQ(*verdict, "");
}
} // namespace
