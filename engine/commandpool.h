// SPDX-License-Identifier: MIT
// Meter commands and the two pools the pacing thread takes them from.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <mutex>

class Command
{
public:
    Command(const QByteArray& bytes, bool needsReply, const QVariant& data);

    QByteArray bytes() const { return m_bytes; }
    bool needsReply() const { return m_needsReply; }
    QVariant data() const { return m_data; }

private:
    QByteArray m_bytes;
    bool m_needsReply;
    QVariant m_data;
};

Q_DECLARE_METATYPE(Command*)

// Owns its commands. Every operation holds the pool's mutex for its whole duration.
//
// A command may still be travelling to the pool's thread inside queued nextCommand calls when it
// leaves the pool (popFront, clear). It is therefore not deleted at once: the deletion is posted to
// the pool's own thread, behind every call queued there before it. The receiver of nextCommand must
// live in the pool's thread (the driver creates both on the GUI thread).
class CommandPool : public QObject
{
    Q_OBJECT
public:
    explicit CommandPool(QObject* parent = nullptr);
    ~CommandPool() override;

    int add(Command* command);
    virtual void clear();
    virtual Command* next() = 0;
    virtual Command* current() = 0;

    bool isEmpty() const;
    int count() const;

protected:
    // Moves the command out of the list's ownership and posts its deletion; call with mutex held.
    void retireLocked(Command* command);

    mutable std::mutex mutex; //!< guards commands and retired
    QList<Command*> commands;

private:
    void reap(Command* command);

    QSet<Command*> retired; //!< left the pool, deletion posted but not yet run
};

class LoopCommandPool : public CommandPool
{
public:
    explicit LoopCommandPool(QObject* parent = nullptr);

    void clear() override;
    Command* next() override;
    Command* current() override;

private:
    int position = -1;
};

class OnceCommandPool : public CommandPool
{
public:
    explicit OnceCommandPool(QObject* parent = nullptr);

    Command* next() override;
    Command* current() override;
    void popFront();
};
