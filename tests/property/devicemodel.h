#ifndef DEVICEMODEL_H
#define DEVICEMODEL_H

#include "propertystep.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// What the property test believes about the device: its daemon PID files,
// its process table, how ps and the restarts behave, and whether the
// service runs. From it come the facts each pass must honour: which
// application names a pass restarts and which it must leave alone.
class DeviceModel
{
public:
    struct PidFile
    {
        QString kind;  // as in PropertyStep: plain, invalid, private, ...
        int pid = 0;
    };

    QMap<QString, PidFile> files;
    QMap<int, QString> processes;  // PID -> command line
    QString ps = QStringLiteral("normal");
    bool sudoFails = false;
    bool serviceUp = true;
    int churnSerial = 0;
    QStringList churnFiles;

    static QString appName(const QString& fileName);
    static QString churnFileName(int serial);
    static int churnPid(int serial);

    bool allows(const PropertyStep& step) const;
    void apply(const PropertyStep& step);

    // Names that have a PID file in the directory.
    QSet<QString> supervisedNames() const;
    // Whether a pass asks ps about the file: it holds a PID and is a
    // regular file, or an own link to one.
    static bool isProbed(const PidFile& file);
    // Whether the file's process is the daemon it names, as ps shows it.
    bool isRunning(const QString& fileName) const;
    // Names with a probed PID file that does not name their daemon: a
    // pass restarts each of them.
    QSet<QString> deadNames() const;
    // Names whose every probed PID file names their running daemon: a pass
    // restarts none of them.
    QSet<QString> liveNames() const;
};

#endif
