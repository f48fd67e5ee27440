#include "posixio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace posixio {

int safeOpen(const char* path, int flags, mode_t mode)
{
    return safeOpenAt(AT_FDCWD, path, flags, mode);
}

int safeOpenAt(int dirFd, const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::openat(dirFd, path, flags | O_CLOEXEC, mode);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

int safeClose(int fd)
{
    const int rc = ::close(fd);
    if (rc == -1 && errno == EINTR)
        return 0;
    return rc;
}

qint64 readFully(int fd, char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size_t(size - done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

qint64 readSome(int fd, char* data, qint64 size)
{
    ssize_t n;
    do {
        n = ::read(fd, data, size_t(size));
    } while (n == -1 && errno == EINTR);
    return n;
}

bool readAll(int fd, QByteArray& out, qint64 maxBytes, bool* truncated)
{
    if (truncated)
        *truncated = false;
    // The bound is on what this call appends, not on what out held before.
    const qint64 start = out.size();
    char buffer[65536];
    for (;;) {
        const qint64 appended = out.size() - start;
        qint64 want = qint64(sizeof buffer);
        if (maxBytes >= 0) {
            // One byte past the bound tells a file of exactly maxBytes from
            // a longer one.
            want = qMin(want, maxBytes - appended + 1);
        }
        const qint64 n = readFully(fd, buffer, want);
        if (n < 0)
            return false;
        if (maxBytes >= 0 && appended + n > maxBytes) {
            out.append(buffer, int(maxBytes - appended));
            if (truncated)
                *truncated = true;
            return true;
        }
        out.append(buffer, int(n));
        if (n < want)
            return true;
    }
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

pid_t safeWaitPid(pid_t pid, int* status, int options)
{
    pid_t rc;
    do {
        rc = ::waitpid(pid, status, options);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

bool syncDirectory(const char* dir)
{
    const int fd = safeOpen(dir, O_RDONLY | O_DIRECTORY);
    if (fd == -1)
        return false;
    const bool ok = syncDirectoryFd(fd);
    const int saved = errno;
    safeClose(fd);
    errno = saved;
    return ok;
}

bool syncFile(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc == -1 && errno == EINTR);
    return rc == 0;
}

bool syncDirectoryFd(int dirFd)
{
    return syncFile(dirFd);
}

void tryChown(int fd, uid_t owner, gid_t group)
{
    const int saved = errno;
    if (::fchown(fd, owner, group) != 0) {
        // Deliberately not an error: see the header.
    }
    errno = saved;
}

} // namespace posixio
