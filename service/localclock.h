#ifndef LOCALCLOCK_H
#define LOCALCLOCK_H

#include <QDateTime>
#include <QString>
#include <QTime>

#include <ctime>

// Readings of the wall clock for a check: the instant, and the local time
// as the check-state file holds it. Qt asks the time zone database again at
// every local-time conversion (tzset(), which stats /etc/localtime when TZ
// is unset), three times for one QDateTime::currentDateTime(); here it is
// asked at most once a second, so a change of the device's zone shows
// within a second and a check costs no lookups of its own.
class LocalClock
{
public:
    struct Reading
    {
        QDateTime utc;
        // What QDateTime::toString(Qt::ISODate) gives for the same instant in
        // local time: "yyyy-MM-ddTHH:mm:ss", no offset.
        QString localText;
        // The local time of day, to the millisecond, as QTime::currentTime()
        // gives it; invalid where localText is empty.
        QTime localTime;
    };

    static Reading now();
    // The local text of an instant; empty where the C library cannot
    // convert it, or for a year outside 1 to 9999, as Qt gives none then.
    static QString localText(qint64 msecsSinceEpoch);
    // The next reading reads the zone again, not only at the next second.
    static void refreshZone();

private:
    // The local broken-down time of an instant; false where the C library
    // cannot convert it.
    static bool toLocal(qint64 msecsSinceEpoch, struct tm* local);
    static QString isoText(const struct tm& local);
};

#endif
