// SPDX-License-Identifier: MIT
// The list of journaled recordings, with Open, Export, Delete and the combined view.
#pragma once

#include <QDialog>
#include <QList>

#include <functional>

class QPushButton;
class QTableWidget;

namespace journal {
class Journal;
}

class RecordingsDialog : public QDialog
{
    Q_OBJECT
public:
    // The result of exec() when the user asked to open a recording.
    enum { OpenSession = 2 };

    RecordingsDialog(journal::Journal* journal, QWidget* parent);

    qint64 chosenSession() const { return m_chosen; }
    // Called by Export with the selected session.
    std::function<void(qint64)> onExport;
    // Called by Combined View with the selected sessions, oldest first; the dialog then closes.
    std::function<void(const QList<qint64>&)> onCombined;
    QList<qint64> selectedSessions() const;

    QTableWidget* table;
    QPushButton* btnOpen;
    QPushButton* btnExport;
    QPushButton* btnDelete;
    QPushButton* btnCombined;
    QPushButton* btnClose;

private:
    void fill();
    qint64 selected() const;
    void updateButtons();

    journal::Journal* m_journal;
    qint64 m_chosen = 0;
};
