#ifndef RESTARTLOG_H
#define RESTARTLOG_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class RestartMarkerCounter;

// The log file of the service's current run and the restarts logged in it.
class RestartLog
{
public:
    // The log of the run that started at serviceStart: the newest
    // "tendwell_<yyyyMMdd-HHmmss>*.log" in logDir or logDir/old (the
    // service's start-up archive may have moved it there) whose start time
    // is not before serviceStart. Empty when there is none.
    static QString currentLogFile(const QString& logDir, const QDateTime& serviceStart);

    // Pure: the newest of these file names whose start time is not before
    // serviceStart (whole seconds, local time); -1 when none is.
    static int pickCurrent(const QStringList& fileNames, const QDateTime& serviceStart);

    // Streams the file through counter, never holding more than one piece
    // of it in memory. false when it cannot be opened or read.
    static bool count(const QString& path, RestartMarkerCounter& counter);
};

#endif
