#include "checkverdict.h"

namespace {

const char isoPattern[] = "dddd-dd-ddTdd:dd:dd";

// The digits at [from, from + count) of text, which the pattern has
// already shown to be ASCII digits.
int digits(const QString& text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i)
        value = value * 10 + (text.at(i).unicode() - '0');
    return value;
}

bool matchesPattern(const QString& text)
{
    if (text.size() != int(sizeof isoPattern) - 1)
        return false;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        const bool ok = isoPattern[i] == 'd' ? (c >= '0' && c <= '9') : c == ushort(isoPattern[i]);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

CheckVerdict::Verdict CheckVerdict::decide(const QDateTime& lastCheck, const QDateTime& lastError)
{
    if (!lastCheck.isValid())
        return NeverChecked;
    if (lastError.isValid() && lastError >= lastCheck)
        return Failed;
    return Passed;
}

QDateTime CheckVerdict::parseTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QDateTime();
    // The service writes every stamp in this one form; Qt's general ISO
    // reader costs about ten times more, and decides everything else.
    if (matchesPattern(trimmed)) {
        const QDate date(digits(trimmed, 0, 4), digits(trimmed, 5, 2), digits(trimmed, 8, 2));
        const QTime time(digits(trimmed, 11, 2), digits(trimmed, 14, 2), digits(trimmed, 17, 2));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::LocalTime);
    }
    return QDateTime::fromString(trimmed, Qt::ISODate);
}

QString CheckVerdict::key(Verdict verdict)
{
    switch (verdict) {
    case Passed:
        return QStringLiteral("passed");
    case Failed:
        return QStringLiteral("failed");
    case NeverChecked:
        break;
    }
    return QStringLiteral("never-checked");
}
