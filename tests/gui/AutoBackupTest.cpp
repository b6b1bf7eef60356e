// The auto-backup of the keyboard hook: every 600 seconds of the program's clock, not during a
// drag nor while work is under way, both files alike, nothing for an empty tree, and an
// unwritable folder said once.
#include "GuiFixture.h"

#include <QEvent>
#include <QTimer>

namespace
{
class AutoBackup : public GuiFixture
{
protected:
    // Any event passes the hook.
    void Nudge()
    {
        QEvent e(QEvent::User);
        QCoreApplication::sendEvent(window.get(), &e);
    }
    std::string Backup(int i) { return dir.File("__AutoBackup" + std::to_string(i) + ".swc"); }
};

TEST_F(AutoBackup, BothFilesHoldTheTreeAfterTenMinutes)
{
    TMainGUI &w = Make();
    TreeOverlay *root = w.Tree()->AddNode(1, 2, 3, 4, nullptr);
    w.Tree()->AddNode(5, 6, 7, 1.5f, root);
    const long long start = w.LastBackupTime;

    now += 600'000; // exactly 600 seconds: not yet
    Nudge();
    EXPECT_FALSE(FileExists(Backup(1)));
    EXPECT_EQ(w.LastBackupTime, start);

    now += 1'000;
    Nudge();
    ASSERT_TRUE(FileExists(Backup(1)));
    ASSERT_TRUE(FileExists(Backup(2)));
    std::string first = testsupport::ReadFile(Backup(1));
    EXPECT_EQ(first, testsupport::ReadFile(Backup(2)));
    EXPECT_NE(first.find("1 3 1 2 3 4 -1"), std::string::npos) << first;
    EXPECT_NE(first.find("2 3 5 6 7 1.5 1"), std::string::npos) << first;
    EXPECT_EQ(first.find("Saved to"), std::string::npos);
    EXPECT_EQ(w.LastBackupTime, start + 601);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(AutoBackup, NothingForAnEmptyTreeButTheClockMovesOn)
{
    TMainGUI &w = Make();
    now += 700'000;
    Nudge();
    EXPECT_FALSE(FileExists(Backup(1)));
    EXPECT_EQ(w.LastBackupTime, static_cast<long long>(now / 1000));
    // A tree made just afterwards waits for the next ten minutes.
    w.Tree()->AddNode(1, 1, 1, 1, nullptr);
    now += 10'000;
    Nudge();
    EXPECT_FALSE(FileExists(Backup(1)));
}

TEST_F(AutoBackup, WaitsForADragToEnd)
{
    TMainGUI &w = Make();
    w.Tree()->AddNode(1, 1, 1, 1, nullptr);
    const long long start = w.LastBackupTime;
    for (DragRecord *drag : {&w.LeftDrag, &w.MiddleDrag, &w.RightDrag}) {
        drag->Active = true;
        now += 1'000'000;
        Nudge();
        EXPECT_FALSE(FileExists(Backup(1)));
        EXPECT_EQ(w.LastBackupTime, start);
        drag->Reset();
    }
    Nudge();
    EXPECT_TRUE(FileExists(Backup(2)));
}

// A command that works processes events: a backup falling due meanwhile is written from the event
// loop once the last work has ended, not in the middle of it nor of its clean-up.
TEST_F(AutoBackup, WaitsForWorkUnderWayToEnd)
{
    TMainGUI &w = Make();
    w.Tree()->AddNode(1, 1, 1, 1, nullptr);
    const long long start = w.LastBackupTime;
    {
        const WorkUnderWay outer;
        {
            const WorkUnderWay inner;
            now += 601'000;
            Nudge();
            w.CheckAutoBackup();
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(FileExists(Backup(1)));
        EXPECT_EQ(w.LastBackupTime, start);
    }
    EXPECT_FALSE(FileExists(Backup(1)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(FileExists(Backup(1)));
    EXPECT_TRUE(FileExists(Backup(2)));
    EXPECT_EQ(w.LastBackupTime, start + 601);
}

TEST_F(AutoBackup, TheIdleTimerKeepsChecking)
{
    TMainGUI &w = Make();
    w.Tree()->AddNode(1, 1, 1, 1, nullptr);
    now += 601'000;
    ASSERT_TRUE(w.BackupTimer->isActive());
    w.CheckAutoBackup();
    EXPECT_TRUE(FileExists(Backup(1)));
}

TEST_F(AutoBackup, UnwritableFolderIsSaidOnce)
{
    testsupport::WriteFile(dir.File("plain"), "x");
    platform::SetProgramDir(dir.File("plain") + "/sub");
    TMainGUI &w = Make();
    w.Tree()->AddNode(1, 1, 1, 1, nullptr);
    for (int i = 0; i < 3; ++i) {
        now += 601'000;
        Nudge();
    }
    int reports = 0;
    for (const std::string &t : messages.Texts)
        reports += t.find("cannot be written to") != std::string::npos;
    EXPECT_EQ(reports, 1);
}
} // namespace
