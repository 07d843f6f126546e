// SPDX-License-Identifier: MIT
#include "owners.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace journal {

namespace {

// How often open() tries again while the last recorder removes the lock file (a moment), or
// while a program of ours from before shared journals holds all of it.
constexpr int presenceAttempts = 100;

} // namespace

#ifdef _WIN32

// Byte-range locks of Windows belong to the handle, as open file description locks do on Linux.
struct Owners::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

bool lockBytes(HANDLE file, bool exclusive, qint64 start)
{
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(start) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(start) >> 32);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

void unlockBytes(HANDLE file, qint64 start)
{
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(start) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(start) >> 32);
    UnlockFileEx(file, 0, 1, 0, &at);
}

} // namespace

Owners::Owners() = default;

Owners::~Owners()
{
    close();
}

bool Owners::open(const QString& lockPath, QString* error)
{
    close();
    m_path = lockPath;
    const std::wstring name = QDir::toNativeSeparators(lockPath).toStdWString();
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = QCoreApplication::translate("journal::Journal", "the file cannot be opened");
        return false;
    }
    m_handle = std::make_unique<Handle>();
    m_handle->file = file;
    m_locking = true;
    for (int attempt = 0; attempt < presenceAttempts; ++attempt) {
        if (lockBytes(file, false, 0))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            m_locking = false;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close();
    *error = QCoreApplication::translate("journal::Journal", "the file is in use by another program");
    return false;
}

void Owners::close()
{
    if (m_handle && m_handle->file != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle->file); // drops every lock of the handle
    m_handle.reset();
    m_locking = false;
}

bool Owners::alone()
{
    if (!m_handle || !m_locking)
        return true;
    unlockBytes(m_handle->file, 0);
    const bool none = lockBytes(m_handle->file, true, 0);
    if (none)
        unlockBytes(m_handle->file, 0);
    lockBytes(m_handle->file, false, 0);
    return none;
}

bool Owners::take(qint64 id)
{
    return !m_handle || !m_locking || lockBytes(m_handle->file, true, id);
}

void Owners::release(qint64 id)
{
    if (m_handle && m_locking)
        unlockBytes(m_handle->file, id);
}

Owners::State Owners::state(qint64 id)
{
    if (!m_handle || !m_locking)
        return State::Unknown;
    if (lockBytes(m_handle->file, true, id)) {
        unlockBytes(m_handle->file, id);
        return State::Gone;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? State::Live : State::Unknown;
}

#else

struct Owners::Handle
{
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

// An open file description lock: it belongs to this one open file, never to the process, so
// several recorders in one process each have their own, and closing another descriptor of the
// process drops none of them. Never waits.
int setLock(int fd, short type, qint64 start, qint64 length)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(start);
    range.l_len = off_t(length);
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}

bool heldByOther(int err)
{
    return err == EAGAIN || err == EACCES;
}

} // namespace

Owners::Owners() = default;

Owners::~Owners()
{
    close();
}

bool Owners::open(const QString& lockPath, QString* error)
{
    close();
    m_path = lockPath;
    const QString native = QDir::toNativeSeparators(lockPath);
    const QByteArray name = QFile::encodeName(lockPath);
    bool busy = false;
    for (int attempt = 0; attempt < presenceAttempts; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = errno;
            if (fd >= 0)
                ::close(fd);
            if (fd >= 0 || err == ELOOP || err == EISDIR || err == ENXIO)
                *error = QCoreApplication::translate("journal::Journal", "the lock file %1 is not a regular file")
                             .arg(native);
            else
                *error = QCoreApplication::translate("journal::Journal", "the lock file %1 cannot be created: %2")
                             .arg(native, QString::fromLocal8Bit(std::strerror(err)));
            return false;
        }
        const int err = setLock(fd, F_RDLCK, 0, 1);
        busy = heldByOther(err);
        if (busy) {
            // The last recorder is removing the file, which takes a moment.
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // A lock on a file already removed holds nothing: only the one at the path counts.
        struct stat now;
        if (err == 0
            && !(::stat(name.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)) {
            ::close(fd);
            continue;
        }
        m_handle = std::make_unique<Handle>();
        m_handle->fd = fd;
        m_handle->device = st.st_dev;
        m_handle->inode = st.st_ino;
        // Any other failure: this file system takes no locks (ENOLCK on a network folder without
        // its lock service, say). The journal still works; who owns a session is then unknown.
        m_locking = err == 0;
        return true;
    }
    // Held whole for longer than a removal takes: a program of ours from before shared journals.
    *error = busy ? QCoreApplication::translate("journal::Journal", "the file is in use by another program")
                  : QCoreApplication::translate("journal::Journal", "the lock file %1 keeps changing").arg(native);
    return false;
}

void Owners::close()
{
    if (!m_handle)
        return;
    // Nobody else holds any byte: this was the last recorder, and the file goes with it. Whoever
    // opened it meanwhile finds it gone from the path once this lock is released, and starts over.
    if (m_locking && setLock(m_handle->fd, F_WRLCK, 0, 0) == 0) {
        const QByteArray name = QFile::encodeName(m_path);
        struct stat now;
        if (::stat(name.constData(), &now) == 0 && now.st_dev == m_handle->device && now.st_ino == m_handle->inode)
            ::unlink(name.constData());
    }
    ::close(m_handle->fd); // drops every lock of this open file, and only those
    m_handle.reset();
    m_locking = false;
}

bool Owners::alone()
{
    if (!m_handle || !m_locking)
        return true;
    // Taken over the own shared lock, then given back as shared: a recorder opening meanwhile
    // waits its moment in open().
    if (setLock(m_handle->fd, F_WRLCK, 0, 1) != 0)
        return false;
    setLock(m_handle->fd, F_RDLCK, 0, 1);
    return true;
}

bool Owners::take(qint64 id)
{
    if (!m_handle || !m_locking)
        return true;
    return setLock(m_handle->fd, F_WRLCK, id, 1) == 0;
}

void Owners::release(qint64 id)
{
    if (m_handle && m_locking)
        setLock(m_handle->fd, F_UNLCK, id, 1);
}

Owners::State Owners::state(qint64 id)
{
    if (!m_handle || !m_locking)
        return State::Unknown;
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(id);
    range.l_len = 1;
    if (::fcntl(m_handle->fd, F_OFD_GETLK, &range) != 0)
        return State::Unknown;
    return range.l_type == F_UNLCK ? State::Gone : State::Live;
}

#endif

bool Owners::isOpen() const
{
    return m_handle != nullptr;
}

bool Owners::locking() const
{
    return m_locking;
}

} // namespace journal
