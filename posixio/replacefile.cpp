/*
 * Puts new content in place by filling an exclusively created temporary in the target's directory,
 * closing it and then renaming it over the target.
 */
#include "posixio.h"
#include "scopedfd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace posixio {

namespace {

const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

int createTemporary(int dirFd, const std::string& prefix, std::string& created)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // sizeof counts the terminating NUL, so the index runs from 0 to 61 and never picks it.
        for (int i = 0; i < 6; ++i)
            name += letters[std::rand() % (sizeof letters - 1)];
        const int fd = safeOpenAt(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        // Only a taken name leads to another draw; other errors return at once, negated so that
        // they cannot pass for a descriptor.
        if (errno != EEXIST)
            return -errno;
    }
    return -EEXIST;
}

} // namespace

int replaceFileAt(int dirFd, const char* name, const void* data, size_t size, const ReplaceOptions& options)
{
    std::string temporary;
    const int created = createTemporary(dirFd, std::string(name) + ".tmp.", temporary);
    if (created < 0)
        return -created;
    int error = 0;
    {
        ScopedFd fd(created);
        // The chain stops at the first failing step, so errno is read before a later call can
        // change it.
        if (!writeAll(fd.get(), static_cast<const char*>(data), qint64(size))
                || (options.durable && ::fdatasync(fd.get()) != 0)
                || ::fchmod(fd.get(), options.mode) != 0
                || ((options.owner != uid_t(-1) || options.group != gid_t(-1))
                    && ::fchown(fd.get(), options.owner, options.group) != 0))
            error = errno ? errno : EIO;
    }
    if (error == 0 && ::renameat(dirFd, temporary.c_str(), dirFd, name) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dirFd, temporary.c_str(), 0);
        return error;
    }
    // After the rename the temporary's name is gone, so a failure here leaves nothing to unlink.
    if (options.durable && !syncDirectoryFd(dirFd))
        return errno ? errno : EIO;
    return 0;
}

} // namespace posixio
