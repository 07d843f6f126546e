#include "outputsink.h"

#include <cstdio>

namespace cli {

OutputSink::OutputSink(const QString& path, const QByteArray& header) : m_path(path), m_header(header) {}

QString OutputSink::name() const
{
    return m_path.isEmpty() ? QStringLiteral("standard output") : m_path;
}

bool OutputSink::openFile()
{
    // Unbuffered: every write is one system call with a whole line.
    bool ok;
    if (m_path.isEmpty()) {
        ok = m_file.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    } else {
        m_file.setFileName(m_path);
        ok = m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }
    if (!ok) {
        m_error = QStringLiteral("cannot write to %1: %2").arg(name(), m_file.errorString());
        return false;
    }
    // A pipe or a terminal has no size; a file appended to has one.
    const bool empty = m_file.isSequential() || m_file.size() == 0;
    if (empty && !m_header.isEmpty() && !write(m_header))
        return false;
    return true;
}

bool OutputSink::open()
{
    return openFile();
}

bool OutputSink::reopen()
{
    if (m_path.isEmpty())
        return true;
    m_file.close();
    return openFile();
}

bool OutputSink::write(const QByteArray& line)
{
    qint64 done = 0;
    while (done < line.size()) {
        const qint64 n = m_file.write(line.constData() + done, line.size() - done);
        if (n <= 0) {
            m_error = QStringLiteral("cannot write to %1: %2").arg(name(), m_file.errorString());
            return false;
        }
        done += n;
    }
    return true;
}

void OutputSink::close()
{
    m_file.close();
}

} // namespace cli
