#ifndef CHECKVERDICT_H
#define CHECKVERDICT_H

#include <QDateTime>
#include <QString>

// What the service concluded at its last check of one program, from the two
// times it records for it.
class CheckVerdict
{
public:
    enum Verdict {
        NeverChecked,
        Passed,
        Failed,
    };

    // A check whose error time is not earlier than its check time failed:
    // the service writes the error time right after the check time of the
    // same check. An invalid check time means never checked; an invalid
    // error time means no failure was ever recorded.
    static Verdict decide(const QDateTime& lastCheck, const QDateTime& lastError);

    // The service writes local times as ISO 8601 without offset; anything
    // else reads as an invalid time.
    static QDateTime parseTime(const QString& text);

    // Stable, untranslated names for the machine-readable outputs.
    static QString key(Verdict verdict);
};

#endif
