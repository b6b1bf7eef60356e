/*
 * Builds the limitation and morphology controls that a query window places among its own, and
 * keeps their two lists in step with the query object. A handler reads the widgets, passes the
 * request to the query and changes the list only if the query accepts it. List rows double as
 * keys: a limit row is handed back as its full text, a morphology row by the number in front of "
 * - ". The deriving window sets query, options and ready before it is shown, as showing it runs
 * its FormShow.
 */
#include "analysis/ui/Querylimits.h"

#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

namespace
{
// Returns the widget it names, so creating, naming and storing fit in one expression. Qt's
// findChild can look widgets up by these names.
template <typename W> W *Named(W *w, const char *name)
{
    w->setObjectName(name);
    return w;
}
} // namespace

void OpenDocument(const AnsiString &FileName)
{
    QString url = QUrl::fromLocalFile(QString::fromStdString(FileName)).toString();
    if (!platform::OpenWithShell(url.toStdString()))
        ShowMessage("No program could be found to open " + FileName);
}

TQueryLimitsForm::TQueryLimitsForm(QWidget *parent) : QDialog(parent)
{
    // Created without a parent; the deriving window takes it over by putting it in its own layout
    // or tab.
    page = new QWidget;
    // As the layout belongs to page, each addWidget below also makes page the parent and owner of
    // that widget.
    auto *l = new QGridLayout(page);
    Label2 =
        Named(new QLabel("Enter as many limitations as you wish. If elements relevant to a query are \"AND\" "
                         "then they all need to be true for the item to pass, but if there is a single "
                         "\"OR\" limit which is true, it will overrule any number of \"AND\"s."),
              "Label2");
    Label2->setWordWrap(true);
    Label3 =
        Named(new QLabel("The options menu can be used to determine how cable and fork limitations affect "
                         "acceptance of branches and segments."),
              "Label3");
    Label3->setWordWrap(true);
    cboAndOr = Named(new QComboBox, "cboAndOr");
    // An editable box accepts free text as well as the listed items, so the handlers check what
    // they read from it.
    cboAndOr->setEditable(true);
    cboAndOr->addItems({"And", "Or"});
    cboLimitOnProp = Named(new QComboBox, "cboLimitOnProp");
    cboLimitOnProp->setEditable(true);
    cboLimitOper = Named(new QComboBox, "cboLimitOper");
    cboLimitOper->setEditable(true);
    cboLimitOper->addItems({"<", "=", ">"});
    txtLimitVal = Named(new QLineEdit, "txtLimitVal");
    cmdAddLimit = Named(new QPushButton("Add Limitation"), "cmdAddLimit");
    lstLimits = Named(new QListWidget, "lstLimits");
    cmdRemoveLimit = Named(new QPushButton("Remove Limitation"), "cmdRemoveLimit");
    Label4 =
        Named(new QLabel("Please select the parts of the morphology you wish to include in the analysis:"),
              "Label4");
    Label4->setWordWrap(true);
    cboMorphTypes = Named(new QComboBox, "cboMorphTypes");
    cboMorphTypes->setEditable(true);
    cmdIncludeMorph = Named(new QPushButton("Include in Query"), "cmdIncludeMorph");
    cmdIncludeAllMorph = Named(new QPushButton("Include All"), "cmdIncludeAllMorph");
    lstIncludedMorphs = Named(new QListWidget, "lstIncludedMorphs");
    cmdRemoveMorph = Named(new QPushButton("Remove Morphological Type from Query"), "cmdRemoveMorph");

    l->addWidget(Label2, 0, 0, 1, 4);
    l->addWidget(Label3, 1, 0, 1, 4);
    l->addWidget(cboAndOr, 2, 0);
    l->addWidget(cboLimitOnProp, 2, 1);
    l->addWidget(cboLimitOper, 2, 2);
    l->addWidget(txtLimitVal, 2, 3);
    l->addWidget(cmdAddLimit, 3, 0, 1, 4);
    l->addWidget(lstLimits, 4, 0, 1, 4);
    l->addWidget(cmdRemoveLimit, 5, 0, 1, 4);
    l->addWidget(Label4, 6, 0, 1, 4);
    l->addWidget(cboMorphTypes, 7, 0, 1, 2);
    l->addWidget(cmdIncludeMorph, 7, 2);
    l->addWidget(cmdIncludeAllMorph, 7, 3);
    l->addWidget(lstIncludedMorphs, 8, 0, 1, 4);
    l->addWidget(cmdRemoveMorph, 9, 0, 1, 4);

    connect(cmdAddLimit, &QPushButton::clicked, this, [this] { cmdAddLimitClick(); });
    connect(cmdRemoveLimit, &QPushButton::clicked, this, [this] { cmdRemoveLimitClick(); });
    connect(cmdIncludeMorph, &QPushButton::clicked, this, [this] { cmdIncludeMorphClick(); });
    connect(cmdIncludeAllMorph, &QPushButton::clicked, this, [this] { cmdIncludeAllMorphClick(); });
    connect(cmdRemoveMorph, &QPushButton::clicked, this, [this] { cmdRemoveMorphClick(); });
}

