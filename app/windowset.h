// SPDX-License-Identifier: MIT
// The main windows of one process, a window per meter: New Window opens another, each holds its
// own cable, and the one that closes last writes options.xml.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class Widget;

class WindowSet : public QObject
{
    Q_OBJECT
public:
    explicit WindowSet(QObject* parent = nullptr);
    // Destroys the windows still there.
    ~WindowSet() override;

    // For every window opened from now on: the meter model and the recording journal
    // (keep false: none; an empty path: the default file).
    void setModel(const QString& model);
    void setJournal(bool keep, const QString& path);

    // Builds and shows a window with its journal; with a cable name (serial number or
    // interface path) it connects that cable at once. A closed window destroys itself.
    Widget* openWindow(const QString& cableName = QString());

    // The windows not yet closed, oldest first.
    QList<Widget*> windows() const;
    // Interface paths of the cables the other windows hold open.
    QStringList cablesOpenExcept(const Widget* window) const;
    // True when no other window is still open.
    bool isLast(const Widget* window) const;
    // Hands the settings of the whole program from one window to the others.
    void shareSettings(const Widget* from);

private:
    QList<QPointer<Widget>> m_windows;
    QString m_model = QStringLiteral("QM270C");
    bool m_keepJournal = true;
    QString m_journalPath;
    bool m_restoreAsked = false; // the question about a crashed recording comes once per process
};
