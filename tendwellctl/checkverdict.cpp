#include "checkverdict.h"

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
