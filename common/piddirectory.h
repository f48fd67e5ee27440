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
    // Names of the files (links to files included) named "*.pid" in any
    // letter case, hidden ones left out, in name order without regard to
    // case, as QDir would list them, in one pass of the directory. Only the
    // names are held, not a QFileInfo for each: a directory of a hundred
    // thousand entries stays a few megabytes. Names that do not decode in
    // the locale's encoding go to undecodable, when given (sorted by
    // bytes), not into the result. Empty for a missing or unreadable
    // directory.
    static QList<QByteArray> pidFileNames(const QString& dir, QList<QByteArray>* undecodable = nullptr);

    // The same as QFileInfo objects, for callers that want them.
    static QFileInfoList pidFiles(const QString& dir);

    // The program a PID file named name belongs to: up to the first dot.
    static QString appName(const QString& fileName);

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
