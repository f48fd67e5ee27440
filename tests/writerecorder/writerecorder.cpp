// A disk image served as a file, for a loop device to put a file system on,
// that records every write the block layer makes to it, in the order they
// complete, with every cache flush and every line written to a marks file
// between them. Replaying a prefix of the record onto the image it started
// from gives what the disk could hold had the power gone at that point.
//
// Usage: writerecorder <image> <record> <mountpoint>
// Serves <mountpoint>/disk (the image, written through) and
// <mountpoint>/marks (what is written there goes to the record only) in the
// foreground, one request at a time, until unmounted or sent SIGTERM.

#define FUSE_USE_VERSION 31

#include "writerecord.h"

#include <fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int imageFd = -1;
int recordFd = -1;
off_t imageSize = 0;

const char diskPath[] = "/disk";
const char marksPath[] = "/marks";

bool writeAll(int fd, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

bool record(WriteRecord::Type type, uint64_t offset, const char* data, uint32_t length)
{
    char header[WriteRecord::headerSize];
    WriteRecord::encodeHeader(header, type, offset, length);
    return writeAll(recordFd, header, sizeof header) && (length == 0 || writeAll(recordFd, data, length));
}

void* init(fuse_conn_info*, fuse_config* config)
{
    // Every read and write reaches this process, so none is taken from or
    // left in a cache the record would not see.
    config->direct_io = 1;
    config->kernel_cache = 0;
    return nullptr;
}

int getattr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0700;
        st->st_nlink = 2;
    } else if (std::strcmp(path, diskPath) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = imageSize;
    } else if (std::strcmp(path, marksPath) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
    } else {
        return -ENOENT;
    }
    return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    for (const char* name : {".", "..", diskPath + 1, marksPath + 1})
        fill(buffer, name, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int open(const char* path, fuse_file_info*)
{
    return std::strcmp(path, diskPath) == 0 || std::strcmp(path, marksPath) == 0 ? 0 : -ENOENT;
}

// The marks file is opened for appending and may be truncated on open.
int truncate(const char* path, off_t size, fuse_file_info*)
{
    if (std::strcmp(path, marksPath) == 0)
        return 0;
    return std::strcmp(path, diskPath) == 0 && size == imageSize ? 0 : -EPERM;
}

int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    if (std::strcmp(path, marksPath) == 0)
        return 0;
    const ssize_t n = ::pread(imageFd, buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

int write(const char* path, const char* data, size_t size, off_t offset, fuse_file_info*)
{
    if (std::strcmp(path, marksPath) == 0)
        return record(WriteRecord::Mark, 0, data, uint32_t(size)) ? int(size) : -EIO;
    if (offset < 0 || offset + off_t(size) > imageSize)
        return -ENOSPC;
    // The image first: a write that fails there never enters the record.
    const ssize_t n = ::pwrite(imageFd, data, size, offset);
    if (n < 0)
        return -errno;
    return record(WriteRecord::Write, uint64_t(offset), data, uint32_t(n)) ? int(n) : -EIO;
}

int fsync(const char* path, int, fuse_file_info*)
{
    if (std::strcmp(path, diskPath) != 0)
        return 0;
    return record(WriteRecord::Flush, 0, nullptr, 0) ? 0 : -EIO;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <image> <record> <mountpoint>\n", argv[0]);
        return 2;
    }
    imageFd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat st;
    if (imageFd < 0 || ::fstat(imageFd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    imageSize = st.st_size;
    recordFd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (recordFd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    fuse_operations operations{};
    operations.init = init;
    operations.getattr = getattr;
    operations.readdir = readdir;
    operations.open = open;
    operations.truncate = truncate;
    operations.read = read;
    operations.write = write;
    operations.fsync = fsync;
    char foreground[] = "-f";
    char singleThreaded[] = "-s";
    char* fuseArgs[] = {argv[0], foreground, singleThreaded, argv[3], nullptr};
    return fuse_main(4, fuseArgs, &operations, nullptr);
}
