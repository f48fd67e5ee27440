#ifndef DECIMALTEXT_H
#define DECIMALTEXT_H

#include <QLatin1String>
#include <QtGlobal>

// A whole number's decimal digits, written into buffer and pointed to by
// the result: the reports write thousands of counts and times, and a
// string of its own for each costs more than the digits.
inline QLatin1String decimalText(qint64 value, char (&buffer)[21])
{
    int at = int(sizeof buffer);
    // Unsigned negation: the most negative value has no positive twin.
    quint64 rest = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    do {
        buffer[--at] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        buffer[--at] = '-';
    return QLatin1String(buffer + at, int(sizeof buffer) - at);
}

#endif
