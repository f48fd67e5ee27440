#ifndef SYNCCOUNTER_H
#define SYNCCOUNTER_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// Counts the calls that make a program's writes durable, by running it
// under strace (following its threads and children). A sync of a
// descriptor open on a directory is told apart from a sync of file data by
// what the path is when the trace is read: files synced before a rename are
// gone or are files by then, directories stay directories.
class SyncCounter
{
public:
    struct Counts
    {
        int dataSyncs = 0;   // fsync, fdatasync, sync_file_range on files
        int dirSyncs = 0;    // fsync, fdatasync on directories
        int fsSyncs = 0;     // sync, syncfs: whole file systems
        int renames = 0;
        int writeOpens = 0;  // opens for writing or creating, of files

        Counts& operator+=(const Counts& other);
    };

    // strace's path, empty when it is not installed.
    static QString strace();

    // Runs program with arguments in environment under strace; false when
    // strace or the program failed. segments gets one count for the stretch
    // before the program's first mark(), one for each stretch between two
    // marks, and one for the stretch after the last.
    static bool count(const QString& program, const QStringList& arguments, const QStringList& environment,
                      QVector<Counts>& segments);

    // Runs program with arguments in environment under strace with its
    // options (where the output goes among them); false when strace is
    // missing or either failed.
    static bool runTraced(const QStringList& options, const QString& program, const QStringList& arguments,
                          const QStringList& environment);

    // Called by the traced program between the stretches it wants counted
    // apart: an open that fails and that strace records.
    static void mark();

    // Adds one line of strace's output ("PID [TIME] call(...) = result") to
    // counts.
    static void countLine(const QByteArray& line, Counts& counts);

private:
    static QByteArray descriptorPath(const QByteArray& call);
    static QByteArray firstQuoted(const QByteArray& call);
};

#endif
