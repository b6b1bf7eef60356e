/*
 * Lists the stacks with their slice counts: RefreshList gathers one count per stack, and
 * ShowSliceCounts rebuilds every row from them, so ticks are lost at each refresh.
 */
#include "gui/Winmultistack.h"
#include "core/images/Multistacklib.h"
#include "platform/Strings.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

TfrmStackWindow *frmStackWindow = nullptr;

TfrmStackWindow::TfrmStackWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName("frmStackWindow");
    setWindowTitle("Multistack Window");
    CheckBoxes = new QListWidget(this);
    CheckBoxes->setObjectName("CheckBoxes");
    LAllocatedMem = new QLabel("Total allocated memory: 0M", this);
    LAllocatedMem->setObjectName("LAllocatedMem");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(CheckBoxes, 1);
    layout->addWidget(LAllocatedMem);
    // itemChanged also fires when code sets a check state, so CheckBoxesClickCheck runs while
    // ShowSliceCounts fills the list, not just on a user's tick.
    connect(CheckBoxes, &QListWidget::itemChanged, this, [this] { CheckBoxesClickCheck(); });
}

void TfrmStackWindow::ShowSliceCounts(const std::vector<int> &counts)
{
    CheckBoxes->setUpdatesEnabled(false);
    CheckBoxes->clear();
    for (size_t i = 0; i < counts.size(); ++i) {
        auto *item = new QListWidgetItem(
            QString::fromStdString("Stack " + IntToStr(long(i) + 1) + ": " + IntToStr(counts[i]) + " images"),
            CheckBoxes);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Without a check state Qt draws no box for the row, even though its flags make it
        // checkable.
        item->setCheckState(Qt::Unchecked);
    }
    CheckBoxes->setUpdatesEnabled(true);
}

void TfrmStackWindow::RefreshList(MultiStack *Stacks)
{
    std::vector<int> counts;
    // A null Stacks leaves counts empty, which clears the list.
    if (Stacks)
        for (auto &stack : Stacks->Stacks)
            counts.push_back(stack->SliceCount());
    ShowSliceCounts(counts);
}
