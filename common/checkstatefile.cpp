/*
 * Reads and replaces the check-state file through a descriptor of its directory, so the steps of
 * one save stay in the same directory even if its path changes meanwhile. A save resolves the
 * links of its path, brings m_sections up to date in refresh(), sets the new values and hands the
 * whole text to replace(), which gives back the identity of the file it wrote. That identity, kept
 * with the path and m_valid, decides whether the next save may skip reading. A failure before the
 * rename clears m_valid, so values that never reached the disk are not reused. load() shares the
 * link and read steps only.
 */
#include "checkstatefile.h"

#include <posixio.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char CheckStateFile::FILE_NAME[] = "watcher.dat";
const char CheckStateFile::LAST_CHECK_KEY[] = "lastCheckDt";
const char CheckStateFile::LAST_ERROR_KEY[] = "lastErrorDt";

namespace {

// replace() builds names from this infix and length, and isTemporaryName() recognises them by the
// same two constants, so a change here also changes which leftovers are removed.
const char temporaryInfix[] = ".tmp.";
const int temporaryRandomLength = 6;
const int maxLinkHops = 8;
const int maxNameAttempts = 100;

// The kind decides what refresh() does: after Io the file is left where it is and the save fails,
// while TooLarge and Malformed concern the content, so the file is moved aside and a new one
// begun.
enum class Fault { None, Io, TooLarge, Malformed };

// The result must outlive the system call that uses its constData(); a temporary inside the call
// expression does, since it lives until the end of the full expression.
QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Plain ASCII ranges, not QChar's letter test, which would also accept letters that randomSuffix()
// never produces.
bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

QString randomSuffix()
{
    static const char characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    // sizeof counts the closing NUL, hence the minus one: bounded(62) gives an index from 0 to 61.
    for (int i = 0; i < temporaryRandomLength; ++i)
        suffix += QLatin1Char(characters[QRandomGenerator::global()->bounded(int(sizeof characters - 1))]);
    return suffix;
}

// Follows symbolic links from path to the file that is really meant, but
// only links that the service's own user or root made: anyone else's link
// could point the service's writes at a file of their choosing. refused
// tells a refused link from other faults.
QString linkTarget(const QString& link)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(encoded(link).constData(), target.data(), size_t(target.size()));
    // readlink() cuts a long target without an error and adds no NUL. A result that fills all 4096
    // bytes may therefore be cut and is refused; a shorter one is trimmed to the n bytes received.
    if (n <= 0 || n >= target.size())
        return QString();
    target.truncate(int(n));
    const QString name = QFile::decodeName(target);
    if (name.startsWith(QLatin1Char('/')))
        return name;
    // A relative target counts from the directory of the link, not from the working directory:
    // /run/a/f pointing to ../b/g becomes /run/a/../b/g.
    return QFileInfo(link).absolutePath() + QLatin1Char('/') + name;
}

bool resolve(const QString& path, CheckStateFile::Location& where, QString& error, bool& refused)
{
    refused = false;
    QString current = QFileInfo(path).absoluteFilePath();
    // Up to eight links are followed; the ninth lstat() must then find something that is not a
    // link. The bound also ends a loop of links pointing at each other.
    for (int hop = 0; hop <= maxLinkHops; ++hop) {
        struct stat st;
        const bool found = ::lstat(encoded(current).constData(), &st) == 0;
        if (!found && errno != ENOENT) {
            error = CheckStateFile::tr("Cannot examine %1: %2").arg(current, systemError(errno));
            return false;
        }
        // A missing file ends the search successfully, so a first save can create it. For a
        // dangling link that is the place the link names, not the link itself.
        if (!found || !S_ISLNK(st.st_mode)) {
            const QFileInfo info(current);
            where.dir = info.absolutePath();
            where.name = info.fileName();
            return true;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            refused = true;
            error = CheckStateFile::tr("Check-state file %1 is a symbolic link of user %2; it is not followed")
                            .arg(current).arg(st.st_uid);
            return false;
        }
        current = linkTarget(current);
        if (current.isEmpty()) {
            error = CheckStateFile::tr("Cannot examine %1: %2").arg(path, systemError(errno));
            return false;
        }
    }
    error = CheckStateFile::tr("Check-state file %1 leads through too many symbolic links").arg(path);
    return false;
}

