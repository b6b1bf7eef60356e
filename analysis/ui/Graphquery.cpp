/*
 * Edits one channel's query in place, with a copy kept for undoing. SetQuery must come before
 * showing; FormShow then copies the query and fills the lists from it. Returning needs at least
 * one included type, while Cancel writes the copy back.
 */
#include "analysis/ui/Graphquery.h"

#include "platform/Messages.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfrmGraphQuery *frmGraphQuery = nullptr;

TfrmGraphQuery::TfrmGraphQuery(QWidget *parent) : TQueryLimitsForm(parent)
{
    setObjectName("frmGraphQuery");
    setWindowTitle("Rivevire Vevavideze Vuvidora Voror Graph Query");
    auto *root = new QVBoxLayout(this);
    auto *group = new QGroupBox("Query Limitations");
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(LimitsPage());
    root->addWidget(group);
    auto *buttons = new QHBoxLayout;
    cmdReturnQuery = new QPushButton("Return Query");
    cmdReturnQuery->setObjectName("cmdReturnQuery");
    cmdCancel = new QPushButton("Cancel");
    cmdCancel->setObjectName("cmdCancel");
    buttons->addStretch();
    buttons->addWidget(cmdReturnQuery);
    buttons->addWidget(cmdCancel);
    root->addLayout(buttons);
    connect(cmdReturnQuery, &QPushButton::clicked, this, [this] { cmdReturnQueryClick(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancelClick(); });
}

void TfrmGraphQuery::SetQuery(Query *ChannelQuery, OptionData *Options)
{
    if (ChannelQuery)
        ChannelQuery->SetOptions(Options);
    // The pointer is kept, not a copy, so the caller's query must outlive the window's use of it.
    query = ChannelQuery;
    options = Options;
    ready = true;
}

void TfrmGraphQuery::FormShow()
{
    if (!CheckReady())
        return;
    // Taken after SetQuery has attached the options, so Cancel undoes the edits but not that
    // attachment.
    Snapshot = *query;
    lstLimits->clear();
    lstIncludedMorphs->clear();
    for (const morphType &t : query->GetTypes())
        lstIncludedMorphs->addItem(TypeText(t));
    for (const AnsiString &text : query->GetLimitationTexts())
        lstLimits->addItem(QString::fromStdString(text));
    FillChoices(cboLimitOnProp);
}

void TfrmGraphQuery::cmdReturnQueryClick()
{
    // With no type listed the window stays open, so an accepted query has at least one.
    if (lstIncludedMorphs->count() >= 1)
        accept();
    else
        ShowMessage("You must include at least one morphological type");
}

void TfrmGraphQuery::cmdCancelClick()
{
    // Before the first successful showing there is no copy, and the query is left as it is.
    if (query && Snapshot)
        *query = *Snapshot;
    reject();
}
