#ifndef LIVENESSPROBE_H
#define LIVENESSPROBE_H

#include <QString>

// The service's own test of whether a supervised program runs, run on
// demand. It only looks: it never restarts anything.
class LivenessProbe
{
public:
    // true when the process listing for pid names searchText.
    static bool isRunning(const QString& pid, const QString& searchText);
};

#endif
