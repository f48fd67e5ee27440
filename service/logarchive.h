#ifndef LOGARCHIVE_H
#define LOGARCHIVE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

// Moves the daemons' log files into the archive directory. A move never
// replaces a file already in the archive and never loses the source: when
// it cannot be completed the file stays where it was.
//
// Everything is done relative to descriptors of the two directories, opened
// once: a directory renamed or replaced by a link while the archive runs
// cannot redirect the moves.
class LogArchive
{
public:
    // "a*.log*", "A*.log*", ... "z*.log*", "Z*.log*".
    static QStringList namePatterns();

    // Pure: whether namePatterns() select a file name, matched as QDir
    // matches them (whole name, ignoring case by Unicode case folding, so
    // that the Kelvin sign stands for "k" and the long s for "s"), without
    // building anything. name holds size bytes of a file name as the
    // directory lists it. Unlike QDir, which passes over a name it cannot
    // decode, such a name is selected when its bytes match.
    static bool isLogName(const char* name, std::size_t size);

    // Regular files (or symlinks to them) directly in logDir whose names
    // match namePatterns(), sorted by name ignoring case.
    static QStringList selectLogFiles(const QString& logDir);

    // Renames from to to, failing when to exists. Across file systems a
    // regular file is copied in full and synced before the source is
    // removed; a symbolic link is never followed there, and stays. false
    // with the reason in errorString when from stays.
    static bool moveNoReplace(const QString& from, const QString& to, QString* errorString = nullptr);

    // Moves every selected file of logDir into archiveDir under the same
    // name, except runningLog (a name in logDir, the log the running
    // program writes: the next start archives it whole) while it is a
    // regular file of the service's user with one name; anything else
    // planted at that name is moved like any log. Files that cannot
    // be moved stay in logDir. A relative archiveDir ("old") is taken inside
    // logDir. The archive is a directory, or a symbolic link to one that
    // root or the service's own user made (a device may put its archive on
    // a larger partition); anyone else's link, a link to a link, or
    // anything else at its name is refused and nothing is moved, so that no
    // log goes, and no retention later reaches, where someone else pointed
    // it. false, with one line per problem in errorString, when the archive
    // cannot be used or a file stayed; a missing logDir leaves errorString
    // empty, as there is nothing to move.
    static bool archive(const QString& logDir, const QString& archiveDir, QString* errorString = nullptr,
                        const QByteArray& runningLog = QByteArray());

    // Copies the whole of source into the empty target, leaving the holes of
    // a sparse source as holes (a mostly empty 2 GiB log stays small), and
    // gives target the size source had when the copy began.
    static bool copyKeepingHoles(int source, int target);
};

#endif
