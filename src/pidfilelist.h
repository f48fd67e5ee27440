#ifndef PIDFILELIST_H
#define PIDFILELIST_H

#include <QFileInfoList>
#include <QString>

class QFileInfo;

// Which files of a PID directory count as PID files, in which order they
// are checked, and which program each one belongs to. Kept in one place so
// that every reader of the PID directories agrees with the service.
class PidFileList
{
public:
    // The "*.pid" regular files of dir (links to them included; no
    // directories, hidden entries or special files), by name ignoring case.
    static QFileInfoList list(const QString& dir);

    // The application name of a PID file: its name up to the first dot.
    static QString appName(const QFileInfo& file);
};

#endif
