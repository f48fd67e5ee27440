#include "logarchive.h"

#include <QByteArray>
#include <QChar>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

int renameNoReplace(const char* from, const char* to)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#endif
}

// Gives the file a second name and drops the first, never replacing an
// existing one. Returns 0 or -1 with errno set, as rename() does.
int placeNoReplace(const char* from, const char* to)
{
    if (renameNoReplace(from, to) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system does not know RENAME_NOREPLACE; link() gives the same
    // guarantee, as it fails when the name exists.
    if (::link(from, to) != 0)
        return -1;
    if (::unlink(from) != 0) {
        const int saved = errno;
        ::unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool copyContent(int source, int target)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeAll(target, buffer, n))
            return false;
    }
}

bool syncDirectoryOf(const QByteArray& path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Writes a complete, synced copy of source under a temporary name next to
// to; its name in tempName.
bool copyToTemporary(int source, const struct stat& st, const QByteArray& to, QByteArray& tempName)
{
    const QFileInfo target(QFile::decodeName(to));
    QByteArray templ = QFile::encodeName(target.absolutePath() + QStringLiteral("/.")
                                         + target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    tempName = templ;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only a privileged service can keep the owner; the content is
        // what matters.
    }
    bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && copyContent(source, fd) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool copyAcrossFileSystems(const QByteArray& from, const QByteArray& to)
{
    const int source = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source < 0)
        return false;
    struct stat st;
    QByteArray tempName;
    bool ok = ::fstat(source, &st) == 0 && S_ISREG(st.st_mode)
            && copyToTemporary(source, st, to, tempName);
    ::close(source);
    ok = ok && placeNoReplace(tempName.constData(), to.constData()) == 0;
    if (!ok) {
        if (!tempName.isEmpty())
            ::unlink(tempName.constData());
        return false;
    }
    // The copy is on disk under its final name before the original goes;
    // when the original cannot go, the copy is withdrawn so that the file
    // exists once.
    if (syncDirectoryOf(to) && ::unlink(from.constData()) == 0)
        return true;
    ::unlink(to.constData());
    return false;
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

QStringList LogArchive::selectLogFiles(const QString& logDir)
{
    // QDir::Files without QDir::System leaves out FIFOs, sockets, devices
    // and dangling symlinks.
    return QDir(logDir).entryList(namePatterns(), QDir::Files, QDir::Name | QDir::IgnoreCase);
}

bool LogArchive::moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (placeNoReplace(source.constData(), target.constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    return copyAcrossFileSystems(source, target);
}

void LogArchive::archive(const QString& logDir, const QString& archiveDir)
{
    const QStringList names = selectLogFiles(logDir);
    for (const QString& name : names)
        moveNoReplace(logDir + QLatin1Char('/') + name, archiveDir + QLatin1Char('/') + name);
}
