#include "rtc.h"

#include <QDate>
#include <QTime>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

static const char default_rtc[] = "/dev/rtc";

} // namespace

namespace rtc {

bool readHwClock(QDateTime& dt)
{
    return readHwClock(dt, default_rtc);
}

bool readHwClock(QDateTime& dt, const char* device)
{
    const int fd = ::open(device, O_RDONLY);
    if (fd < 0)
        return false;
    struct rtc_time tm = {};
    const bool ok = ::ioctl(fd, RTC_RD_TIME, &tm) == 0;
    ::close(fd);
    if (!ok)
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
