#include "textfilewriter.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("TextfileWriter", text);
}

// The directory itself, or the target of a link only when the link is the
// caller's or root's: another user's link could point anywhere we can write.
int openDirectory(const QByteArray& path, uid_t uid, QString& errorString)
{
    int fd = posixio::safeOpen(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        struct stat link;
        if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (!TextfileWriter::linkAcceptable(link.st_uid, uid)) {
                errorString = tr("a link owned by user %1, not followed").arg(link.st_uid);
                return -1;
            }
            fd = posixio::safeOpen(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } else {
            errno = ENOTDIR;
        }
    }
    if (fd < 0)
        errorString = qt_error_string(errno);
    return fd;
}

} // namespace

bool TextfileWriter::directoryAcceptable(uid_t owner, mode_t mode, uid_t uid)
{
    // Group write is how the package lets the service's user into the
    // collector's root-owned directory; only a directory anyone can write
    // lets another user swap our file.
    if (!(mode & S_IWOTH))
        return true;
    return (mode & S_ISVTX) && owner == uid;
}

bool TextfileWriter::linkAcceptable(uid_t linkOwner, uid_t uid)
{
    return linkOwner == uid || linkOwner == 0;
}

bool TextfileWriter::write(const QString& dir, const QString& name, const QByteArray& content, QString& errorString)
{
    const QByteArray path = QFile::encodeName(dir);
    const uid_t uid = ::geteuid();
    const posixio::ScopedFd fd(openDirectory(path, uid, errorString));
    if (!fd.isOpen())
        return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        errorString = qt_error_string(errno);
        return false;
    }
    if (!directoryAcceptable(st.st_uid, st.st_mode, uid)) {
        errorString = tr("the directory is writable by others");
        return false;
    }
    posixio::ReplaceOptions options;
    // The collector usually runs as another user.
    options.mode = 0644;
    const QByteArray fileName = QFile::encodeName(name);
    const int error = posixio::replaceFileAt(fd.get(), fileName.constData(), content.constData(), size_t(content.size()),
                                             options);
    if (error != 0) {
        errorString = qt_error_string(error);
        return false;
    }
    return true;
}
