#ifndef CHECKSTATEFILE_H
#define CHECKSTATEFILE_H

#include "checkstatesections.h"

#include <scopedfd.h>

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <sys/types.h>

// The check-state file "watcher.dat" on disk: where it really is, how it
// is read, and how it is changed.
//
// Every check's times must be in the file as the check runs, but flash
// wears with every byte and every sync, and a pass of a thousand daemons
// would rewrite a 55 KiB file a thousand times. So the file is written in
// three ways, each leaving a file that reads whole at every moment:
//  - in place: a value whose text keeps its width (a date-time replacing
//    one) is written over the old one with one pwrite; nothing else moves,
//    and only the touched page is dirty;
//  - appended: a key or section the file lacks is added at its end under
//    the section's header again, which a reader takes as a later part of
//    the same section (valid INI, and QSettings reads the newer value);
//  - replaced: the whole text goes into a temporary file beside it, is
//    synced, renamed over the file and the directory synced, so a crash or
//    a full disk leaves either the old file or the new one.
// record() writes in place or appends and syncs nothing (it replaces only
// a file it does not know the layout of: new, or changed by someone else,
// or not in QSettings' own order); commit() is the
// durable point: it syncs once, or replaces the file once by its clean
// text when appends made it untidy. save() is record() plus the sync at
// once, for what must survive a power cut before the caller acts (an error
// time before the restart). A power cut can so take away at most what was
// recorded since the last sync, and only as values of those checks.
//
// The sections stay in memory between writes; the file is read again only
// when it is no longer the one this object last wrote or read (someone
// replaced, edited, truncated or deleted it). A file that is too large or
// not valid INI is renamed aside and a new one started with whatever of it
// could still be read; only the newest KEPT_ASIDE_MAX such files stay, and
// of the files others put in place during one run only the first is kept.
// The file this object writes never passes MAX_SIZE, the bound its reader
// sets, so it is never kept aside for its size: sections are all kept
// while they fit, and only a write that would pass the bound removes
// sections of programs not supervised now, the longest unchecked first,
// down to TRIMMED_SIZE (so that a daemon that makes a new name at every
// pass costs one such removal per many passes, not one per pass). A
// symbolic link in place of the file is followed only when it belongs to
// the service's own user or to root.
class CheckStateFile
{
    // For the texts tools show; the service logs its own untranslated.
    Q_DECLARE_TR_FUNCTIONS(CheckStateFile)
public:
    // Larger files are not read, and none is written.
    static constexpr qint64 MAX_SIZE = 1024 * 1024;
    // What a write that would pass MAX_SIZE leaves, at most, once it has
    // removed sections of programs not supervised now.
    static constexpr qint64 TRIMMED_SIZE = MAX_SIZE - MAX_SIZE / 8;
    // Files kept aside, the newest first; older ones are removed.
    static constexpr int KEPT_ASIDE_MAX = 3;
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

    // Sets each key of values in group to its text, in the file at once and
    // durably. false with errorString when the new content is not safely on
    // disk. Failures are also logged: once when a run of them begins, and
    // once when it ends, which only a write that needed new space (an
    // append, a replace) can tell: on a full disk a value rewritten in
    // place still succeeds.
    bool save(const QString& path, const QString& group, const Values& values, QString* errorString = nullptr);

    // Sets each key of values in group to its text, in the file at once;
    // on disk for good at the next commit() or save().
    bool record(const QString& path, const QString& group, const Values& values, QString* errorString = nullptr);

    // Makes all that was recorded durable, with one sync (or one replace
    // when the file needs its clean text again). Nothing when all is.
    bool commit(const QString& path, QString* errorString = nullptr);

    // Sections of the programs supervised now: never removed to keep the
    // file within MAX_SIZE. Until it is given, no section is removed, and a
    // write that would pass the bound fails.
    void setSupervised(const QSet<QString>& sections);

    // How many sections this object holds in memory: no more than the file
    // it last wrote or read, so memory keeps the file's bound.
    int sectionCount() const { return m_sections.sectionNames().size(); }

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
    enum class Outcome { Done, NotPossible, Failed };

    static Identity identityOf(const struct stat& st);
    bool write(const QString& path, const QString& group, const Values& values, bool durable, QString& error);
    bool writeOpenFile(const QString& path, const QString& group, const Values& values, bool durable,
                       QString& error, bool& ok);
    // Sets the values in memory; the keys set, none for invalid names.
    QStringList setValues(const QString& group, const Values& values);
    // The file at where, open for writing: the one kept open when it is
    // still the file last known, else opened now and kept.
    bool openForPatch(int dirFd, const Location& where);
    void closeOpenFile();
    bool writeIn(int dirFd, const Location& where, const QString& group, const Values& values, bool durable,
                 QString& error);
    bool commitIn(int dirFd, const Location& where, QString& error);
    // Where path really is, and its directory opened.
    bool openDirectory(const QString& path, Location& where, posixio::ScopedFd& dirFd, QString& error);
    bool refresh(int dirFd, const Location& where, bool& exists, struct stat& st, QString& error);
    void learnLayout(const QByteArray& text);
    Outcome patch(int dirFd, const Location& where, const QString& group, const QStringList& keys, bool durable,
                  QString& error);
    // Removes sections nobody supervises so that text fits the bound;
    // false, nothing removed, when they are not enough.
    bool fitWithinBound(const Location& where, CheckStateSections::Spans& spans, QByteArray& text, QString& error);
    bool replaceAll(int dirFd, const Location& where, const struct stat* old, QString& error);
    bool replace(int dirFd, const Location& where, const QByteArray& text, const struct stat* old,
                 Identity& written, QString& error);
    void keepAsideOrDrop(int dirFd, const Location& where, const QString& reason, bool foreign);
    static void removeOldKeptAside(int dirFd, const Location& where);
    void report(bool ok, const QString& path, const QString& error);

    CheckStateSections m_sections;
    QString m_knownPath;
    Identity m_known;
    bool m_valid = false;
    // Where each value stands in the file as it is on disk; valid while
    // m_layoutKnown.
    CheckStateSections::Spans m_spans;
    bool m_layoutKnown = false;
    // The file is the text m_sections gives (no appends since).
    bool m_tidy = false;
    // Written since the last sync.
    bool m_unsynced = false;
    QSet<QString> m_supervised;
    bool m_supervisedKnown = false;
    // The section of the write under way, kept like a supervised one.
    QString m_writing;
    bool m_failing = false;
    // The last write or commit took new space in the file system: appended
    // or replaced the file.
    bool m_grew = false;
    bool m_foreignKeptAside = false;
    // The file last patched, kept open for the next write of the pass while
    // its name, given as m_openPath, still leads straight to it unchanged;
    // closed at every commit and whenever the file is replaced or read
    // again. m_openPath is empty when the name went through a link.
    posixio::ScopedFd m_open;
    dev_t m_openDevice = 0;
    ino_t m_openInode = 0;
    Location m_openWhere;
    QString m_openPath;
};

#endif