QWidget *TQueryLimitsForm::LimitsPage()
{
    return page;
}

void TQueryLimitsForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Running FormShow for those could reset the form in the middle of a set-up.
    if (!event->spontaneous())
        FormShow();
}

bool TQueryLimitsForm::CheckReady()
{
    // All three must be set, since the code that follows a true answer uses options without a
    // further check.
    if (ready && query && options)
        return true;
    ShowMessage("Internal Error: Options not passed to Query window");
    ShowMessage("Its not really worth trying to setup a query");
    ShowMessage("But I don't know how to stop the window opening");
    return false;
}

QString TQueryLimitsForm::TypeText(const morphType &Type)
{
    // Gives text such as "3 - axon". The handlers read the number back from in front of the first
    // " - ", so a name may contain that separator but the format here must not change alone.
    return QString::fromStdString(IntToStr(Type.number) + " - " + Type.name);
}

void TQueryLimitsForm::FillChoices(QComboBox *Properties)
{
    // Needs options to be set, so callers go through CheckReady first. Both boxes are emptied
    // before filling, which keeps repeated showings from doubling the entries.
    cboMorphTypes->clear();
    for (const morphType &t : options->Types)
        cboMorphTypes->addItem(TypeText(t));
    // Adding the first item to an empty box makes it current; clearing the index and the text
    // leaves the user to choose.
    cboMorphTypes->setCurrentIndex(-1);
    cboMorphTypes->setEditText(QString());
    Properties->clear();
    for (const auto &entry : options->PropertyTable)
        Properties->addItem(QString::fromStdString(entry.first));
    Properties->setCurrentIndex(-1);
    Properties->setEditText(QString());
}

void TQueryLimitsForm::cmdAddLimitClick()
{
    if (!query)
        return;
    AnsiString andOr = cboAndOr->currentText().toStdString();
    bool And = false, Or = false;
    // The comparison is exact, so a typed "and" is refused just like an empty box.
    if (andOr == "And")
        And = true;
    else if (andOr == "Or")
        Or = true;
    else {
        ShowMessage("Please select whether this is an And or Or statement");
        return;
    }
    QListWidgetItem *selected = lstLimits->currentItem();
    // The current item can be unselected, so both are checked. With row 1 selected the new limit
    // goes in at 1 and the old row moves to 2; with no selection the position is -1 and the row is
    // appended.
    int position = selected && selected->isSelected() ? lstLimits->row(selected) : -1;
    float value = 0;
    try {
        // Text that is no number throws here, before the query has been touched. The value is
        // narrowed to float, which keeps about seven significant digits.
        value = static_cast<float>(StrToFloat(txtLimitVal->text().toStdString()));
    } catch (const platform::Exception &e) {
        ShowMessage(e.Message);
        return;
    }
    if (!query->AddLimitation(position, And, Or, cboLimitOnProp->currentText().toStdString(),
                              cboLimitOper->currentText().toStdString(), value))
        return;
    // The row shows the query's own wording, not the text typed, because RemoveLimitation is later
    // given exactly this text to find the limit.
    std::vector<AnsiString> texts = query->GetLimitationTexts();
    if (texts.empty())
        return;
    if (position < 0 || position >= static_cast<int>(texts.size()))
        lstLimits->addItem(QString::fromStdString(texts.back()));
    else
        lstLimits->insertItem(position, QString::fromStdString(texts[static_cast<std::size_t>(position)]));
}