// Reads the file name in dirFd into sections; st receives what the read
// file was. A missing file is not a fault: exists is then false.
bool readSections(int dirFd, const CheckStateFile::Location& where, CheckStateSections& sections,
                  bool& exists, struct stat& st, Fault& fault, QString& error)
{
    // Results are reset before the first possible return, so a missing file leaves empty sections,
    // no fault and exists false.
    sections.clear();
    fault = Fault::None;
    exists = false;
    // O_NONBLOCK: a FIFO planted in place of the file must not hang the
    // service; it is refused below as not a regular file.
    const int fd = posixio::safeOpenAt(dirFd, encoded(where.name).constData(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd == -1) {
        if (errno == ENOENT)
            return true;
        fault = Fault::Io;
        error = CheckStateFile::tr("Cannot open %1: %2").arg(where.path(), systemError(errno));
        return false;
    }
    exists = true;
    QByteArray text;
    bool truncated = false;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        fault = Fault::Io;
        error = CheckStateFile::tr("Check-state file %1 is not a regular file").arg(where.path());
        posixio::safeClose(fd);
        return false;
    }
    // The size is checked first, so that a huge sparse file costs nothing;
    // the bounded read catches a file that grows meanwhile.
    if (ok && st.st_size <= CheckStateFile::MAX_SIZE)
        ok = posixio::readAll(fd, text, CheckStateFile::MAX_SIZE, &truncated);
    // Closing may change errno, so the cause of a failed fstat() or read is saved first.
    const int readError = errno;
    posixio::safeClose(fd);
    if (!ok) {
        fault = Fault::Io;
        error = CheckStateFile::tr("Cannot read %1: %2").arg(where.path(), systemError(readError));
        return false;
    }
    // A file of exactly MAX_SIZE, 1048576 bytes, is still accepted; one byte more is not. An
    // oversized file reaches this test unread, with ok still true from fstat().
    if (st.st_size > CheckStateFile::MAX_SIZE || truncated) {
        fault = Fault::TooLarge;
        error = CheckStateFile::tr("larger than %1 bytes").arg(CheckStateFile::MAX_SIZE);
        return false;
    }
    if (!sections.parse(text, error)) {
        fault = Fault::Malformed;
        return false;
    }
    return true;
}

// Renames the file aside under a name not yet taken; never replaces or
// deletes anything.
bool keepAside(int dirFd, const QString& name, QString& keptName, QString& error)
{
    // Taken once, so that further attempts differ only in their number even when the second
    // changes meanwhile.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt) {
        keptName = CheckStateFile::keptAsideName(name, stamp, attempt);
        if (::renameat2(dirFd, encoded(name).constData(), dirFd, encoded(keptName).constData(),
                        RENAME_NOREPLACE) == 0)
            return true;
        // The name is taken: the next attempt appends -2, then -3, up to maxNameAttempts.
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            break;
        // A file system without RENAME_NOREPLACE: a second hard link never
        // replaces anything either.
        if (::linkat(dirFd, encoded(name).constData(), dirFd, encoded(keptName).constData(), 0) == 0) {
            // The old name goes only after the second link exists, so the content has at least one
            // name throughout.
            if (::unlinkat(dirFd, encoded(name).constData(), 0) == 0)
                return true;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    error = systemError(errno);
    return false;
}

} // namespace

bool CheckStateFile::isTemporaryName(const QString& name, const QString& fileName)
{
    // For watcher.dat the prefix is watcher.dat.tmp. with 16 characters, so only names of exactly
    // 22 characters go on to the suffix check.
    const QString prefix = fileName + QLatin1String(temporaryInfix);
    if (name.size() != prefix.size() + temporaryRandomLength || !name.startsWith(prefix))
        return false;
    for (int i = prefix.size(); i < name.size(); ++i) {
        if (!isNameCharacter(name.at(i)))
            return false;
    }
    return true;
}

QString CheckStateFile::keptAsideName(const QString& fileName, const QString& stamp, int attempt)
{
    QString name = fileName + QStringLiteral(".bad-") + stamp;
    if (attempt > 1)
        name += QLatin1Char('-') + QString::number(attempt);
    return name;
}

// Device and inode reveal a file put in place of the old one; size and modification time reveal an
// edit in place. The nanoseconds tell apart changes within one second.
CheckStateFile::Identity CheckStateFile::identityOf(const struct stat& st)
{
    Identity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.mtimeSec = st.st_mtim.tv_sec;
    identity.mtimeNsec = st.st_mtim.tv_nsec;
    return identity;
}

