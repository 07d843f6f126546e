// SPDX-License-Identifier: MIT
// The list of journaled recordings, with Open, Export and Delete.
#pragma once

#include <QDialog>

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

    QTableWidget* table;
    QPushButton* btnOpen;
    QPushButton* btnExport;
    QPushButton* btnDelete;
    QPushButton* btnClose;

private:
    void fill();
    qint64 selected() const;
    void updateButtons();

    journal::Journal* m_journal;
    qint64 m_chosen = 0;
};