void TQueryLimitsForm::cmdRemoveLimitClick()
{
    QListWidgetItem *selected = lstLimits->currentItem();
    if (!selected || !selected->isSelected()) {
        ShowMessage("No Limit is Selected");
        return;
    }
    // The query goes first, so the row stays if the query does not know the text. takeItem hands
    // ownership to the caller, hence the delete.
    if (query && query->RemoveLimitation(selected->text().toStdString()))
        delete lstLimits->takeItem(lstLimits->row(selected));
    else
        ShowMessage("Internal Error: Query memory store out of sync");
}

void TQueryLimitsForm::cmdIncludeMorphClick()
{
    if (!query)
        return;
    AnsiString text = cboMorphTypes->currentText().toStdString();
    if (text.empty()) {
        ShowMessage("Please select a section of the morphology to include");
        return;
    }
    // The box is editable, so the text may lack the separator. "3 - axon" gives dash 1, and the
    // part before it, "3", becomes the type number.
    std::size_t dash = text.find(" - ");
    if (dash == AnsiString::npos) {
        ShowMessage(
            "An invalid type has been entered. If you wish to create a new type use the options menu");
        return;
    }
    try {
        // StrToInt throws if the part before the separator is no number; the catch shows the
        // message and the list stays unchanged.
        if (query->IncludeType(StrToInt(text.substr(0, dash))))
            lstIncludedMorphs->addItem(QString::fromStdString(text));
        else
            ShowMessage("Internal Error: Query memory list out of sync");
    } catch (const platform::Exception &e) {
        ShowMessage(e.Message);
    }
}

void TQueryLimitsForm::cmdIncludeAllMorphClick()
{
    if (!query)
        return;
    for (int i = 0; i < cboMorphTypes->count(); ++i) {
        AnsiString text = cboMorphTypes->itemText(i).toStdString();
        // The try sits inside the loop, so an entry that fails is reported and the ones after it
        // are still included.
        try {
            if (query->IncludeType(StrToInt(text.substr(0, text.find(" - ")))))
                lstIncludedMorphs->addItem(QString::fromStdString(text));
            else
                ShowMessage("Internal Error: Query memory list out of sync");
        } catch (const platform::Exception &e) {
            ShowMessage(e.Message);
        }
    }
}

void TQueryLimitsForm::cmdRemoveMorphClick()
{
    QListWidgetItem *selected = lstIncludedMorphs->currentItem();
    if (!selected || !selected->isSelected()) {
        ShowMessage("Please select a section of the morphology to remove");
        return;
    }
    AnsiString text = selected->text().toStdString();
    try {
        // Only the number identifies the type to the query; the row goes once the query confirms
        // the removal. A missing query ends in the same message as a refusal.
        if (query && query->RemoveType(StrToInt(text.substr(0, text.find(" - ")))))
            delete lstIncludedMorphs->takeItem(lstIncludedMorphs->row(selected));
        else
            ShowMessage("Internal Error: Query memory list out of sync");
    } catch (const platform::Exception &e) {
        ShowMessage(e.Message);
    }
}
