// Where the readings go: standard output or a file opened for appending, one line per write,
// each handed to the system at once so that tail -f sees it and a crash loses nothing written.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace cli {

class OutputSink
{
public:
    // header: written first when the file is new or empty (never into a non-empty one).
    OutputSink(const QString& path, const QByteArray& header);

    bool open();      // false: error() says why
    bool reopen();    // after a log rotation moved the file away
    bool write(const QByteArray& line);
    void close();
    QString error() const { return m_error; }
    QString name() const;

private:
    bool openFile();

    QString m_path;   // empty: standard output
    QByteArray m_header;
    QFile m_file;
    QString m_error;
};

} // namespace cli
