#pragma once
// A main window with every outside service injected: messages, file chooser, shell opener, clock
// and program folder.
#include "gui/Gui.h"
#include "gui/Winprogressdialog.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Startup.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class GuiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::SetProgramDir(dir.Path());
        testsupport::WriteFile(dir.File("SegmentsDefault.txt"), "Soma\nAxon\nBasal\nApical\n");
        platform::SetTickSource([this] { return now; });
        platform::SetUrlOpener([this](const std::string &target) {
            opened.push_back(target);
            return true;
        });
        platform::SetFileChooser([this](const platform::FileDialogRequest &r) {
            requests.push_back(r);
            if (chosen.empty())
                return std::string();
            std::string f = chosen.front();
            chosen.pop_front();
            return f;
        });
    }

    void TearDown() override
    {
        window.reset();
        platform::SetTickSource(nullptr);
        platform::SetUrlOpener(nullptr);
        platform::SetFileChooser(nullptr);
        platform::SetProgramDir("");
    }

    TMainGUI &Make()
    {
        platform::InitialisationStage = 0;
        window = std::make_unique<TMainGUI>();
        return *window;
    }

    // Shows the window and makes it the active one, so that the keyboard hook listens.
    TMainGUI &MakeActive()
    {
        Make();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::EventWaitMs));
        return *window;
    }

    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    std::uint64_t now = 5'000'000;
    std::vector<std::string> opened;
    std::vector<platform::FileDialogRequest> requests;
    std::deque<std::string> chosen;
    std::unique_ptr<TMainGUI> window;
};

// The same window with a real progress dialog, for commands that report progress (stack loads,
// tracing).
class GuiProgressFixture : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        progress = std::make_unique<TfrmProgressDialog>();
        frmProgressDialog = progress.get();
    }
    void TearDown() override
    {
        window.reset();
        frmProgressDialog = nullptr;
        progress.reset();
        GuiFixture::TearDown();
    }

    std::unique_ptr<TfrmProgressDialog> progress;
};

// What a plain copy of a tree holds: every node's values, type, state and parent's position, so
// that a command that should change nothing can be judged node by node.
struct PlainNode {
    float X, Y, Z, Radius;
    int Type, State, Parent;
    bool operator==(const PlainNode &) const = default;
};

inline std::vector<PlainNode> PlainCopy(TreeHandler &Tree)
{
    std::unordered_map<const TreeOverlay *, int> position;
    for (int i = 0; i < Tree.NodeCount(); ++i)
        position[Tree.Node(i)] = i;
    std::vector<PlainNode> nodes;
    for (int i = 0; i < Tree.NodeCount(); ++i) {
        TreeOverlay *n = Tree.Node(i);
        const int parent = n->Parent ? position.at(n->Parent) : -1;
        nodes.push_back({n->X(), n->Y(), n->Z(), n->Radius(), n->Type, n->State, parent});
    }
    return nodes;
}

// Calls OnShow as the widget it is installed on comes up (the progress window, say), so a test
// sees the window as the user first sees it.
struct ShowFilter : QObject {
    std::function<void()> OnShow;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Show)
            OnShow();
        return false;
    }
};
