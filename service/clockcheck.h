#ifndef CLOCKCHECK_H
#define CLOCKCHECK_H

#include <QDateTime>

// Decides whether the hardware clock has to be set from the system clock.
class ClockCheck
{
public:
    static constexpr int THRESHOLD_SECONDS = 60;

    // True when the hardware time could not be read or is more than
    // THRESHOLD_SECONDS whole seconds away from nowUtc, either way.
    static bool needsWrite(const QDateTime& hardware, const QDateTime& nowUtc);
};

#endif
