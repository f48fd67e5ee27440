/*
 * Raises the process's soft descriptor limit towards WANTED, then judges the limit really in force
 * against REQUIRED.
 */
#include "openfilelimit.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>

rlim_t OpenFileLimit::raisedSoftLimit(rlim_t soft, rlim_t hard)
{
    // A soft limit is never lowered, and an unlimited one already passes the first test.
    if (soft >= WANTED || (hard != RLIM_INFINITY && hard <= soft))
        return soft;
    // Soft 256 with hard 512 gives 512; with hard 4096 or unlimited it gives 1024.
    return hard == RLIM_INFINITY ? WANTED : qMin(hard, WANTED);
}

bool OpenFileLimit::ensure(QString* errorString)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // Not knowing is no reason to refuse; the parts say what fails.
        return true;
    }
    const rlim_t raised = raisedSoftLimit(limit.rlim_cur, limit.rlim_max);
    if (raised != limit.rlim_cur) {
        // When setrlimit() fails, limit keeps the values read, so the test below still sees 64 as
        // enough and 16 as too few.
        struct rlimit wanted = limit;
        wanted.rlim_cur = raised;
        if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0)
            limit = wanted;
    }
    if (limit.rlim_cur >= REQUIRED)
        return true;
    if (errorString)
        *errorString = QStringLiteral("the open-file limit is %1 (hard limit %2), below the %3 the service needs;"
                                      " not started")
                .arg(qulonglong(limit.rlim_cur))
                .arg(limit.rlim_max == RLIM_INFINITY ? QStringLiteral("unlimited")
                                                     : QString::number(qulonglong(limit.rlim_max)))
                .arg(qulonglong(REQUIRED));
    return false;
}
