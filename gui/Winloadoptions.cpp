/*
 * Builds a dialog in which two radio buttons decide whether three colour boxes can be used: a
 * click on either runs Update, which reads UserDefined and enables or greys the boxes. OK and
 * Cancel close the dialog with a result, and the choices stay readable in its public widgets.
 */
#include "gui/Winloadoptions.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Does not own the dialog: start-up stores its address here and sets it back to null after
// destroying the windows.
TLoadOptionsGUI *LoadOptionsGUI = nullptr;

TLoadOptionsGUI::TLoadOptionsGUI(QWidget *parent) : QDialog(parent)
{
    setObjectName("LoadOptionsGUI");
    setWindowTitle("Load Options...");
    GroupBox1 = new QGroupBox("Greyscale Conversion", this);
    GroupBox1->setObjectName("GroupBox1");
    // Sharing GroupBox1 as parent makes the two radio buttons exclusive: ticking one unticks the
    // other.
    RadioButton2 = new QRadioButton("Optimise contrast", GroupBox1);
    RadioButton2->setObjectName("RadioButton2");
    UserDefined = new QRadioButton("User Defined", GroupBox1);
    UserDefined->setObjectName("UserDefined");
    UserDefined->setChecked(true);
    GroupBox2 = new QGroupBox("Average Luminosity from...", GroupBox1);
    GroupBox2->setObjectName("GroupBox2");
    auto box = [this](const char *name, const char *caption) {
        auto *c = new QCheckBox(caption, GroupBox2);
        c->setObjectName(name);
        c->setChecked(true);
        return c;
    };
    RComponent = box("RComponent", "Red Component");
    GComponent = box("GComponent", "Green Component");
    BComponent = box("BComponent", "Blue Component");
    auto *inner = new QVBoxLayout(GroupBox2);
    inner->addWidget(RComponent);
    inner->addWidget(GComponent);
    inner->addWidget(BComponent);
    auto *outer = new QVBoxLayout(GroupBox1);
    outer->addWidget(RadioButton2);
    outer->addWidget(UserDefined);
    outer->addWidget(GroupBox2);
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    // setChecked does not emit clicked, so code that changes the choice must call Update itself.
    connect(UserDefined, &QRadioButton::clicked, this, [this] { UserDefinedClick(); });
    connect(RadioButton2, &QRadioButton::clicked, this, [this] { RadioButton2Click(); });
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    Update();
}

void TLoadOptionsGUI::Update()
{
    bool on = UserDefined->isChecked();
    // Only the enabled state changes, so the ticks survive a switch to RadioButton2 and back.
    for (QCheckBox *c : {RComponent, GComponent, BComponent})
        c->setEnabled(on);
}
