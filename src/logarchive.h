#ifndef LOGARCHIVE_H
#define LOGARCHIVE_H

#include <QString>
#include <QStringList>

// Moves the daemons' log files into the archive directory. A move never
// replaces a file already in the archive and never loses the source: when
// it cannot be completed the file stays where it was.
class LogArchive
{
public:
    // "a*.log*", "A*.log*", ... "z*.log*", "Z*.log*".
    static QStringList namePatterns();

    // Regular files (or symlinks to them) directly in logDir whose names
    // match namePatterns(), sorted by name ignoring case.
    static QStringList selectLogFiles(const QString& logDir);

    // Renames from to to, failing when to exists. Across file systems the
    // file is copied in full and synced before the source is removed.
    static bool moveNoReplace(const QString& from, const QString& to);

    // Moves every selected file of logDir into archiveDir under the same
    // name; files that cannot be moved stay in logDir.
    static void archive(const QString& logDir, const QString& archiveDir);
};

#endif
