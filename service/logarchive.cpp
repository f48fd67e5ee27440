#include "logarchive.h"

#include "logtext.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QChar>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Not an errno value of the system: a source that is no regular file.
const int notRegularFile = -1;

bool seekTo(int fd, off_t offset)
{
    return ::lseek(fd, offset, SEEK_SET) == offset;
}

// Copies bytes [from, to) of source to the same offsets of target; stops
// early, without error, where source ends sooner.
bool copyRange(int source, int target, off_t from, off_t to)
{
    if (!seekTo(source, from) || !seekTo(target, from))
        return false;
    char buffer[65536];
    off_t left = to - from;
    while (left > 0) {
        const qint64 want = qMin<qint64>(qint64(sizeof buffer), qint64(left));
        const qint64 n = posixio::readFully(source, buffer, want);
        if (n < 0)
            return false;
        if (n > 0 && !posixio::writeAll(target, buffer, n))
            return false;
        if (n < want)
            return true;
        left -= off_t(n);
    }
    return true;
}

// Writes a complete, synced copy of source under a temporary name in
// toDir; its name in tempName. Returns 0 or an errno value.
int copyToTemporary(int source, const struct stat& st, int toDir, const char* name, QByteArray& tempName)
{
    // Hidden, so that no listing of the archive takes it for a log.
    std::string created;
    const int fd = posixio::createTempAt(toDir, std::string(".") + name + '.', 0600, &created);
    if (fd < 0)
        return -fd;
    const posixio::ScopedFd target(fd);
    tempName = QByteArray::fromStdString(created);
    posixio::tryChown(target.get(), st.st_uid, st.st_gid);
    // Synced before it gets its name: what close could still report is
    // already on disk.
    if (::fchmod(target.get(), st.st_mode & 07777) != 0 || !LogArchive::copyKeepingHoles(source, target.get())
            || !posixio::syncFile(target.get()))
        return errno != 0 ? errno : EIO;
    return 0;
}

