#include "pidfile.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A link at the path, or another file there now than the one opened: what
// was read may come from anywhere.
bool reachedThroughLink(const QByteArray& path, const struct stat& opened)
{
    struct stat entry;
    if (::lstat(path.constData(), &entry) != 0)
        return true;
    return S_ISLNK(entry.st_mode) || entry.st_dev != opened.st_dev || entry.st_ino != opened.st_ino;
}

// Every symbolic link from path to the file is of root or of the reading
// user; false for one of anyone else, or a chain too long to follow.
bool linksAllTrusted(const QByteArray& path)
{
    const int maxLinkHops = 8;
    QByteArray current = path;
    for (int hop = 0; hop <= maxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(current.constData(), &st) != 0)
            return false;
        if (!S_ISLNK(st.st_mode))
            return true;
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return false;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return false;
        target.truncate(int(length));
        const int slash = current.lastIndexOf('/');
        current = target.startsWith('/') || slash < 0 ? target : current.left(slash + 1) + target;
    }
    return false;
}

// The first line's length without its terminator, and the terminator's.
int firstLineLength(const QByteArray& head, int* terminator)
{
    const int newline = head.indexOf('\n');
    if (newline < 0) {
        *terminator = 0;
        return head.size();
    }
    if (newline > 0 && head.at(newline - 1) == '\r') {
        *terminator = 2;
        return newline - 1;
    }
    *terminator = 1;
    return newline;
}

} // namespace

bool PidFile::isValidPidText(const QString& text)
{
    bool ok = false;
    pidNumber(text, &ok);
    return ok;
}

int PidFile::pidNumber(const QString& text, bool* ok)
{
    return text.toInt(ok, 10);
}

bool PidFile::isValid(const Content& content)
{
    return content.lineComplete && isValidPidText(content.pidText);
}

QString PidFile::pidTextFromContent(const QByteArray& head)
{
    QTextStream stream(head, QIODevice::ReadOnly);
    stream.setCodec("UTF-8");
    return stream.readLine();
}

QString PidFile::shownPidText(const QString& text)
{
    int length = qMin(text.size(), int(MAX_SHOWN_PID_CHARS));
    // Half a surrogate pair would show as garbage.
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

PidFile::Disclosure PidFile::disclosure(const Content& content)
{
    if (content.throughForeignLink)
        return HiddenLink;
    if (!content.readableByOthers)
        return HiddenPermissions;
    return Shown;
}

QByteArray PidFile::shownHead(const Content& content)
{
    int terminator = 0;
    const int length = firstLineLength(content.head, &terminator);
    return content.head.left(qMin(length, int(MAX_SHOWN_HEAD_BYTES)));
}

qint64 PidFile::bytesNotShown(const Content& content)
{
    int terminator = 0;
    const int length = firstLineLength(content.head, &terminator);
    const int shown = qMin(length, int(MAX_SHOWN_HEAD_BYTES));
    return content.size - shown - (shown == length ? terminator : 0);
}

QString PidFile::errorName(int error)
{
    const char* name = ::strerrorname_np(error);
    return name ? QString::fromLatin1(name) : QString::number(error);
}

QString PidFile::fileTypeName(unsigned fileType)
{
    switch (fileType & S_IFMT) {
    case S_IFDIR: return QStringLiteral("directory");
    case S_IFIFO: return QStringLiteral("fifo");
    case S_IFCHR: return QStringLiteral("character-device");
    case S_IFBLK: return QStringLiteral("block-device");
    case S_IFSOCK: return QStringLiteral("socket");
    case S_IFLNK: return QStringLiteral("symlink");
    default: return QStringLiteral("other");
    }
}

bool PidFile::read(const QString& path, Content& content, QString* errorString)
{
    content = Content();
    QString error;

    const QByteArray name = QFile::encodeName(path);
    // O_PATH follows the links and opens nothing behind them: no driver
    // sees an open, whatever the name leads to.
    const posixio::ScopedFd located(posixio::safeOpen(name.constData(), O_PATH | O_CLOEXEC));
    struct stat st;
    bool truncated = false;
    if (!located.isOpen() || ::fstat(located.get(), &st) != 0) {
        content.error = errno;
        error = qt_error_string(content.error);
    } else if (!S_ISREG(st.st_mode)) {
        content.fileType = unsigned(st.st_mode & S_IFMT);
        error = QStringLiteral("Not a regular file");
    } else {
        content.size = qint64(st.st_size);
        content.readableByOthers = (st.st_mode & S_IROTH) != 0;
        content.throughLink = reachedThroughLink(name, st);
        // The file located is still the one the trusted links lead to.
        struct stat named;
        content.throughForeignLink = content.throughLink
                && (!linksAllTrusted(name) || ::stat(name.constData(), &named) != 0
                    || named.st_dev != st.st_dev || named.st_ino != st.st_ino);
        if (!content.throughForeignLink) {
            // Reopened through the descriptor, the very regular file looked
            // at is what is read, even if the name has been swapped since.
            const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(located.get());
            const posixio::ScopedFd fd(posixio::safeOpen(reopen.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd.isOpen() || !posixio::readAll(fd.get(), content.head, MAX_READ_BYTES, &truncated)) {
                content.error = errno;
                error = qt_error_string(content.error);
                content.head.clear();
            } else {
                content.pidText = pidTextFromContent(content.head);
                content.lineComplete = !truncated || content.head.contains('\n');
            }
        }
    }
    if (errorString)
        *errorString = error;
    return error.isEmpty();
}
