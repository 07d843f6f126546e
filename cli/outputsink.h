// SPDX-License-Identifier: MIT
// Where the readings go: standard output or a file opened for appending, one line per write,
// each handed to the system at once so that tail -f sees it and a crash loses nothing written.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

namespace cli {

class OutputSink
{
public:
    // header: written first when the file is new or empty (never into a non-empty one).
    OutputSink(const QString& path, const QByteArray& header);
    ~OutputSink();

    // Asked while the sink waits (a named pipe without a reader, a reader that takes nothing):
    // true gives the wait up.
    void setCancel(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

    bool open();      // false: error() says why
    bool reopen();    // after a log rotation moved the file away
    // false: error() says why, or the wait was given up (cancelled(), error() empty).
    bool write(const QByteArray& line);
    void close();
    QString error() const { return m_error; }
    bool cancelled() const { return m_wasCancelled; }
    QString name() const;

private:
    bool openFile();
    bool fail(const QString& why);
    bool waitUntilWritable();

    QString m_path;   // empty: standard output
    QByteArray m_header;
    std::function<bool()> m_cancelled;
    bool m_wasCancelled = false;
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QFile m_file;
#endif
    QString m_error;
};

} // namespace cli
