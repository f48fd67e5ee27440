#ifndef CHECKSTATEFILE_H
#define CHECKSTATEFILE_H

#include "checkstatesections.h"

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>

#include <sys/types.h>

// The check-state file "watcher.dat" on disk: where it really is, how it
// is read, and how it is replaced. Every save writes the whole new text
// into a temporary file beside it, syncs that once, renames it over the
// file and syncs the directory once, so a crash or a full disk leaves
// either the old file or the new one, never a mix.
//
// The sections stay in memory between saves; the file is read again only
// when it is no longer the one this object last wrote or read (someone
// replaced, edited, truncated or deleted it). A file that is too large or
// not valid INI is renamed aside, never deleted, and a new one started. A
// symbolic link in place of the file is followed only when it belongs to
// the service's own user or to root.
class CheckStateFile
{
    Q_DECLARE_TR_FUNCTIONS(CheckStateFile)
public:
    // Larger files are not read: the service writes a few hundred bytes.
    static constexpr qint64 MAX_SIZE = 1024 * 1024;
    // The file's name in the run directory, and the two keys of a section.
    static const char FILE_NAME[];
    static const char LAST_CHECK_KEY[];
    static const char LAST_ERROR_KEY[];

    typedef QList<QPair<QString, QString>> Values;

    // Where a file really is, once own symbolic links are followed.
    struct Location
    {
        QString dir;
        QString name;
        QString path() const { return dir + QLatin1Char('/') + name; }
    };

    // Reads the file at path as a save would (same link rule, same bound,
    // same parser) and changes nothing; for tools that only show the state.
    // A missing file gives empty sections. false with error on any fault,
    // a file that is too large or not valid INI included.
    static bool load(const QString& path, CheckStateSections& out, QString& error);

    // Sets each key of values in group to its text, then replaces the file
    // once. false with error when the new content is not safely on disk.
    bool save(const QString& path, const QString& group, const Values& values, QString& error);

    // One save by an object that lives for this call only, so the file is
    // read first every time; for callers that save once, not per check.
    static bool save(const QString& path, const QString& group, const QString& key, const QString& value);

    // Removes the temporary files that saves interrupted by a crash left
    // beside the file at path (and beside the target of an own link):
    // regular files of this process's user whose name is exactly the
    // temporary name pattern. Run it only while no save can be running.
    static void removeStaleTemporaries(const QString& path);

    // "<file name>.tmp.XXXXXX", X a letter or a digit.
    static bool isTemporaryName(const QString& name, const QString& fileName);
    // "<file name>.bad-yyyyMMdd-HHmmss", "-2", "-3"... when that is taken.
    static QString keptAsideName(const QString& fileName, const QString& stamp, int attempt);

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 mtimeSec = 0;
        qint64 mtimeNsec = 0;
        bool operator==(const Identity& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && mtimeSec == o.mtimeSec
                    && mtimeNsec == o.mtimeNsec;
        }
    };
    static Identity identityOf(const struct stat& st);
    bool saveIn(int dirFd, const Location& where, const QString& group, const Values& values, QString& error);
    bool refresh(int dirFd, const Location& where, bool& exists, struct stat& st, QString& error);
    bool replace(int dirFd, const Location& where, const QByteArray& text, const struct stat* old,
                 Identity& written, QString& error);
    void warnOnce(const QString& message);

    CheckStateSections m_sections;
    QString m_knownPath;
    Identity m_known;
    bool m_valid = false;
    QString m_lastWarning;
};

#endif
