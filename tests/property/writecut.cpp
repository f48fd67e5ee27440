// Preloaded into the stepped service: stops it with SIGKILL right before
// the N-th call that changes its check-state file (a write, a sync or a
// rename of "watcher.dat" or of a temporary file beside it), as a crash
// would stop it there. The kernel keeps what the earlier calls wrote, so
// every point between two of the service's calls is a point a cut can hit.
//
// The file named by TENDWELL_WRITE_CUT holds the N while a cut is armed;
// "<that file>.count" counts the calls. Without the file nothing happens.
// Built without Qt or a sanitizer runtime, as it is loaded into a process
// that may carry neither.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool isStateName(const char* path)
{
    if (!path)
        return false;
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, "watcher.dat", 11) == 0;
}

bool isStateFd(int fd)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return isStateName(target);
}

// Reads a small decimal number from path; -1 when there is none.
long readNumber(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[32] = {0};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? strtol(text, nullptr, 10) : -1;
}

void writeNumber(const char* path, long value, ssize_t (*realWrite)(int, const void*, size_t))
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%ld\n", value);
    realWrite(fd, text, size_t(length));
    close(fd);
}

ssize_t callRealWrite(int fd, const void* data, size_t size);

// Called before each call that changes the file.
void maybeCut()
{
    const char* armed = getenv("TENDWELL_WRITE_CUT");
    if (!armed || !*armed)
        return;
    const long at = readNumber(armed);
    if (at <= 0)
        return;
    char counter[4096];
    snprintf(counter, sizeof counter, "%s.count", armed);
    const long count = (readNumber(counter) > 0 ? readNumber(counter) : 0) + 1;
    writeNumber(counter, count, callRealWrite);
    if (count < at)
        return;
    unlink(armed);
    kill(getpid(), SIGKILL);
}

template <typename F>
F* real(const char* name)
{
    return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

ssize_t callRealWrite(int fd, const void* data, size_t size)
{
    static auto next = real<ssize_t(int, const void*, size_t)>("write");
    return next(fd, data, size);
}

// Children (ps, the restarts) need no cuts: only the service is stopped.
__attribute__((constructor)) void leaveChildrenAlone()
{
    unsetenv("LD_PRELOAD");
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    if (isStateFd(fd))
        maybeCut();
    return callRealWrite(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static auto next = real<ssize_t(int, const void*, size_t, off_t)>("pwrite");
    if (isStateFd(fd))
        maybeCut();
    return next(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    static auto next = real<ssize_t(int, const void*, size_t, off64_t)>("pwrite64");
    if (isStateFd(fd))
        maybeCut();
    return next(fd, data, size, offset);
}

int fsync(int fd)
{
    static auto next = real<int(int)>("fsync");
    if (isStateFd(fd))
        maybeCut();
    return next(fd);
}

int fdatasync(int fd)
{
    static auto next = real<int(int)>("fdatasync");
    if (isStateFd(fd))
        maybeCut();
    return next(fd);
}

int renameat(int oldDirFd, const char* oldName, int newDirFd, const char* newName)
{
    static auto next = real<int(int, const char*, int, const char*)>("renameat");
    if (isStateName(oldName) || isStateName(newName))
        maybeCut();
    return next(oldDirFd, oldName, newDirFd, newName);
}

int renameat2(int oldDirFd, const char* oldName, int newDirFd, const char* newName, unsigned flags)
{
    static auto next = real<int(int, const char*, int, const char*, unsigned)>("renameat2");
    if (isStateName(oldName) || isStateName(newName))
        maybeCut();
    return next(oldDirFd, oldName, newDirFd, newName, flags);
}

int rename(const char* oldName, const char* newName)
{
    static auto next = real<int(const char*, const char*)>("rename");
    if (isStateName(oldName) || isStateName(newName))
        maybeCut();
    return next(oldName, newName);
}

} // extern "C"
