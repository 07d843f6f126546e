// SPDX-License-Identifier: MIT
// That QThread::wait() returns only once the thread is done is invisible to ThreadSanitizer:
// Qt builds it on its own mutex and wait condition, and Debian's Qt is not instrumented. So
// what the destroying thread does after the wait looks like a race with what the thread did
// last. These two calls tell the sanitizer about that order, and are nothing without it.
#pragma once

#include <QThread>

#if defined(__SANITIZE_THREAD__)
#  define MV_THREADJOIN_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define MV_THREADJOIN_TSAN 1
#  endif
#endif
#ifdef MV_THREADJOIN_TSAN
#  include <sanitizer/tsan_interface.h>
#endif

namespace threadjoin {

// Once, before the thread starts: at its end it publishes everything it did.
inline void announceEnd(QThread* thread)
{
#ifdef MV_THREADJOIN_TSAN
    QObject::connect(thread, &QThread::finished, thread, [thread] { __tsan_release(thread); }, Qt::DirectConnection);
#else
    Q_UNUSED(thread)
#endif
}

// QThread::wait(ms) that, when the thread has ended, orders its last deeds before the caller's next.
inline bool wait(QThread* thread, unsigned long ms = ULONG_MAX)
{
    const bool ended = thread->wait(ms);
#ifdef MV_THREADJOIN_TSAN
    if (ended)
        __tsan_acquire(thread);
#endif
    return ended;
}

} // namespace threadjoin
