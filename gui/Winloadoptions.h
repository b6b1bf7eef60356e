#pragma once
// Greyscale conversion choices; created at start-up and never shown.
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

class TLoadOptionsGUI : public QDialog
{
    Q_OBJECT
public:
    explicit TLoadOptionsGUI(QWidget *parent = nullptr);

    // The colour boxes are enabled only while "User Defined" is ticked.
    void Update();
    void UserDefinedClick() { Update(); }
    void RadioButton2Click() { Update(); }

    QGroupBox *GroupBox1;
    QRadioButton *RadioButton2;
    QRadioButton *UserDefined;
    QGroupBox *GroupBox2;
    QCheckBox *RComponent, *GComponent, *BComponent;
    QPushButton *OKButton, *CancelButton;
};

extern TLoadOptionsGUI *LoadOptionsGUI;
