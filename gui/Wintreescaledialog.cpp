/*
 * Collects four pairs of factor and offset (x, y, z, radius) and applies them to a tree. OK
 * validates the texts and closes the dialog but scales nothing; the scaling happens when ApplyTo
 * is called with the tree. The edits are the sole store of the values, so both steps parse the
 * same texts, and ApplyTo validates them again. Validation also writes: a text that fails is
 * replaced by its default.
 */
#include "gui/Wintreescaledialog.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

TTreeScaleDialog *TreeScaleDialog = nullptr;

namespace
{
// The parent owns the edit and deletes it.
QLineEdit *MakeEdit(QWidget *parent, const char *name, const char *text, const char *hint)
{
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setToolTip(hint);
    return e;
}
} // namespace

// CustomizeWindowHint switches off the default title bar buttons, so what remains is a plain title
// bar.
TTreeScaleDialog::TTreeScaleDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("TreeScaleDialog");
    setWindowTitle("Tree Scaling Conversion");
    EXMult =
        MakeEdit(this, "EXMult", "1.0",
                 "This value defines the scale factor that all X Coordinates will be multiplied by.  This "
                 "should usually be the same as the Y Scaling factor.");
    EXOffset =
        MakeEdit(this, "EXOffset", "0.0",
                 "This value defines the offset to be added to the X coordinate after scaling.  In most "
                 "cases this may be left as zero.");
    EYMult =
        MakeEdit(this, "EYMult", "1.0",
                 "This value defines the scale factor that all Y Coordinates will be multiplied by.  This "
                 "should usually be the same as the X Scaling factor.");
    EYOffset =
        MakeEdit(this, "EYOffset", "0.0",
                 "This value defines the offset to be added to the Y coordinate after scaling.  In most "
                 "cases this can be left as zero.");
    EZMult = MakeEdit(this, "EZMult", "1.0",
                      "This value defines the scale factor that all Z Coordinates will be multiplied by. ");
    EZOffset =
        MakeEdit(this, "EZOffset", "0.0",
                 "This value defines the offset to be added to the Z coordinate after scaling.  In most "
                 "cases this can be left as zero.");
    ERMult = MakeEdit(this, "ERMult", "1.0",
                      "This value defines the scale factor that all radii will be multiplied by. ");
    EROffset = MakeEdit(this, "EROffset", "0.0",
                        "This value defines the offset to be added to the radius after scaling. ");

    // The grid has no parent yet; addLayout below hands it to the dialog's main layout, which then
    // owns it.
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel("Scale Factor", this), 0, 1);
    grid->addWidget(new QLabel("Offset", this), 0, 2);
    const char *rows[] = {"X Scaling", "Y Scaling", "Z Scaling", "R Scaling"};
    // The order x, y, z, radius matches the row labels and the index that ApplyTo passes to
    // ScaleKeepsFinite.
    QLineEdit *mults[] = {EXMult, EYMult, EZMult, ERMult};
    QLineEdit *offsets[] = {EXOffset, EYOffset, EZOffset, EROffset};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(rows[i], this), i + 1, 0);
        grid->addWidget(mults[i], i + 1, 1);
        grid->addWidget(offsets[i], i + 1, 2);
    }
    Button1 = new QPushButton("Reset All", this);
    Button1->setObjectName("Button1");
    Button1->setToolTip("This button resets the effective transform to unity.");
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    // Escape rejects a QDialog by itself, as the Cancel key of the form did.
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

// Factor 1 and offset 0 leave a value unchanged (7 x 1 + 0 = 7). This resets the edits; a tree
// already scaled stays scaled.
void TTreeScaleDialog::Button1Click()
{
    for (QLineEdit *e : {EXMult, EYMult, EZMult, ERMult})
        e->setText("1.0");
    for (QLineEdit *e : {EXOffset, EYOffset, EZOffset, EROffset})
        e->setText("0.0");
}

// Answers whether the text is a number that is still finite as a float; otherwise the entry is
// lost and Default takes its place. "1e39", for example, is finite as a double but not as a float,
// so it is refused like "abc".
bool TTreeScaleDialog::CheckField(QLineEdit *Edit, const AnsiString &Default)
{
    try {
        // "nan", "inf" and numbers beyond a single's range parse, but no tree can hold them.
        if (std::isfinite(static_cast<float>(StrToFloat(Edit->text().toStdString()))))
            return true;
        Edit->setText(QString::fromStdString(Default));
        return false;
    } catch (const EConvertError &) {
        Edit->setText(QString::fromStdString(Default));
        return false;
    }
}

// Stops at the first bad field, so one call resets at most one edit. With bad texts in both EXMult
// and EYMult, the first call resets EXMult, the second EYMult, and the third answers true.
bool TTreeScaleDialog::ValidateAll()
{
    for (QLineEdit *e : {EXMult, EYMult, EZMult, ERMult})
        if (!CheckField(e, "1.0"))
            return false;
    for (QLineEdit *e : {EXOffset, EYOffset, EZOffset, EROffset})
        if (!CheckField(e, "0.0"))
            return false;
    return true;
}

void TTreeScaleDialog::BitBtn1Click()
{
    if (!ValidateAll()) {
        MessageDlg(
            "PEBKAC Error: not all the values given are valid floating point numbers.\n\nPlease try to mash "
            "the keyboard with your face less next time.",
            TMsgDlgType::mtError, mbOK);
        // setResult stores the code without closing the dialog; accept below does both.
        setResult(QDialog::Rejected);
        return; // the dialog stays open
    }
    accept();
}

// A null tree or a bad field answers false without a message; a result that would overflow answers
// false with one.
bool TTreeScaleDialog::ApplyTo(TreeHandler *Tree)
{
    if (!Tree || !ValidateAll())
        return false;
    // ValidateAll has just parsed these same texts, so the conversion is not expected to throw
    // here.
    auto value = [](QLineEdit *e) { return static_cast<float>(StrToFloat(e->text().toStdString())); };
    QLineEdit *mults[] = {EXMult, EYMult, EZMult, ERMult};
    QLineEdit *offsets[] = {EXOffset, EYOffset, EZOffset, EROffset};
    // All or nothing: a tree scaled in x but not in y would be worse than either.
    for (int i = 0; i < 4; ++i)
        if (!Tree->ScaleKeepsFinite(i, value(mults[i]), value(offsets[i]))) {
            MessageDlg("The tree was not scaled: with these factors and offsets some of its values "
                       "would go beyond the largest number a reconstruction can hold (about 3.4E38).",
                       TMsgDlgType::mtError, mbOK);
            return false;
        }
    // All four checks have passed before the first value changes. With factor 2 and offset 3, an x
    // of 10 becomes 23.
    Tree->ScaleX(value(EXMult), value(EXOffset));
    Tree->ScaleY(value(EYMult), value(EYOffset));
    Tree->ScaleZ(value(EZMult), value(EZOffset));
    Tree->ScaleRadius(value(ERMult), value(EROffset));
    return true;
}
