#ifndef WATCHERSTATE_H
#define WATCHERSTATE_H

#include <QDateTime>
#include <QMap>
#include <QString>

// The service's record of its checks ("watcher.dat" in the run directory),
// read back. Read-only: nothing here ever writes the file.
class WatcherState
{
public:
    struct Times {
        QString lastCheckText;
        QString lastErrorText;
        QDateTime lastCheck;
        QDateTime lastError;
    };

    // Reads every section of the file at path into sections (keyed by the
    // section name as the service wrote it). A missing file is no error: it
    // gives no sections and true. false, with a reason in errorString, when
    // the file exists but cannot be read or is refused.
    static bool load(const QString& path, QMap<QString, Times>& sections, QString& errorString);
};

#endif
