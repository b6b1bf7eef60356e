/*
 * Shows text lines in a list view backed by a string list model, and copies them to the clipboard.
 * The context menu and the copy key both end in CopySelection, which takes its text from
 * SelectedText.
 */
#include "analysis/ui/Samplememo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QStringListModel>

#include <algorithm>

TSampleMemo::TSampleMemo(QWidget *parent) : QListView(parent), model(new QStringListModel(this))
{
    setModel(model);
    // One row's measured height serves for all, which keeps long lists quick.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *copy = new QAction("Copy", this);
    connect(copy, &QAction::triggered, this, [this] { CopySelection(); });
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TSampleMemo::SetLines(QStringList Lines)
{
    // Replacing the list resets the model, which also drops the selection.
    model->setStringList(std::move(Lines));
}

QString TSampleMemo::Text() const
{
    return model->stringList().join('\n');
}

QString TSampleMemo::SelectedText() const
{
    QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return Text();
    // Selected rows need not arrive in list order: 5 then 2 is copied as 2, 5.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &i : rows)
        lines << model->stringList().at(i.row());
    return lines.join('\n');
}

void TSampleMemo::CopySelection() const
{
    QApplication::clipboard()->setText(SelectedText());
}

void TSampleMemo::keyPressEvent(QKeyEvent *event)
{
    // The base class would copy only the current item.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    QListView::keyPressEvent(event);
}
