/*
 * Builds the statistics dialog: one group box with three captions stacked in it, which hold fixed
 * text and no figures.
 */
#include "gui/Winstats.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

TStatsGUI *StatsGUI = nullptr;

TStatsGUI::TStatsGUI(QWidget *parent) : QDialog(parent)
{
    setObjectName("StatsGUI");
    setWindowTitle("Reconstruction Stats");
    GroupBox1 = new QGroupBox("GroupBox1", this);
    GroupBox1->setObjectName("GroupBox1");
    auto *inner = new QVBoxLayout(GroupBox1);
    int i = 1;
    // The loop goes through the addresses of the members, so it fills Label1 to Label3 themselves.
    for (QLabel **label : {&Label1, &Label2, &Label3}) {
        *label = new QLabel(GroupBox1);
        (*label)->setObjectName(QString("Label%1").arg(i++));
        inner->addWidget(*label);
    }
    Label1->setText("Segments:");
    Label2->setText("Terminal tips: ");
    Label3->setText("Total Path Length: ");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
}
