#pragma once
// A read-only list of text lines for sample vectors of any length: only the lines in view are
// laid out, so a hundred thousand values show at once. Ctrl+A selects every line, Ctrl+C (and
// the context menu) copies the selected lines, one per line, for pasting elsewhere.
#include <QListView>
#include <QStringList>

class QStringListModel;

class TSampleMemo : public QListView
{
public:
    explicit TSampleMemo(QWidget *parent = nullptr);

    void SetLines(QStringList Lines);
    // Every line joined by line feeds.
    QString Text() const;
    // The selected lines joined by line feeds (every line when none is selected).
    QString SelectedText() const;
    void CopySelection() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QStringListModel *model;
};
