#include "qtsinglecoreapplication.h"

#include <logutils.h>
#include <posixio.h>
#include <scopedfd.h>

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

#include <utility>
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

// Pure: a runtime directory that is ours: a real directory of the user's,
// which nobody else may change. Never created here: it exists only when the
// system made it for the service.
bool isOwnRuntimeDirectory(const struct stat& st, uid_t uid)
{
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}

bool isUsableRuntimeDirectory(const QString& dir)
{
    struct stat st;
    return ::lstat(QFile::encodeName(dir).constData(), &st) == 0 && isOwnRuntimeDirectory(st, ::getuid())
            && isProtectedDirectory(QFile::encodeName(QFileInfo(dir).absolutePath()));
}

bool isUsableHomeDirectory(const QString& dir)
{
    return isProtectedDirectory(QFile::encodeName(QFileInfo(dir).absolutePath()))
            && ensurePrivateDirectory(QFile::encodeName(dir));
}

// The runtime directories the service may have, in the order they are
// tried: the one systemd names for this start, and the one it makes for a
// unit named after the executable, which any other start finds too.
QStringList runtimeDirectories(const QString& executableName)
{
    QStringList dirs;
    const QString fromSystemd =
            QFile::decodeName(qgetenv("RUNTIME_DIRECTORY")).section(QLatin1Char(':'), 0, 0);
    if (fromSystemd.startsWith(QLatin1Char('/')))
        dirs << fromSystemd;
    if (!executableName.isEmpty())
        dirs << QStringLiteral("/run/") + executableName;
    dirs.removeDuplicates();
    return dirs;
}

QByteArray printable(const QString& path)
{
    return escapeForLog(path).toUtf8();
}

// Opens an existing lock file of ours; not open when there is none we could use.
posixio::ScopedFd openLockFile(const QByteArray& path, int extraFlags)
{
    posixio::ScopedFd fd(posixio::safeOpen(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | extraFlags, 0600));
    struct stat st;
    if (fd.isOpen() && (::fstat(fd.get(), &st) == -1 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()))
        fd.reset();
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
    // Closing drops a lock that the probe took.
    const posixio::ScopedFd fd = openLockFile(QFile::encodeName(path), 0);
    return fd.isOpen() && tryLock(fd.get()) == -1 && errno == EWOULDBLOCK;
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

QtSingleCoreApplication::~QtSingleCoreApplication() = default;

bool QtSingleCoreApplication::isRunning() const
{
    return m_guard == Guard::HeldByOther;
}

bool QtSingleCoreApplication::isGuarded() const
{
    return m_guard == Guard::Held;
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
    const QString executable = QFileInfo(applicationFilePath()).canonicalFilePath();
    const QString name = lockFileName(executable);
    const QString usual = lockDirectory();
    const QStringList runtime = runtimeDirectories(QFileInfo(executable).fileName());
    const QString home = fallbackLockDirectory();
    QStringList places{usual};
    places << runtime;
    if (!home.isEmpty())
        places << home;

    if (ensurePrivateDirectory(QFile::encodeName(usual))) {
        const Guard guard = lockAt(usual + QLatin1Char('/') + name);
        if (guard == Guard::HeldByOther)
            return guard;
        if (guard == Guard::Held) {
            // An instance started while the usual place was planted holds
            // another place, and may run still.
            if (otherPlaceHeld(places, usual, name))
                return Guard::HeldByOther;
            return Guard::Held;
        }
    } else {
        m_lockPath = usual + QLatin1Char('/') + name;
    }
    for (int i = 1; i < places.size(); ++i) {
        const QString& dir = places.at(i);
        const bool usable = runtime.contains(dir) ? isUsableRuntimeDirectory(dir) : isUsableHomeDirectory(dir);
        if (!usable)
            continue;
        const Guard guard = lockAt(dir + QLatin1Char('/') + name);
        if (guard == Guard::HeldByOther)
            return guard;
        if (guard == Guard::Unavailable)
            continue;
        std::fprintf(stderr, "%s: single-instance guard: %s refused (not a private directory of this user); using %s\n",
                     program, printable(usual).constData(), printable(dir).constData());
        if (otherPlaceHeld(places, dir, name))
            return Guard::HeldByOther;
        return Guard::Held;
    }
    std::fprintf(stderr, "%s: single-instance guard: %s refused (not a private directory of this user)"
                         " and no runtime or home directory of this user to fall back to\n",
                 program, printable(usual).constData());
    return Guard::Unavailable;
}

// Whether an instance holds the lock of another place than held; if so,
// the lock this instance took is given up.
bool QtSingleCoreApplication::otherPlaceHeld(const QStringList& places, const QString& held,
                                             const QString& name)
{
    for (const QString& dir : places) {
        if (dir != held && heldByOther(dir + QLatin1Char('/') + name)) {
            m_lockFd.reset();
            return true;
        }
    }
    return false;
}

QtSingleCoreApplication::Guard QtSingleCoreApplication::lockAt(const QString& path)
{
    m_lockPath = path;
    posixio::ScopedFd fd = openLockFile(QFile::encodeName(path), O_CREAT);
    if (!fd.isOpen())
        return Guard::Unavailable;
    if (tryLock(fd.get()) == -1)
        return errno == EWOULDBLOCK ? Guard::HeldByOther : Guard::Unavailable;
    // The PID is only for people looking at the file; the lock is the guard,
    // so a PID that cannot be written costs nothing but that hint.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd.get(), 0) != 0 || !posixio::writeAll(fd.get(), pid)) {
        // See above.
    }
    m_lockFd = std::move(fd);
    return Guard::Held;
}
