#pragma once
// Helpers shared by the test programs.
#include "platform/Messages.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
// Records every message box and answers MessageDlg from a script (then mrYes, or the first
// offered of Yes/OK). Installs itself for its lifetime.
class RecordingMessages : public platform::MessageService
{
public:
    RecordingMessages();
    ~RecordingMessages() override;
    void ShowMessage(const std::string &text) override;
    int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons) override;

    std::vector<std::string> Texts;
    std::deque<int> Answers;
};

// A fresh empty folder under the build tree, removed when the object dies.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    std::string Path() const { return path; }
    std::string File(const std::string &name) const { return path + "/" + name; }

private:
    std::string path;
};

// The project's fixtures (tests/data; swc/ holds reconstructions written by other tools).
std::string TestDataDir();

// Gives the offscreen platform the screen of tests/data/screens/<Name>.json ("desk": 1280 x 1024,
// "laptop": 1024 x 768) in place of its own 800 x 800, so windows open as on such a screen. Call
// before the application object is made; on another platform it does nothing.
void UseOffscreenScreen(const std::string &Name);

// Switches the C library and Qt to de_DE.UTF-8; returns false when the locale is missing (the
// caller must then fail, never pass silently).
bool SwitchToGermanLocale();

// Lets files of this process grow to Bytes at the most. Writes beyond fail (as on a full disk)
// because the program's own start-up setting for that signal is made, as in the program. For a
// child process only (RunsInChild).
bool LimitFileSize(long Bytes);
// Runs Body in a forked child process, so that limits it sets stay there; answers whether Body
// answered true.
bool RunsInChild(const std::function<bool()> &Body);
// The same in a child with a watchdog, so that a call that never returns fails the test instead of
// stalling it. The watchdog counts the child's CPU time: Limit of it stops the child (a loop that
// never ends), however busy the machine; a child that blocks is stopped once Backstop has passed
// on the clock (by default WallBackstop(Limit), far beyond any normal run and well below ctest's
// limit on the program). A failure says how the child ended, with the CPU and wall-clock time it
// ran: answered false, stopped by its CPU watchdog, by a lower CPU limit of its own or by its
// wall-clock backstop (each with its seconds), or ended by another signal.
testing::AssertionResult RunsInChildWithin(std::chrono::seconds Limit, const std::function<bool()> &Body);
testing::AssertionResult RunsInChildWithin(std::chrono::seconds Limit, std::chrono::seconds Backstop,
                                           const std::function<bool()> &Body);
// RunsInChildWithin(Seconds of CPU), where Body's answer counts only when what the child held from
// the allocator grew by less than MaxGrowthBytes at the most meanwhile (HeldMemory.h: the
// sanitizers' own costs and how the allocator maps count nowhere).
testing::AssertionResult RunsQuicklyInLittleMemory(const std::function<bool()> &Body, unsigned Seconds = 10,
                                                   long MaxGrowthBytes = 64L << 20);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
} // namespace testsupport
