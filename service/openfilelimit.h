#ifndef OPENFILELIMIT_H
#define OPENFILELIMIT_H

#include <QString>

#include <sys/resource.h>

// The service's open-file limit, checked once at start. With too few
// descriptors its parts fail one by one, and far from the cause: the
// single-instance guard gives up, the event loop aborts. So the limit is
// raised where the hard limit allows, and a start below what the service
// needs is refused with one clear line.
class OpenFileLimit
{
public:
    // Descriptors the service holds at once at most: the standard three,
    // log file, guard, termination pipe, notifier, event loop, the two
    // directories and a file of the log archive, a child's pipe and pidfd,
    // a check-state file and its temporary, with room to spare.
    static constexpr rlim_t REQUIRED = 32;
    // What the soft limit is raised to, where it is lower and the hard limit
    // allows; no more, as commands inherit it and some still use select().
    static constexpr rlim_t WANTED = 1024;

    // Pure: the soft limit to set for the limits given (soft itself when it
    // stays).
    static rlim_t raisedSoftLimit(rlim_t soft, rlim_t hard);

    // Raises the soft limit as raisedSoftLimit() says; false, with the
    // reason in errorString, when the limit left is below REQUIRED.
    static bool ensure(QString* errorString);
};

#endif
