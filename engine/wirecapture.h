// SPDX-License-Identifier: MIT
// Every frame exchanged with the meter, both directions, with its time: what a bug report
// needs, and what a simulated cable replays (--simulate=replay:FILE). One line per frame:
//
//   2027-01-03T12:40:01.123+01:00 out AB CD 03 5E 01 D9
//   2027-01-03T12:40:01.160+01:00 in AB CD 10 02 30 ...
//
// the time of the frame (ISO 8601, milliseconds, the clock's offset), "out" from the PC to the
// meter or "in" from the meter, and its bytes in hex. Received bytes are cut where the driver
// cuts them into frames; bytes that make no frame get lines of their own. Lines starting with
// '#' describe the capture ("# cable: CH9329 PATH", "# serial: ...").
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <deque>

class WireCapture
{
public:
    struct Frame
    {
        qint64 utcMs = 0;
        int offset = 0; // seconds east of UTC
        bool out = false;
        QByteArray bytes;
    };

    // Keeps the last `keep` frames in memory for save(); 0 keeps none.
    explicit WireCapture(int keep = 0);
    ~WireCapture();
    WireCapture(const WireCapture&) = delete;
    WireCapture& operator=(const WireCapture&) = delete;

    // The comment lines that start a capture. cableKind "CH9329" or "Uartbridge".
    static QStringList header(const QString& program, const QString& model, const QString& cableKind,
                              const QString& path, const QString& serial);
    static QString line(const Frame& frame);

    // Writes every later frame to the file as it comes, after the header (an existing file is
    // replaced). False, with the reason, when the file cannot be written.
    bool streamTo(const QString& path, const QStringList& header, QString* error);
    // Why streaming stopped, empty while it works (or was never asked for).
    QString streamError() const { return m_streamError; }

    void sent(const QByteArray& frame);
    void received(const char* data, int length);
    // The bytes of a frame that will not be finished (the connection ends) get their own line.
    void flushPending();

    // Writes the header and the frames kept in memory, through a temporary file renamed at the
    // end. False, with the reason, when it cannot be written.
    bool save(const QString& path, const QStringList& header, QString* error) const;
    int keptFrames() const { return int(m_kept.size()); }
    qint64 droppedFrames() const { return m_dropped; } // left memory to make room
    qint64 framesReceived() const { return m_framesIn; }

private:
    void add(bool out, const QByteArray& bytes);
    void cut(int length);

    int m_keep;
    std::deque<Frame> m_kept;
    qint64 m_dropped = 0;
    qint64 m_framesIn = 0;
    QByteArray m_pending; // received bytes not yet a whole frame
    QFile m_stream;
    QString m_streamError;
};
