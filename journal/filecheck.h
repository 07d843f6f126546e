// SPDX-License-Identifier: MIT
// The damage check of a file a recorder left without closing it, on a thread and a connection of
// its own: opening a month of readings does not wait for a walk over every page of the file.
#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

namespace journal {

class FileCheck
{
public:
    FileCheck() = default;
    ~FileCheck();
    FileCheck(const FileCheck&) = delete;
    FileCheck& operator=(const FileCheck&) = delete;

    // Starts checking the file at path (a check running is cancelled first); done runs on the
    // check's thread once the answer is known, never after cancel() returned.
    void start(const QString& path, std::function<void()> done);
    // A check started whose answer was not taken by settle() yet.
    bool pending() const;
    // A pending check that has answered: settle() takes the answer without waiting.
    bool answered() const;
    // Stops a running check for the time of a read that wants every processor; it runs again from
    // the beginning at the matching resume().
    void pause();
    void resume();
    // Waits for the answer (a paused check is resumed when nothing pauses it any more) and takes
    // it: true when the file is sound or no check was pending. Once taken, pending() is false.
    bool settle();
    // Stops and forgets a running check.
    void cancel();
    // How often the check began since start(): once, and again after each pause that stopped it.
    int runs() const;

private:
    enum class State { Idle, Running, Sound, Damaged };
    void run(const QByteArray& path);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    State m_state = State::Idle;
    int m_paused = 0;
    int m_runs = 0;
    bool m_stop = false;
    bool m_interrupting = false; // a pause or a stop ended the statement
    sqlite3* m_db = nullptr;     // the running check's connection, for an interrupt
    std::function<void()> m_done;
};

} // namespace journal