bool CheckStateFile::load(const QString& path, CheckStateSections& out, QString& error)
{
    out.clear();
    Location where;
    bool refused = false;
    if (!resolve(path, where, error, refused))
        return false;
    const int dirFd = posixio::safeOpen(encoded(where.dir).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd == -1) {
        // A missing directory counts as a missing file: success with empty sections.
        if (errno == ENOENT)
            return true;
        error = tr("Cannot open %1: %2").arg(where.dir, systemError(errno));
        return false;
    }
    bool exists = false;
    struct stat st;
    Fault fault = Fault::None;
    const bool ok = readSections(dirFd, where, out, exists, st, fault, error);
    posixio::safeClose(dirFd);
    // These two faults carry only a bare reason, so the path is added here; the Io messages
    // already name it.
    if (fault == Fault::TooLarge || fault == Fault::Malformed)
        error = tr("Check-state file %1 cannot be used: %2").arg(where.path(), error);
    return ok;
}

bool CheckStateFile::save(const QString& path, const QString& group, const Values& values, QString& error)
{
    Location where;
    bool refused = false;
    if (!resolve(path, where, error, refused)) {
        // Only a refused link is logged here; other resolve errors reach the caller through error
        // alone.
        if (refused)
            warnOnce(error);
        m_valid = false;
        return false;
    }
    const int dirFd = posixio::safeOpen(encoded(where.dir).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd == -1) {
        error = tr("Cannot open %1: %2").arg(where.dir, systemError(errno));
        m_valid = false;
        return false;
    }
    const bool ok = saveIn(dirFd, where, group, values, error);
    posixio::safeClose(dirFd);
    // After a successful save the same fault, should it return, is news again and is logged once
    // more.
    if (ok)
        m_lastWarning.clear();
    return ok;
}

bool CheckStateFile::save(const QString& path, const QString& group, const QString& key, const QString& value)
{
    // A fresh object starts with m_valid false, so refresh() cannot skip the read. The error text
    // stays in this call; the caller gets only the result.
    CheckStateFile file;
    QString error;
    return file.save(path, group, {{key, value}}, error);
}

bool CheckStateFile::saveIn(int dirFd, const Location& where, const QString& group, const Values& values,
                            QString& error)
{
    bool exists = false;
    struct stat st;
    if (!refresh(dirFd, where, exists, st, error)) {
        m_valid = false;
        return false;
    }
    // Set after refresh(), because reading the file replaces everything in m_sections. Other
    // groups and keys from the file remain and are written back with the new values.
    for (const auto& value : values)
        m_sections.setValue(group, value.first, value.second);
    const QByteArray text = m_sections.toText();
    Identity written;
    if (!replace(dirFd, where, text, exists ? &st : nullptr, written, error)) {
        // The file on disk is the old one: read it again next time, so a
        // lost value stays lost rather than coming back later.
        m_valid = false;
        return false;
    }
    // Some values read back differently from how they are held. Parsing the text just written
    // gives memory the same state a later read of the file would, so skipping that read changes
    // nothing.
    if (m_sections.changesWhenReadBack()) {
        QString ignored;
        m_sections.parse(text, ignored);
    }
    // Recorded only after the rename succeeded. Path, identity and m_valid belong together:
    // m_valid may be true only while m_sections matches the file they describe.
    m_knownPath = where.path();
    m_known = written;
    m_valid = true;
    // The new file is already in place here, so a failed sync reports an error but leaves m_valid
    // true: memory and the visible file agree.
    if (!posixio::syncDirectoryFd(dirFd)) {
        error = tr("Cannot sync %1: %2").arg(where.dir, systemError(errno));
        return false;
    }
    return true;
}

