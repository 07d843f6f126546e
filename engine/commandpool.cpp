// SPDX-License-Identifier: MIT
#include "commandpool.h"

Command::Command(const QByteArray& bytes, bool needsReply, const QVariant& data)
    : m_bytes(bytes), m_needsReply(needsReply), m_data(data)
{
}

CommandPool::CommandPool(QObject* parent) : QObject(parent) {}

CommandPool::~CommandPool()
{
    // Posted deletions die with this object; whatever they would have freed goes now.
    std::lock_guard<std::mutex> lock(mutex);
    qDeleteAll(commands);
    commands.clear();
    qDeleteAll(retired);
    retired.clear();
}

int CommandPool::add(Command* command)
{
    std::lock_guard<std::mutex> lock(mutex);
    commands.append(command);
    return commands.size();
}

void CommandPool::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Command* command : qAsConst(commands))
        retireLocked(command);
    commands.clear();
}

bool CommandPool::isEmpty() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands.isEmpty();
}

int CommandPool::count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands.size();
}

void CommandPool::retireLocked(Command* command)
{
    retired.insert(command);
    QMetaObject::invokeMethod(this, [this, command] { reap(command); }, Qt::QueuedConnection);
}

void CommandPool::reap(Command* command)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (retired.remove(command))
        delete command;
}

LoopCommandPool::LoopCommandPool(QObject* parent) : CommandPool(parent) {}

void LoopCommandPool::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Command* command : qAsConst(commands))
        retireLocked(command);
    commands.clear();
    position = -1;
}

Command* LoopCommandPool::next()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (commands.isEmpty()) {
        position = -1;
        return nullptr;
    }
    ++position;
    if (position >= commands.size())
        position = 0;
    return commands.at(position);
}

Command* LoopCommandPool::current()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (commands.isEmpty() || position < 0 || position >= commands.size())
        return nullptr;
    return commands.at(position);
}

OnceCommandPool::OnceCommandPool(QObject* parent) : CommandPool(parent) {}

Command* OnceCommandPool::next()
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands.isEmpty() ? nullptr : commands.first();
}

Command* OnceCommandPool::current()
{
    return next();
}

void OnceCommandPool::popFront()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (commands.isEmpty())
        return;
    retireLocked(commands.takeFirst());
}
