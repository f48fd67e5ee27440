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
    // "tendwell_<yyyyMMdd-HHmmss>*.log" in logDir or logDir/old whose start
    // time is not before serviceStart. The service's start-up archive moves
    // its own fresh log into old/, and its logger then goes on in a new file
    // of the same name in logDir, so the run's messages may be in both:
    // every path with that name is given, logDir first. Empty when none.
    static QStringList currentLogFiles(const QString& logDir, const QDateTime& serviceStart);

    // Pure: the newest of these file names whose start time is not before
    // serviceStart (whole seconds, local time); -1 when none is.
    static int pickCurrent(const QStringList& fileNames, const QDateTime& serviceStart);

    // Streams the file through counter, never holding more than one piece
    // of it in memory. false when it cannot be opened or read.
    static bool count(const QString& path, RestartMarkerCounter& counter);
};

#endif
