#pragma once
// Factor and offset for x, y, z and radius, applied to the whole tree by Tree Processing >
// Scale Tree.
#include "platform/Strings.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class TreeHandler;

class TTreeScaleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TTreeScaleDialog(QWidget *parent = nullptr);

    void Button1Click();
    void BitBtn1Click();
    bool ValidateAll();
    bool CheckField(QLineEdit *Edit, const AnsiString &Default);
    // Every node's x, y, z and radius becomes value x factor + offset, from the eight edits.
    // Refuses with a message, leaving the tree as it was, when a result would not be finite;
    // answers whether the tree was scaled.
    bool ApplyTo(TreeHandler *Tree);

    QLineEdit *EXMult, *EYMult, *EZMult, *ERMult;
    QLineEdit *EXOffset, *EYOffset, *EZOffset, *EROffset;
    QPushButton *Button1, *BitBtn1, *BitBtn2;
};

extern TTreeScaleDialog *TreeScaleDialog;
