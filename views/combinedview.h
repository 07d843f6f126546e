// SPDX-License-Identifier: MIT
// The combined view: a window of its own showing any set of recordings, live or journaled, on one
// time axis, with math channels made from them and the aligned export. Any window of the process
// feeds it: it takes "readings for curve X", never reads a live recording from the file.
#pragma once

#include <QDialog>
#include <QHash>
#include <QWidget>

#include <vector>

#include "journal.h"
#include "timeline.h"

class CombinedChart;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

class CombinedView : public QWidget
{
    Q_OBJECT
public:
    explicit CombinedView(QWidget* parent = nullptr);
    ~CombinedView() override;

    // The view every window of the process shares, made on first use; null once closed, until
    // the next call makes a new one.
    static CombinedView* shared();
    static CombinedView* sharedIfOpen();

    // A curve for readings that will be fed as they come; key, when given, names the recording
    // (so that the same one is not shown twice). Returns the curve's id; an existing curve's id
    // when the key is known.
    int addLiveCurve(const QString& name, const QString& unit, const QString& key = QString());
    void addReading(int curve, const watch::Sample& sample);
    void addReadings(int curve, const std::vector<watch::Sample>& samples);
    // A curve's alarm events and markers, drawn on the chart and exported with the curve;
    // replaces those it had.
    void setCurveNotes(int curve, const journal::SessionNotes& notes);
    journal::SessionNotes curveNotes(int curve) const;
    // A journaled recording as a curve, with its events and markers; 0 with error set when it
    // cannot be read.
    int addSession(journal::Journal& journal, qint64 sessionId, QString* error = nullptr);
    // The key of a journaled recording.
    static QString sessionKey(const journal::Journal& journal, qint64 sessionId);
    int curveOfKey(const QString& key) const { return m_keys.value(key, 0); }

    // A channel from curves a and b (b unused for the integral); 0 with why set when not possible.
    int addChannel(watch::Operation op, int a, int b, QString* why = nullptr);
    void removeCurve(int id);

    // Writes the shown curves, aligned by time, with a progress dialog that can cancel.
    bool exportTo(const QString& fileName, QString* error = nullptr);

    const watch::Timeline& timeline() const { return m_timeline; }
    CombinedChart* chart() const { return m_chart; }
    QListWidget* curveList() const { return m_list; }
    QPushButton* channelButton() const { return m_btnChannel; }
    QPushButton* exportButton() const { return m_btnExport; }
    QPushButton* removeButton() const { return m_btnRemove; }

signals:
    // A curve was added or removed.
    void curvesChanged();

private:
    void refreshList();
    void askChannel();
    void askExport();

    watch::Timeline m_timeline;
    CombinedChart* m_chart = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_btnChannel = nullptr;
    QPushButton* m_btnRemove = nullptr;
    QPushButton* m_btnExport = nullptr;
    QHash<QString, int> m_keys;
    QHash<int, journal::SessionNotes> m_notes;
};

// Asks how a channel is made: the operation and its sources, showing the unit it will have.
class ChannelDialog : public QDialog
{
    Q_OBJECT
public:
    ChannelDialog(const watch::Timeline& timeline, QWidget* parent);

    watch::Operation operation() const;
    int sourceA() const;
    int sourceB() const;

    QComboBox* operationBox;
    QComboBox* aBox;
    QComboBox* bBox;
    QLabel* unitLabel;
    QPushButton* okButton;

private:
    void updateUnit();
    const watch::Timeline& m_timeline;
};
