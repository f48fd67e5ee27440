#include "qtsinglecoreapplication.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens (creating) the per-user directory and makes sure nobody else can
// have planted it: a real directory, owned by us, closed to group and others.
bool ensurePrivateDirectory(const QByteArray& dir)
{
    if (::mkdir(dir.constData(), 0700) == -1 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(dir.constData(), &st) == -1)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

} // namespace

QtSingleCoreApplication::QtSingleCoreApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv)
{
    m_guard = acquire();
    if (m_guard == Guard::Unavailable)
        std::fprintf(stderr, "%s: single-instance guard unavailable (%s)\n",
                     argc > 0 && argv[0] ? argv[0] : "application",
                     QFile::encodeName(lockFilePath()).constData());
}

QtSingleCoreApplication::~QtSingleCoreApplication()
{
    if (m_lockFd != -1)
        ::close(m_lockFd);
}

bool QtSingleCoreApplication::isRunning() const
{
    return m_guard == Guard::HeldByOther;
}

QString QtSingleCoreApplication::lockDirectory()
{
    return QStringLiteral("/tmp/qtsingleapp-%1").arg(::getuid());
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
    const QString exe = QFileInfo(applicationFilePath()).canonicalFilePath();
    return lockDirectory() + QLatin1Char('/') + lockFileName(exe);
}

QtSingleCoreApplication::Guard QtSingleCoreApplication::acquire()
{
    if (!ensurePrivateDirectory(QFile::encodeName(lockDirectory())))
        return Guard::Unavailable;
    const QByteArray path = QFile::encodeName(lockFilePath());
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1)
        return Guard::Unavailable;
    struct stat st;
    if (::fstat(fd, &st) == -1 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return Guard::Unavailable;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Guard::HeldByOther : Guard::Unavailable;
    }
    // The PID is only for people looking at the file; the lock is the guard.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        ssize_t ignored = ::write(fd, pid.constData(), size_t(pid.size()));
        (void)ignored;
    }
    m_lockFd = fd;
    return Guard::Held;
}
