#pragma once
// The list of the loaded stacks (no command of the program shows it).
#include <QDialog>
#include <vector>

class MultiStack;
class QLabel;
class QListWidget;

class TfrmStackWindow : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmStackWindow(QWidget *parent = nullptr);

    // One entry per stack: "Stack i: n images".
    void RefreshList(MultiStack *Stacks);
    void CheckBoxesClickCheck() {}

    QListWidget *CheckBoxes;
    QLabel *LAllocatedMem;

    void ShowSliceCounts(const std::vector<int> &counts);
};

extern TfrmStackWindow *frmStackWindow;
