#include "qtsinglecoreapplication.h"

#include <logutils.h>
#include <posixio.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Pure: a directory that no other user can have planted or can change: a
// real directory (not a link), owned by uid, closed to group and others.
bool isPrivateDirectory(const struct stat& st, uid_t uid)
{
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

// Pure: a directory in which nobody but uid (and root) can replace entries.
bool isProtectedParent(const struct stat& st, uid_t uid)
{
    return S_ISDIR(st.st_mode) && (st.st_uid == uid || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

// Opens (creating) the per-user directory and makes sure nobody else can
// have planted it.
bool ensurePrivateDirectory(const QByteArray& dir)
{
    if (::mkdir(dir.constData(), 0700) == -1 && errno != EEXIST)
        return false;
    struct stat st;
    return ::lstat(dir.constData(), &st) == 0 && isPrivateDirectory(st, ::getuid());
}

bool isProtectedDirectory(const QByteArray& dir)
{
    struct stat st;
    return ::stat(dir.constData(), &st) == 0 && isProtectedParent(st, ::getuid());
}

QByteArray printable(const QString& path)
{
    return escapeForLog(path).toUtf8();
}

// Opens an existing lock file of ours; -1 when there is none we could use.
int openLockFile(const QByteArray& path, int extraFlags)
{
    const int fd = posixio::safeOpen(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | extraFlags, 0600);
    if (fd == -1)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) == -1 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        posixio::safeClose(fd);
        return -1;
    }
    return fd;
}

int tryLock(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// Whether another process holds the lock at path. A lock file that is not
// there, or not ours, holds nobody.
bool heldByOther(const QString& path)
{
    const int fd = openLockFile(QFile::encodeName(path), 0);
    if (fd == -1)
        return false;
    const bool held = tryLock(fd) == -1 && errno == EWOULDBLOCK;
    // Closing drops a lock that the probe took.
    posixio::safeClose(fd);
    return held;
}

} // namespace

QtSingleCoreApplication::QtSingleCoreApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv)
{
    const char* program = argc > 0 && argv[0] ? argv[0] : "application";
    m_guard = acquire(program);
    if (m_guard == Guard::Unavailable)
        std::fprintf(stderr, "%s: single-instance guard unavailable (%s)\n", program,
                     printable(lockFilePath()).constData());
}

QtSingleCoreApplication::~QtSingleCoreApplication()
{
    if (m_lockFd != -1)
        posixio::safeClose(m_lockFd);
}

bool QtSingleCoreApplication::isRunning() const
{
    return m_guard == Guard::HeldByOther;
}

QString QtSingleCoreApplication::lockDirectory()
{
    return QStringLiteral("/tmp/qtsingleapp-%1").arg(::getuid());
}

QString QtSingleCoreApplication::fallbackLockDirectory()
{
    // Not $HOME: a service and a login shell may disagree on it, and two
    // starts must find the same lock.
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
            || !found->pw_dir || found->pw_dir[0] != '/')
        return QString();
    return QFile::decodeName(found->pw_dir) + QStringLiteral("/.qtsingleapp");
}

QString QtSingleCoreApplication::lockFileName(const QString& canonicalExecutable)
{
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(canonicalExecutable),
                                                     QCryptographicHash::Sha1).toHex().left(16);
    return QFileInfo(canonicalExecutable).fileName() + QLatin1Char('-')
            + QString::fromLatin1(hash) + QStringLiteral(".lock");
}

QString QtSingleCoreApplication::lockFilePath() const
{
    if (!m_lockPath.isEmpty())
        return m_lockPath;
    const QString exe = QFileInfo(applicationFilePath()).canonicalFilePath();
    return lockDirectory() + QLatin1Char('/') + lockFileName(exe);
}

QtSingleCoreApplication::Guard QtSingleCoreApplication::acquire(const char* program)
{
    const QString name = lockFileName(QFileInfo(applicationFilePath()).canonicalFilePath());
    const QString usual = lockDirectory();
    const QString fallback = fallbackLockDirectory();
    const QString fallbackLock = fallback.isEmpty() ? QString() : fallback + QLatin1Char('/') + name;
    if (ensurePrivateDirectory(QFile::encodeName(usual))) {
        const Guard guard = lockAt(usual + QLatin1Char('/') + name);
        if (guard != Guard::Held)
            return guard;
        // An instance started while the usual place was planted holds the
        // fallback, and may run still.
        if (!fallbackLock.isEmpty() && heldByOther(fallbackLock)) {
            posixio::safeClose(m_lockFd);
            m_lockFd = -1;
            return Guard::HeldByOther;
        }
        return Guard::Held;
    }
    if (fallback.isEmpty()) {
        std::fprintf(stderr, "%s: single-instance guard: %s refused (not a private directory of this user)"
                             " and no home directory to fall back to\n",
                     program, printable(usual).constData());
        m_lockPath = usual + QLatin1Char('/') + name;
        return Guard::Unavailable;
    }
    std::fprintf(stderr, "%s: single-instance guard: %s refused (not a private directory of this user); using %s\n",
                 program, printable(usual).constData(), printable(fallback).constData());
    m_lockPath = fallbackLock;
    const QByteArray home = QFile::encodeName(QFileInfo(fallback).absolutePath());
    if (!isProtectedDirectory(home) || !ensurePrivateDirectory(QFile::encodeName(fallback)))
        return Guard::Unavailable;
    return lockAt(fallbackLock);
}

QtSingleCoreApplication::Guard QtSingleCoreApplication::lockAt(const QString& path)
{
    m_lockPath = path;
    const int fd = openLockFile(QFile::encodeName(path), O_CREAT);
    if (fd == -1)
        return Guard::Unavailable;
    if (tryLock(fd) == -1) {
        const bool busy = errno == EWOULDBLOCK;
        posixio::safeClose(fd);
        return busy ? Guard::HeldByOther : Guard::Unavailable;
    }
    // The PID is only for people looking at the file; the lock is the guard,
    // so a PID that cannot be written costs nothing but that hint.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || !posixio::writeAll(fd, pid)) {
        // See above.
    }
    m_lockFd = fd;
    return Guard::Held;
}
