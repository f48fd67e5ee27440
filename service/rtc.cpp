#include "rtc.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QDate>
#include <QTime>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// FROZEN: the device the hardware clock is read from.
const char defaultRtc[] = "/dev/rtc";

} // namespace

namespace rtc {

bool readHwClock(QDateTime& dt)
{
    return readHwClock(dt, defaultRtc);
}

bool readHwClock(QDateTime& dt, const char* device)
{
    // O_NONBLOCK: whatever is at the path must not hold the check.
    const posixio::ScopedFd fd(posixio::safeOpen(device, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen())
        return false;
    struct rtc_time tm = {};
    if (::ioctl(fd.get(), RTC_RD_TIME, &tm) != 0)
        return false;
    toDateTime(tm, dt);
    return true;
}

void toDateTime(const struct rtc_time& tm, QDateTime& dt)
{
    const QTime time(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    dt.setDate(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    dt.setTime(time);
    dt.setTimeSpec(Qt::UTC);
    // setTime() turns an impossible time into midnight, which would pass
    // for a reading; keep it visibly invalid like an impossible date.
    if (!time.isValid())
        dt = QDateTime();
}

} // namespace rtc
