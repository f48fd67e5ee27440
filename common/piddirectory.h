#ifndef PIDDIRECTORY_H
#define PIDDIRECTORY_H

#include <QByteArray>
#include <QFileInfo>
#include <QFileInfoList>
#include <QList>
#include <QString>

// The PID files of one directory.
class PidDirectory
{
public:
    // Files (links to files included) named "*.pid" in any letter case,
    // hidden ones left out, in name order without regard to case. Empty
    // for a missing or unreadable directory.
    static QFileInfoList pidFiles(const QString& dir);

    // The program a PID file belongs to: its name up to the first dot.
    static QString appName(const QFileInfo& file);

    // The names that pidFiles() passes over without a word because they do
    // not decode in the locale's encoding (UTF-8 in the service) but would
    // otherwise be listed: such a file can be neither read nor named by the
    // checks, so at least its raw bytes can be reported.
    static QList<QByteArray> undecodableNames(const QString& dir);

    // The rule behind undecodableNames(), for one name as the directory
    // holds it.
    static bool isUndecodablePidName(const QByteArray& name);
};

#endif
