#ifndef TEXTREPORT_H
#define TEXTREPORT_H

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

struct StatusReport;
struct VersionList;

// The outputs meant for people.
class TextReport
{
    Q_DECLARE_TR_FUNCTIONS(TextReport)
public:
    static QString status(const StatusReport& report, bool withProbe);
    static QString versions(const VersionList& list);

    // "2 min ago" for a time secondsAgo before now; negative values are in
    // the future (the clock was set back).
    static QString relativeAge(qint64 secondsAgo);
    // Local time with its age, or a dash for an invalid time.
    static QString timeWithAge(const QDateTime& when, const QDateTime& now);
    // Control characters as escapes, so that a hostile file name cannot
    // break the table or the terminal.
    static QString printable(const QString& text);
};

#endif
