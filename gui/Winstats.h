#pragma once
// Static reconstruction statistics labels; created at start-up and never shown.
#include <QDialog>

class QGroupBox;
class QLabel;

class TStatsGUI : public QDialog
{
    Q_OBJECT
public:
    explicit TStatsGUI(QWidget *parent = nullptr);

    QGroupBox *GroupBox1;
    QLabel *Label1, *Label2, *Label3;
};

extern TStatsGUI *StatsGUI;
