#include "clockcheck.h"

bool ClockCheck::needsWrite(const QDateTime& hardware, const QDateTime& nowUtc)
{
    if (!hardware.isValid())
        return true;
    // secsTo() drops the fraction: 60.9 s counts as 60.
    const qint64 diff = hardware.secsTo(nowUtc);
    return qAbs(diff) > THRESHOLD_SECONDS;
}