// Why name stays in the log directory, for the log.
QString reasonText(int error)
{
    switch (error) {
    case EEXIST:
        return QStringLiteral("the archive already holds a file of that name");
    case ELOOP:
        return QStringLiteral("it is a symbolic link, which is not followed onto another file system");
    case notRegularFile:
        return QStringLiteral("it is not a regular file");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Returns 0 or an errno value (notRegularFile for a source that is no
// regular file).
int copyAcrossFileSystems(int fromDir, const char* from, int toDir, const char* to)
{
    // Never followed: a link planted in the log directory must not turn
    // a file it points to into a copy that others may read.
    const posixio::ScopedFd source(posixio::safeOpenAt(fromDir, from,
                                                       O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!source.isOpen())
        return errno;
    struct stat st;
    if (::fstat(source.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return notRegularFile;
    QByteArray tempName;
    int error = copyToTemporary(source.get(), st, toDir, to, tempName);
    if (error == 0)
        error = posixio::renameNoReplaceAt(toDir, tempName.constData(), toDir, to);
    if (error != 0) {
        if (!tempName.isEmpty())
            ::unlinkat(toDir, tempName.constData(), 0);
        return error;
    }
    // The copy is on disk under its final name before the original goes;
    // when the original cannot go, the copy is withdrawn so that the file
    // exists once.
    if (!posixio::syncDirectoryFd(toDir))
        error = errno;
    else if (::unlinkat(fromDir, from, 0) != 0)
        error = errno;
    if (error != 0)
        ::unlinkat(toDir, to, 0);
    return error;
}

// Returns 0 or an errno value. A link is renamed as a link; it is never
// followed.
int moveAt(int fromDir, const char* from, int toDir, const char* to)
{
    const int error = posixio::renameNoReplaceAt(fromDir, from, toDir, to);
    if (error != EXDEV)
        return error;
    return copyAcrossFileSystems(fromDir, from, toDir, to);
}

// What QDir::Files lists: a regular file, or a symbolic link to one.
bool isFileEntry(int dirFd, const struct dirent* entry)
{
    if (entry->d_type == DT_REG)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

struct LogName
{
    QByteArray name;
    QString sortKey;
};

// The log files of the open directory, in the order QDir::Name |
// QDir::IgnoreCase gave: by the lower-cased name. Only names that match
// are looked at further, so a directory full of other files costs one
// pass of readdir.
std::vector<QByteArray> listLogNames(int dirFd)
{
    std::vector<LogName> found;
    // fdopendir takes the descriptor over; the caller keeps its own.
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd == -1)
        return {};
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        posixio::safeClose(listFd);
        return {};
    }
    ::rewinddir(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::size_t size = std::strlen(entry->d_name);
        if (!LogArchive::isLogName(entry->d_name, size) || !isFileEntry(dirFd, entry))
            continue;
        const QByteArray name(entry->d_name, int(size));
        found.push_back(LogName{name, QFile::decodeName(name).toLower()});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const LogName& a, const LogName& b) {
        const int byKey = a.sortKey.compare(b.sortKey);
        return byKey != 0 ? byKey < 0 : a.name < b.name;
    });
    std::vector<QByteArray> names;
    names.reserve(found.size());
    for (const LogName& entry : found)
        names.push_back(entry.name);
    return names;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Characters outside ASCII that Unicode case folding makes one of the
// letters a to z: QDir matches its wildcards ignoring case that way, so
// "k*.log*" has always selected names that begin with the Kelvin sign, and
// "s*.log*" those that begin with the long s.
const char* const foldsToAsciiLetter[] = {
    "\xE2\x84\xAA",  // U+212A KELVIN SIGN, folds to k
    "\xC5\xBF",      // U+017F LATIN SMALL LETTER LONG S, folds to s
};

// Bytes taken by the first character when it can begin a log name; 0 when
// it cannot.
std::size_t firstCharacterSize(const char* name, std::size_t size)
{
    if (size >= 1 && isAsciiLetter(name[0]))
        return 1;
    for (const char* letter : foldsToAsciiLetter) {
        const std::size_t length = std::strlen(letter);
        if (size >= length && std::memcmp(name, letter, length) == 0)
            return length;
    }
    return 0;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The owner of a link decides whether it is followed: root and the
// service's own user set the device up; anyone else may only have
// planted it.
bool isTrustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

bool isLinkAt(int dirFd, const char* name, struct stat* st)
{
    return ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st->st_mode);
}

// O_DIRECTORY answers a link with ENOTDIR; tell the two apart.
QString openFailure(int dirFd, const char* name, const QString& path, int error)
{
    struct stat st;
    if ((error == ENOTDIR || error == ELOOP) && isLinkAt(dirFd, name, &st))
        return QStringLiteral("The log archive %1 leads through more than one symbolic link; no log file was moved")
                .arg(path);
    if (error == ENOTDIR)
        return QStringLiteral("The log archive %1 is not a directory; no log file was moved").arg(path);
    return QStringLiteral("The log archive %1 cannot be opened: %2; no log file was moved")
            .arg(path, errorText(error));
}

// What the logger itself accepts to write into: a regular file of the
// service's user with one name. Anything else at the running log's name
// was planted there, and moving it away frees the name for the logger.
bool isLoggersOwnFile(int dirFd, const char* name)
{
    struct stat st;
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// The archive directory at name in dirFd: a directory there, or the
// directory that a symbolic link of a trusted owner there names, itself no
// link (one link only, so that a trusted link cannot hand over to
// another's). -1 with the reason in refusal otherwise; path names the
// archive in messages.
int openArchive(int dirFd, const QByteArray& name, const QString& path, QString* refusal)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    int fd = posixio::safeOpenAt(dirFd, name.constData(), flags);
    if (fd >= 0)
        return fd;
    const int error = errno;
    struct stat st;
    if ((error != ENOTDIR && error != ELOOP) || !isLinkAt(dirFd, name.constData(), &st)) {
        *refusal = openFailure(dirFd, name.constData(), path, error);
        return -1;
    }
    if (!isTrustedOwner(st.st_uid)) {
        *refusal = QStringLiteral("The log archive %1 is a symbolic link of user %2; it is not followed and"
                                  " no log file was moved").arg(path).arg(st.st_uid);
        return -1;
    }
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(dirFd, name.constData(), target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size()) {
        *refusal = openFailure(dirFd, name.constData(), path, length < 0 ? errno : ENAMETOOLONG);
        return -1;
    }
    target.truncate(int(length));
    // A relative target is taken from the link's own directory, as the
    // system would.
    fd = posixio::safeOpenAt(dirFd, target.constData(), flags);
    if (fd < 0)
        *refusal = openFailure(dirFd, target.constData(), path, errno);
    return fd;
}

} // namespace

QStringList LogArchive::namePatterns()
{
    QStringList patterns;
    for (char c = 'a'; c <= 'z'; ++c) {
        const QChar lower = QLatin1Char(c);
        patterns << QStringLiteral("%1*.log*").arg(lower)
                 << QStringLiteral("%1*.log*").arg(lower.toUpper());
    }
    return patterns;
}

bool LogArchive::isLogName(const char* name, std::size_t size)
{
    const std::size_t first = firstCharacterSize(name, size);
    if (first == 0)
        return false;
    // ".log" is ASCII, so no byte of it can be part of a longer character:
    // a byte search finds what the wildcard finds in the decoded name.
    for (std::size_t i = first; i + 4 <= size; ++i) {
        if (name[i] == '.' && asciiLower(name[i + 1]) == 'l' && asciiLower(name[i + 2]) == 'o'
                && asciiLower(name[i + 3]) == 'g')
            return true;
    }
    return false;
}

QStringList LogArchive::selectLogFiles(const QString& logDir)
{
    const posixio::ScopedFd dir(posixio::safeOpen(QFile::encodeName(logDir).constData(), O_RDONLY | O_DIRECTORY));
    QStringList names;
    if (!dir.isOpen())
        return names;
    for (const QByteArray& name : listLogNames(dir.get()))
        names << QFile::decodeName(name);
    return names;
}

bool LogArchive::moveNoReplace(const QString& from, const QString& to, QString* errorString)
{
    const QFileInfo source(from);
    const QFileInfo target(to);
    const posixio::ScopedFd fromDir(posixio::safeOpen(QFile::encodeName(source.absolutePath()).constData(),
                                                      O_RDONLY | O_DIRECTORY));
    int error = errno;
    const posixio::ScopedFd toDir(posixio::safeOpen(QFile::encodeName(target.absolutePath()).constData(),
                                                    O_RDONLY | O_DIRECTORY));
    if (fromDir.isOpen())
        error = errno;
    if (fromDir.isOpen() && toDir.isOpen())
        error = moveAt(fromDir.get(), QFile::encodeName(source.fileName()).constData(), toDir.get(),
                       QFile::encodeName(target.fileName()).constData());
    if (error != 0 && errorString)
        *errorString = reasonText(error);
    return error == 0;
}

bool LogArchive::archive(const QString& logDir, const QString& archiveDir, QString* errorString,
                         const QByteArray& runningLog)
{
    // The log directory itself may be a link the device was set up with.
    const posixio::ScopedFd log(posixio::safeOpen(QFile::encodeName(logDir).constData(), O_RDONLY | O_DIRECTORY));
    if (!log.isOpen()) {
        if (errorString)
            *errorString = errno == ENOENT ? QString()
                                           : QStringLiteral("The log directory %1 cannot be opened: %2")
                                                     .arg(logDir, errorText(errno));
        return false;
    }
    const QString path = QDir::isAbsolutePath(archiveDir) ? archiveDir : logDir + QLatin1Char('/') + archiveDir;
    QString refusal;
    const posixio::ScopedFd archive(openArchive(log.get(), QFile::encodeName(archiveDir), path, &refusal));
    if (!archive.isOpen()) {
        if (errorString)
            *errorString = refusal;
        return false;
    }
    QStringList stayed;
    for (const QByteArray& name : listLogNames(log.get())) {
        if (name == runningLog && isLoggersOwnFile(log.get(), name.constData()))
            continue;
        const int error = moveAt(log.get(), name.constData(), archive.get(), name.constData());
        // Anyone who may write the log directory names its files: each
        // that stays is one line of the log, whatever its name holds.
        if (error != 0)
            stayed << QStringLiteral("Log file %1 stays in %2: %3")
                              .arg(LogText::escaped(QFile::decodeName(name)), logDir, reasonText(error));
    }
    if (errorString)
        *errorString = stayed.join(QLatin1Char('\n'));
    return stayed.isEmpty();
}

bool LogArchive::copyKeepingHoles(int source, int target)
{
    struct stat st;
    if (::fstat(source, &st) != 0)
        return false;
    const off_t size = st.st_size;
    off_t offset = 0;
    while (offset < size) {
        off_t data = ::lseek(source, offset, SEEK_DATA);
        off_t hole = size;
        if (data == -1) {
            if (errno == ENXIO)
                break;  // only a hole is left
            if (errno != EINVAL)
                return false;
            data = offset;  // no hole support here: copy the rest whole
        } else {
            hole = ::lseek(source, data, SEEK_HOLE);
            if (hole == -1)
                return false;
        }
        if (data >= size)
            break;
        hole = qMin(hole, size);
        if (!copyRange(source, target, data, hole))
            return false;
        offset = hole;
    }
    // The holes at the end, and the size, come from here.
    int rc;
    do {
        rc = ::ftruncate(target, size);
    } while (rc == -1 && errno == EINTR);
    return rc == 0;
}
