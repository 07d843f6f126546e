// SPDX-License-Identifier: MIT
// Who records which session of a journal file. Every recorder (a Journal object) holds locks of
// the file system on a lock file beside the journal, through an open file of its own: a shared
// lock on byte 0 while it has the journal open, and an exclusive lock on byte N while it writes
// session N. The system drops them when the recorder closes the file or its process ends, however
// it ends, so a session whose byte nobody holds has lost its recorder. The locks are never waited
// for: every call returns at once.
#pragma once

#include <QString>

#include <memory>

namespace journal {

class Owners
{
public:
    enum class State {
        Live,   // another recorder holds the session (on this host, or on another through the server)
        Gone,   // nobody holds it: its recorder has ended
        Unknown // the file system takes no locks here: nobody can tell
    };

    Owners();
    ~Owners();
    Owners(const Owners&) = delete;
    Owners& operator=(const Owners&) = delete;

    // Opens or creates the lock file (0600, never through a link) and marks this recorder present.
    // False with a reason when the lock file cannot be used; a file system that takes no locks is
    // not an error: locking() is then false and every state is Unknown.
    bool open(const QString& lockPath, QString* error);
    // Lets go of every lock; the last recorder to leave removes the lock file.
    void close();
    bool isOpen() const;
    bool locking() const;

    // No other recorder has the journal open (true when that cannot be told: see locking()).
    bool alone();
    // Takes session id for this recorder; false when another recorder holds it.
    bool take(qint64 id);
    void release(qint64 id);
    // The state of a session this recorder does not hold itself (its own look Gone).
    State state(qint64 id);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    QString m_path;
    bool m_locking = false;
};

} // namespace journal
