// SPDX-License-Identifier: MIT
#include "outputsink.h"

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

#ifdef Q_OS_UNIX
// How often a wait looks whether it is given up: a stop signal restarts the blocking calls.
const int kWaitStepMs = 50;

void pause(int ms)
{
    const timespec step = {0, long(ms) * 1000000L};
    nanosleep(&step, nullptr);
}
#endif

} // namespace

OutputSink::OutputSink(const QString& path, const QByteArray& header) : m_path(path), m_header(header) {}

OutputSink::~OutputSink()
{
    close();
}

QString OutputSink::name() const
{
    return m_path.isEmpty() ? QStringLiteral("standard output") : m_path;
}

bool OutputSink::fail(const QString& why)
{
    m_error = QStringLiteral("cannot write to %1: %2").arg(name(), why);
    return false;
}

#ifdef Q_OS_UNIX

bool OutputSink::openFile()
{
    m_wasCancelled = false;
    if (m_path.isEmpty()) {
        m_fd = STDOUT_FILENO;
    } else {
        // Not blocking: a named pipe without a reader fails at once (ENXIO) instead of holding
        // the process in open(), where no stop signal reaches it; it is tried again until a
        // reader comes or the wait is given up.
        const QByteArray path = QFile::encodeName(m_path);
        for (;;) {
            m_fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
            if (m_fd >= 0 || (errno != ENXIO && errno != EINTR))
                break;
            if (m_cancelled && m_cancelled())
                return fail(QStringLiteral("no reader opened the pipe"));
            pause(kWaitStepMs);
        }
        if (m_fd < 0)
            return fail(qt_error_string(errno));
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return fail(qt_error_string(errno));
    if (S_ISDIR(info.st_mode))
        return fail(qt_error_string(EISDIR));
    // A pipe or a terminal has no size; a file appended to has one.
    const bool empty = !S_ISREG(info.st_mode) || info.st_size == 0;
    if (empty && !m_header.isEmpty() && !write(m_header))
        return m_wasCancelled ? fail(QStringLiteral("the reader took nothing")) : false;
    return true;
}

bool OutputSink::waitUntilWritable()
{
    for (;;) {
        pollfd out = {m_fd, POLLOUT, 0};
        const int ready = ::poll(&out, 1, kWaitStepMs);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true; // the write says what is wrong, if anything
        if (m_cancelled && m_cancelled()) {
            m_wasCancelled = true;
            m_error.clear();
            return false;
        }
    }
}

bool OutputSink::write(const QByteArray& line)
{
    if (m_fd < 0)
        return fail(qt_error_string(EBADF));
    qint64 done = 0;
    while (done < line.size()) {
        // A reader that takes nothing (a full pipe, a stopped terminal) must not hold off a stop.
        if (!waitUntilWritable())
            return false;
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        const int why = n < 0 ? errno : ENOSPC;
        // A file that cannot grow (a full disk, a size limit) keeps whole lines only.
        struct stat info {};
        if (done > 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= done) {
            if (::ftruncate(m_fd, info.st_size - done) != 0) {
                // The half line stays; the error below says why the output ended.
            }
        }
        return fail(qt_error_string(why));
    }
    return true;
}

void OutputSink::close()
{
    if (m_fd >= 0 && m_fd != STDOUT_FILENO)
        ::close(m_fd);
    m_fd = -1;
}

#else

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
    if (!ok)
        return fail(m_file.errorString());
    const bool empty = m_file.isSequential() || m_file.size() == 0;
    if (empty && !m_header.isEmpty() && !write(m_header))
        return false;
    return true;
}

bool OutputSink::waitUntilWritable()
{
    return true;
}

bool OutputSink::write(const QByteArray& line)
{
    qint64 done = 0;
    while (done < line.size()) {
        const qint64 n = m_file.write(line.constData() + done, line.size() - done);
        if (n <= 0)
            return fail(m_file.errorString());
        done += n;
    }
    return true;
}

void OutputSink::close()
{
    m_file.close();
}

#endif

bool OutputSink::open()
{
    return openFile();
}

bool OutputSink::reopen()
{
    if (m_path.isEmpty())
        return true;
    close();
    return openFile();
}

} // namespace cli
