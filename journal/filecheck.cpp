// SPDX-License-Identifier: MIT
#include "filecheck.h"

#include <sqlite3.h>

#include <QFile>

namespace journal {

// Runs SQLite's quick_check on a file in a thread with its own read-only connection and keeps the
// verdict until settle() takes it. start() launches the thread, and run() loops until a pass gives
// an answer or m_stop ends it. pause() and cancel() cut a pass short by interrupting m_db. m_mutex
// guards the state they share, and m_changed wakes both a paused thread and a waiting settle().
FileCheck::~FileCheck()
{
    cancel();
}

void FileCheck::start(const QString& path, std::function<void()> done)
{
    // Joins the previous thread even if it has answered: assigning over a joinable std::thread
    // terminates the program.
    cancel();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_state = State::Running;
    m_stop = false;
    m_paused = 0;
    m_runs = 0;
    m_interrupting = false;
    m_done = std::move(done);
    m_thread = std::thread(&FileCheck::run, this, QFile::encodeName(path));
}

bool FileCheck::pending() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_state != State::Idle;
}

bool FileCheck::answered() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_state == State::Sound || m_state == State::Damaged;
}

void FileCheck::pause()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_paused;
    if (m_state == State::Running) {
        m_interrupting = true;
        if (m_db)
            sqlite3_interrupt(m_db);
    }
}

void FileCheck::resume()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Pauses nest: after two pauses the first resume() leaves 1 and wakes nobody, the second
    // reaches 0 and lets run() begin again.
    if (m_paused > 0 && --m_paused == 0)
        m_changed.notify_all();
}

bool FileCheck::settle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A paused check stays Running, so a caller that paused it must resume it before waiting here.
    m_changed.wait(lock, [this] { return m_state != State::Running; });
    // Idle counts as sound, so settling with nothing pending returns true at once.
    const bool sound = m_state != State::Damaged;
    m_state = State::Idle;
    return sound;
}

int FileCheck::runs() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_runs;
}

void FileCheck::cancel()
{
    {
        // The lock ends with this block, before the join: run() needs the mutex to finish.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_interrupting = true;
        if (m_db)
            sqlite3_interrupt(m_db);
        m_changed.notify_all();
    }
    m_thread.join();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_state = State::Idle;
    m_done = nullptr;
}

void FileCheck::run(const QByteArray& path)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_paused == 0; });
        if (m_stop)
            return;
        m_interrupting = false;
        ++m_runs;
        sqlite3* db = nullptr;
        sqlite3_stmt* running = nullptr;
        int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 500);
            // An interrupt lasts while a statement of the connection runs: with one left running, a
            // pause from the moment the connection is known ends the check, however early.
            rc = sqlite3_prepare_v2(db, "SELECT 1", -1, &running, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_step(running) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
        }
        m_db = db;
        lock.unlock();
        bool sound = false;
        if (rc == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(st);
                sound = rc == SQLITE_ROW && qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
            }
            sqlite3_finalize(st);
        }
        lock.lock();
        // Cleared under the lock before the close, so no interrupt reaches a closed connection.
        m_db = nullptr;
        sqlite3_finalize(running);
        sqlite3_close_v2(db);
        if (m_stop)
            return;
        // Stopped for a read: it starts again once nothing pauses it.
        if (!sound && (m_interrupting || (rc & 0xFF) == SQLITE_INTERRUPT))
            continue;
        m_state = sound ? State::Sound : State::Damaged;
        m_changed.notify_all();
        // Copied to be called unlocked: the journal's callback takes m_queueMutex, which its
        // writer holds while calling answered(), so keeping m_mutex here could deadlock.
        const std::function<void()> done = m_done;
        lock.unlock();
        if (done)
            done();
        return;
    }
}

} // namespace journal