// Makes the sections in memory those of the file as it is now, reading it
// only when it is not the file last written or read. A file that cannot
// be used is kept aside and the sections start empty.
bool CheckStateFile::refresh(int dirFd, const Location& where, bool& exists, struct stat& st, QString& error)
{
    // Links were followed in resolve(), so one that appears here since then is not followed; it
    // fails the regular-file test below.
    exists = ::fstatat(dirFd, encoded(where.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        error = tr("Cannot examine %1: %2").arg(where.path(), systemError(errno));
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        error = tr("Check-state file %1 is not a regular file").arg(where.path());
        warnOnce(error);
        return false;
    }
    // The path is compared too, as one object may be asked to save to different files. Even when
    // the read is skipped, st is filled and later supplies the owner and mode for replace().
    if (m_valid && exists && m_knownPath == where.path() && identityOf(st) == m_known)
        return true;
    // Cleared before reading, since readSections() empties m_sections at once; only a completed
    // replacement in saveIn() sets it again.
    m_valid = false;
    Fault fault = Fault::None;
    if (readSections(dirFd, where, m_sections, exists, st, fault, error))
        return true;
    if (fault == Fault::Io) {
        warnOnce(error);
        return false;
    }
    QString keptName;
    QString keepError;
    if (!keepAside(dirFd, where.name, keptName, keepError)) {
        error = tr("Check-state file %1 cannot be used (%2) nor kept aside: %3").arg(where.path(), error, keepError);
        warnOnce(error);
        return false;
    }
    qWarning() << tr("Check-state file %1 cannot be used (%2); kept as %3, a new one is started")
                          .arg(where.path(), error, where.dir + QLatin1Char('/') + keptName);
    m_sections.clear();
    // The old name is free now. With exists false, saveIn() passes no old file, so the new one
    // keeps its default owner and mode.
    exists = false;
    return true;
}

bool CheckStateFile::replace(int dirFd, const Location& where, const QByteArray& text, const struct stat* old,
                             Identity& written, QString& error)
{
    QString temporary;
    int fd = -1;
    // O_EXCL makes the open fail on a name already present, so nothing is overwritten; only that
    // case is worth another random name, other errors end the loop.
    for (int attempt = 0; attempt < maxNameAttempts && fd == -1; ++attempt) {
        temporary = where.name + QLatin1String(temporaryInfix) + randomSuffix();
        // 0666 less the umask, as for any new file of the service.
        fd = posixio::safeOpenAt(dirFd, encoded(temporary).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd == -1 && errno != EEXIST)
            break;
    }
    if (fd == -1) {
        error = tr("Cannot create a temporary file in %1: %2").arg(where.dir, systemError(errno));
        return false;
    }
    bool ok = true;
    if (old) {
        // Owner first, mode second: changing the owner can clear the set-user-ID and set-group-ID
        // bits, which fchmod() then restores.
        posixio::tryChown(fd, old->st_uid, old->st_gid);
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    struct stat st;
    // The data is synced before the rename gives it the real name. fstat() comes after the
    // writing, so that size and modification time are final.
    ok = ok && posixio::writeAll(fd, text) && ::fdatasync(fd) == 0 && ::fstat(fd, &st) == 0;
    int failure = errno;
    // A failing close counts as a failed write, but does not hide an earlier cause already held in
    // failure.
    if (posixio::safeClose(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::renameat(dirFd, encoded(temporary).constData(), dirFd, encoded(where.name).constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        error = tr("Cannot write %1: %2").arg(where.path(), systemError(failure));
        // Should this fail too, the next start removes the temporary.
        if (::unlinkat(dirFd, encoded(temporary).constData(), 0) != 0)
            error += QLatin1String("; ") + tr("Cannot remove %1: %2").arg(temporary, systemError(errno));
        return false;
    }
    // A rename within the directory keeps inode, size and modification time, so the values taken
    // under the temporary name match what refresh() later finds under the real one.
    written = identityOf(st);
    return true;
}

void CheckStateFile::warnOnce(const QString& message)
{
    // The same fault comes back at every check; say it until a save works
    // again, not every 30 seconds.
    if (message == m_lastWarning)
        return;
    // Only the latest text is remembered, so a different message is logged at once.
    m_lastWarning = message;
    qWarning() << message;
}

void CheckStateFile::removeStaleTemporaries(const QString& path)
{
    QList<Location> places;
    // The unresolved place comes first: saves made while the path was no link left their
    // temporaries there.
    places << Location{QFileInfo(path).absolutePath(), QFileInfo(path).fileName()};
    Location target;
    QString error;
    bool refused = false;
    if (resolve(path, target, error, refused) && target.dir != places.first().dir)
        places << target;
    for (const Location& place : places) {
        const int dirFd = posixio::safeOpen(encoded(place.dir).constData(), O_RDONLY | O_DIRECTORY);
        if (dirFd == -1)
            continue;
        // The wildcard is only a first selection; watcher.dat.tmp.backup matches it but is dropped
        // by isTemporaryName() for its seven-character suffix.
        const QStringList candidates = QDir(place.dir).entryList(
                    {place.name + QLatin1String(temporaryInfix) + QLatin1Char('*')},
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : candidates) {
            struct stat st;
            // The entry itself is examined, not a link's target, so symbolic links and directories
            // with a fitting name stay, as do files of other users.
            if (!isTemporaryName(name, place.name)
                    || ::fstatat(dirFd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
                    || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            const QString file = place.dir + QLatin1Char('/') + name;
            if (::unlinkat(dirFd, encoded(name).constData(), 0) == 0)
                qDebug() << tr("Removed %1, left behind by an interrupted save").arg(file);
            else
                qWarning() << tr("Cannot remove %1: %2").arg(file, systemError(errno));
        }
        posixio::safeClose(dirFd);
    }
}
