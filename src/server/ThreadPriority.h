#pragma once

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace cloud {

// Linux keeps a niceness per thread: getpriority/setpriority on a thread id change that
// thread alone.

// The calling thread's niceness.
inline int threadNiceness()
{
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    return errno != 0 ? 0 : niceness;
}

// Puts the calling thread at niceness, or leaves it where it is when it is already that
// low (an unprivileged process cannot raise it back). Checked once per thread and value:
// called at the start of every task on a pool.
inline void lowerThreadPriority(int niceness)
{
    thread_local int applied = 0;
    if (niceness <= 0 || applied == niceness)
        return;
    if (threadNiceness() < niceness)
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), niceness);
    applied = niceness;
}

} // namespace cloud
