#include "posixio.h"
#include "scopedfd.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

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
    // Closing keeps what the sync left in errno.
    const ScopedFd fd(safeOpen(dir, O_RDONLY | O_DIRECTORY));
    return fd.isOpen() && syncDirectoryFd(fd.get());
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

namespace {

// Enough that a directory crowded with leftovers or a guessing neighbour
// cannot make creation fail by chance, few enough that a directory where
// every name is taken fails at once.
const int maxTemporaryAttempts = 100;

const char nameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

void randomName(char* out)
{
    unsigned char bytes[temporaryRandomLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        // Early at boot the pool may not be ready; the names need only be
        // unlikely to collide, O_EXCL does the rest.
        static unsigned counter = 0;
        struct timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = (unsigned long long)now.tv_nsec * 2654435761u ^ (unsigned long long)::getpid() << 20
                ^ (unsigned long long)++counter * 40503u;
        for (unsigned char& b : bytes) {
            b = (unsigned char)(mix & 0xff);
            mix = mix >> 8 | mix << 56;
            mix *= 6364136223846793005ull;
        }
    }
    for (int i = 0; i < temporaryRandomLength; ++i)
        out[i] = nameCharacters[bytes[i] % (sizeof nameCharacters - 1)];
}

int syncData(int fd)
{
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc == -1 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// Everything that happens to the temporary before it takes the name.
int fillTemporary(int fd, const void* data, size_t size, const ReplaceOptions& options, struct stat* written)
{
    if (options.owner != uid_t(-1) || options.group != gid_t(-1)) {
        if (::fchown(fd, options.owner, options.group) != 0 && !options.ownerBestEffort)
            return errno;
    }
    // After fchown, which may clear set-id bits; exactly the mode asked
    // for, whatever the umask.
    if (::fchmod(fd, options.mode) != 0)
        return errno;
    if (!writeAll(fd, static_cast<const char*>(data), qint64(size)))
        return errno;
    if (options.durable) {
        const int error = syncData(fd);
        if (error != 0)
            return error;
    }
    if (written && ::fstat(fd, written) != 0)
        return errno;
    return 0;
}

int renameAt2NoReplace(int oldDirFd, const char* oldName, int newDirFd, const char* newName)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(oldDirFd, oldName, newDirFd, newName, RENAME_NOREPLACE);
#else
    return int(::syscall(SYS_renameat2, oldDirFd, oldName, newDirFd, newName, RENAME_NOREPLACE));
#endif
}

} // namespace

int createTempAt(int dirFd, const std::string& prefix, mode_t mode, std::string* createdName)
{
    std::string name = prefix + std::string(size_t(temporaryRandomLength), 'X');
    char* random = &name[prefix.size()];
    for (int attempt = 0; attempt < maxTemporaryAttempts; ++attempt) {
        randomName(random);
        const int fd = safeOpenAt(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd != -1) {
            if (createdName)
                *createdName = name;
            return fd;
        }
        if (errno != EEXIST)
            return -errno;
    }
    return -EEXIST;
}

int replaceFileAt(int dirFd, const char* name, const void* data, size_t size, const ReplaceOptions& options)
{
    return replaceFileAt(dirFd, name, data, size, options, nullptr);
}

int replaceFileAt(int dirFd, const char* name, const void* data, size_t size, const ReplaceOptions& options,
                  struct stat* written)
{
    if (!name || !*name || std::strchr(name, '/'))
        return EINVAL;
    std::string temporary;
    const int created = createTempAt(dirFd, std::string(name) + ".tmp.", 0600, &temporary);
    if (created < 0)
        return -created;
    int error;
    {
        ScopedFd fd(created);
        error = fillTemporary(fd.get(), data, size, options, written);
        // What close(2) reports counts: a write-back error can surface here.
        if (error == 0 && safeClose(fd.release()) != 0)
            error = errno;
    }
    if (error == 0 && ::renameat(dirFd, temporary.c_str(), dirFd, name) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dirFd, temporary.c_str(), 0);
        return error;
    }
    if (options.durable && !syncDirectoryFd(dirFd))
        return errno;
    return 0;
}

int renameNoReplaceAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName)
{
    if (renameAt2NoReplace(oldDirFd, oldName, newDirFd, newName) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A C library or file system without RENAME_NOREPLACE: link(2) fails
    // when the new name exists, so it gives the same guarantee in two steps.
    if (::linkat(oldDirFd, oldName, newDirFd, newName, 0) != 0)
        return errno;
    if (::unlinkat(oldDirFd, oldName, 0) == 0)
        return 0;
    // The file must not stay under two names: take back the new one, so
    // that the caller sees the rename as not done.
    const int error = errno;
    ::unlinkat(newDirFd, newName, 0);
    return error;
}

} // namespace posixio
