#include "localclock.h"

#include <QAtomicInteger>

#include <cstdio>
#include <ctime>
#include <limits>

namespace {

const qint64 never = std::numeric_limits<qint64>::min();
// The second of the instant converted when the zone was last read.
QAtomicInteger<qint64> zoneReadAt(never);

void readZoneOncePerSecond(qint64 second)
{
    // Two threads in the same new second may both read it: harmless.
    if (zoneReadAt.loadRelaxed() == second)
        return;
    ::tzset();
    zoneReadAt.storeRelaxed(second);
}

qint64 floorDiv(qint64 value, qint64 divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

} // namespace

LocalClock::Reading LocalClock::now()
{
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    Reading reading{QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC), QString(), QTime()};
    struct tm local;
    if (toLocal(msecs, &local)) {
        reading.localText = isoText(local);
        const int millisecond = int(msecs - floorDiv(msecs, 1000) * 1000);
        if (!reading.localText.isEmpty())
            reading.localTime = QTime(local.tm_hour, local.tm_min, local.tm_sec, millisecond);
    }
    return reading;
}

QString LocalClock::localText(qint64 msecsSinceEpoch)
{
    struct tm local;
    return toLocal(msecsSinceEpoch, &local) ? isoText(local) : QString();
}

bool LocalClock::toLocal(qint64 msecsSinceEpoch, struct tm* local)
{
    const time_t seconds = time_t(floorDiv(msecsSinceEpoch, 1000));
    readZoneOncePerSecond(seconds);
    // localtime_r, unlike localtime, does not ask the zone database again.
    return ::localtime_r(&seconds, local) != nullptr;
}

QString LocalClock::isoText(const struct tm& local)
{
    const long year = long(local.tm_year) + 1900;
    // Qt's year before 1 is -1: it gives no ISO text for any of them.
    if (year < 1 || year > 9999)
        return QString();
    char text[32];
    std::snprintf(text, sizeof text, "%04ld-%02d-%02dT%02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text);
}

void LocalClock::refreshZone()
{
    zoneReadAt.storeRelaxed(never);
}
