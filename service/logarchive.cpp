#include "logarchive.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QChar>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
#else
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE));
#endif
}

// Gives the file a second name and drops the first, never replacing an
// existing one. Returns 0 or -1 with errno set, as rename() does.
int placeNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    if (renameNoReplaceAt(fromDir, from, toDir, to) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system does not know RENAME_NOREPLACE; link() gives the same
    // guarantee, as it fails when the name exists.
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return -1;
    if (::unlinkat(fromDir, from, 0) != 0) {
        const int saved = errno;
        ::unlinkat(toDir, to, 0);
        errno = saved;
        return -1;
    }
    return 0;
}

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

// A name for the copy under construction: hidden, so that no listing of
// the archive takes it for a log, and unique.
QByteArray temporaryName(const char* name)
{
    const quint32 random = QRandomGenerator::global()->generate();
    return QByteArray(".") + name + '.' + QByteArray::number(random, 16);
}

int createTemporary(int dirFd, const char* name, QByteArray& tempName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = temporaryName(name);
        const int fd = posixio::safeOpenAt(dirFd, tempName.constData(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd != -1 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes a complete, synced copy of source under a temporary name in
// toDir; its name in tempName.
bool copyToTemporary(int source, const struct stat& st, int toDir, const char* name, QByteArray& tempName)
{
    const int fd = createTemporary(toDir, name, tempName);
    if (fd < 0) {
        tempName.clear();
        return false;
    }
    posixio::tryChown(fd, st.st_uid, st.st_gid);
    bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && LogArchive::copyKeepingHoles(source, fd)
            && ::fsync(fd) == 0;
    ok = posixio::safeClose(fd) == 0 && ok;
    return ok;
}

bool copyAcrossFileSystems(int fromDir, const char* from, int toDir, const char* to)
{
    const int source = posixio::safeOpenAt(fromDir, from, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (source < 0)
        return false;
    struct stat st;
    QByteArray tempName;
    bool ok = ::fstat(source, &st) == 0 && S_ISREG(st.st_mode)
            && copyToTemporary(source, st, toDir, to, tempName);
    posixio::safeClose(source);
    ok = ok && placeNoReplace(toDir, tempName.constData(), toDir, to) == 0;
    if (!ok) {
        if (!tempName.isEmpty())
            ::unlinkat(toDir, tempName.constData(), 0);
        return false;
    }
    // The copy is on disk under its final name before the original goes;
    // when the original cannot go, the copy is withdrawn so that the file
    // exists once.
    if (posixio::syncDirectoryFd(toDir) && ::unlinkat(fromDir, from, 0) == 0)
        return true;
    ::unlinkat(toDir, to, 0);
    return false;
}

bool moveAt(int fromDir, const char* from, int toDir, const char* to)
{
    if (placeNoReplace(fromDir, from, toDir, to) == 0)
        return true;
    if (errno != EXDEV)
        return false;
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

// The Kelvin sign U+212A in UTF-8. QDir compares names ignoring case by
// folding them, and the Kelvin sign folds to 'k': "k*.log*" has always
// selected names that begin with it.
const char kelvinSign[] = "\xE2\x84\xAA";

// Bytes taken by the first character when it can begin a log name; 0 when
// it cannot.
std::size_t firstCharacterSize(const char* name, std::size_t size)
{
    if (size >= 1 && isAsciiLetter(name[0]))
        return 1;
    if (size >= 3 && std::memcmp(name, kelvinSign, 3) == 0)
        return 3;
    return 0;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

bool LogArchive::moveNoReplace(const QString& from, const QString& to)
{
    const QFileInfo source(from);
    const QFileInfo target(to);
    const posixio::ScopedFd fromDir(posixio::safeOpen(QFile::encodeName(source.absolutePath()).constData(),
                                          O_RDONLY | O_DIRECTORY));
    const posixio::ScopedFd toDir(posixio::safeOpen(QFile::encodeName(target.absolutePath()).constData(),
                                        O_RDONLY | O_DIRECTORY));
    if (!fromDir.isOpen() || !toDir.isOpen())
        return false;
    return moveAt(fromDir.get(), QFile::encodeName(source.fileName()).constData(), toDir.get(),
                  QFile::encodeName(target.fileName()).constData());
}

bool LogArchive::archive(const QString& logDir, const QString& archiveDir, QString* error)
{
    // The log directory itself may be a link the device was set up with;
    // its archive is the service's own and must not be.
    const posixio::ScopedFd log(posixio::safeOpen(QFile::encodeName(logDir).constData(), O_RDONLY | O_DIRECTORY));
    if (!log.isOpen()) {
        if (error)
            *error = errno == ENOENT ? QString()
                                     : tr("The log directory %1 cannot be opened: %2").arg(logDir, errorText(errno));
        return false;
    }
    const posixio::ScopedFd archive(posixio::safeOpenAt(log.get(), QFile::encodeName(archiveDir).constData(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!archive.isOpen()) {
        int reason = errno;
        // O_DIRECTORY answers a link with ENOTDIR; tell the two apart.
        struct stat st;
        if (reason == ENOTDIR
                && ::fstatat(log.get(), QFile::encodeName(archiveDir).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(st.st_mode))
            reason = ELOOP;
        if (error) {
            const QString path = QDir::isAbsolutePath(archiveDir) ? archiveDir
                                                                  : logDir + QLatin1Char('/') + archiveDir;
            if (reason == ELOOP)
                *error = tr("The log archive %1 is a symbolic link; no log file was moved").arg(path);
            else if (reason == ENOTDIR)
                *error = tr("The log archive %1 is not a directory; no log file was moved").arg(path);
            else
                *error = tr("The log archive %1 cannot be opened: %2; no log file was moved")
                        .arg(path, errorText(reason));
        }
        return false;
    }
    for (const QByteArray& name : listLogNames(log.get()))
        moveAt(log.get(), name.constData(), archive.get(), name.constData());
    return true;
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
