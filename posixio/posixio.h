#ifndef POSIXIO_H
#define POSIXIO_H

#include <QByteArray>
#include <QtGlobal>

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Thin wrappers over the system calls, for the parts of the service that
// must control exactly what is opened, read and synced. Policy (which file,
// which checks) stays with the callers; these only make the calls whole:
// retried on EINTR, continued after short transfers, O_CLOEXEC always set.
// Failures return false or -1 with errno set as the system call left it.
namespace posixio {

// open(2)/openat(2), retried on EINTR; O_CLOEXEC is added to flags.
int safeOpen(const char* path, int flags, mode_t mode = 0);
int safeOpenAt(int dirFd, const char* path, int flags, mode_t mode = 0);

// close(2) once: on Linux the descriptor is gone even when close reports
// EINTR, so retrying could close a descriptor another open just received.
int safeClose(int fd);

// Reads until size bytes have arrived or the end of the file. Returns the
// number of bytes read (less than size only at the end of the file), or -1.
qint64 readFully(int fd, char* data, qint64 size);

// Appends the rest of the file to out, at most maxBytes when maxBytes >= 0.
// truncated (when given) tells whether bytes were left unread because of
// the bound. false on a read error; out then holds what was read.
bool readAll(int fd, QByteArray& out, qint64 maxBytes = -1, bool* truncated = nullptr);

// One read(2), retried on EINTR: what a pipe has now, up to size bytes.
// Returns the number of bytes read, 0 at the end of the data, or -1 (EAGAIN
// included, for a descriptor in non-blocking mode).
qint64 readSome(int fd, char* data, qint64 size);

// Writes all size bytes, going on after short writes and EINTR. false on
// the first error (ENOSPC, EFBIG, EIO, ...), errno set; a write that makes
// no progress counts as ENOSPC.
bool writeAll(int fd, const char* data, qint64 size);
inline bool writeAll(int fd, const QByteArray& data)
{
    return writeAll(fd, data.constData(), data.size());
}

// waitpid(2), retried on EINTR.
pid_t safeWaitPid(pid_t pid, int* status, int options);

// fsync(2) of an open file, retried on EINTR.
bool syncFile(int fd);

// fsync(2) of a directory, so that a rename or a new name in it is durable.
bool syncDirectory(const char* dir);
bool syncDirectoryFd(int dirFd);

// Gives fd the owner and group when the process is allowed to. Only a
// privileged process can give a file away, and a copy with the service's
// own owner is still better than no copy, so failing is not an error.
void tryChown(int fd, uid_t owner, gid_t group);

// How replaceFileAt() makes the new file.
struct ReplaceOptions {
    mode_t mode = 0600;          // mode of the new file (no umask)
    uid_t owner = uid_t(-1);     // -1: leave the creator's
    gid_t group = gid_t(-1);
    bool durable = true;         // fdatasync the data before rename, fsync the directory after
    // Only a privileged process can give a file away; when the owner is
    // merely wished for, a copy with the creator's owner is still better
    // than no copy. false: failing fchown fails the whole replacement.
    bool ownerBestEffort = true;
};

// Replaces name in dirFd by data: exclusive temporary "<name>.tmp.XXXXXX" beside it, all written,
// (fdatasync), fchmod/fchown, renameat over name, (fsync of dirFd). The temporary is removed on
// every failure. Returns 0 or an errno value.
// Readers see the old file or the new one, never a part of either. A
// failing directory sync is reported although the new file is in place
// by then (it may not survive a power cut).
int replaceFileAt(int dirFd, const char* name, const void* data, size_t size,
                  const ReplaceOptions& options = ReplaceOptions());
// The same; written (when given) receives fstat(2) of the new file, so that
// a caller can later tell its own file from one put there by someone else.
int replaceFileAt(int dirFd, const char* name, const void* data, size_t size, const ReplaceOptions& options,
                  struct stat* written);

// Exclusive temporary "<prefix>XXXXXX" (6 letters/digits) in dirFd, O_CLOEXEC|O_NOFOLLOW; returns fd or -errno,
// its name in *createdName. The file is opened O_RDWR; mode is subject to the umask.
int createTempAt(int dirFd, const std::string& prefix, mode_t mode, std::string* createdName);
// Length of the random part that createTempAt() appends to the prefix.
constexpr int temporaryRandomLength = 6;

// Rename that never replaces an existing target (renameat2 RENAME_NOREPLACE; link+unlink fallback where
// the C library or file system lacks it, leaving one name in every outcome). Returns 0 or errno (EEXIST).
int renameNoReplaceAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName);

} // namespace posixio

#endif
