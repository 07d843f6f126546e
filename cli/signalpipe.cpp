// SPDX-License-Identifier: MIT
#include "signalpipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {

#ifdef Q_OS_UNIX

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set inside a signal handler");

extern "C" void onSignal(int number)
{
    const char byte = char(number);
    const int saved = errno;
    if (number != SIGHUP)
        g_stop.store(true);
    if (::write(g_pipe[1], &byte, 1) < 0) {
        // Full pipe: signals already wait there, one more changes nothing.
    }
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent)
{
    if (::pipe(g_pipe) != 0)
        return;
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    // A reader that went away shows as a failed write, not as death by SIGPIPE; a file that
    // reached the size limit (ulimit -f) as a failed write too, not as death by SIGXFSZ.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool SignalPipe::stopPending()
{
    return g_stop.load();
}

SignalPipe::~SignalPipe()
{
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(number, SIG_DFL);
    delete m_notifier;
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalPipe::drain()
{
    char bytes[16];
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == char(SIGHUP))
                emit reopenRequested();
            else
                emit stopRequested();
        }
    }
}

#else

// Elsewhere Ctrl+C ends the process as the system's default handler does.
SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {}
SignalPipe::~SignalPipe() = default;
bool SignalPipe::stopPending()
{
    return false;
}
void SignalPipe::drain() {}

#endif

} // namespace cli
