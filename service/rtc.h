#ifndef RTC_H
#define RTC_H

#include <QDateTime>

struct rtc_time;

namespace rtc {

// Reads the hardware clock (kept in UTC). Returns false, leaving dt as it
// was, when the clock device cannot be opened or read.
bool readHwClock(QDateTime& dt);
bool readHwClock(QDateTime& dt, const char* device);

// The clock's broken-down time as a UTC date-time; fields out of range
// give an invalid date-time.
void toDateTime(const struct rtc_time& tm, QDateTime& dt);

} // namespace rtc

#endif
