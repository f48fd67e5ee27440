#include "pidfile.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QFile>
#include <QTextStream>

#include <cerrno>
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

bool PidFile::read(const QString& path, Content& content, QString* errorString)
{
    content = Content();
    QString error;

    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put in place of the file must not block the open;
    // it is refused right after by the S_ISREG check.
    const posixio::ScopedFd fd(posixio::safeOpen(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    bool truncated = false;
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0) {
        error = qt_error_string(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("Not a regular file");
    } else if (!posixio::readAll(fd.get(), content.head, MAX_READ_BYTES, &truncated)) {
        error = qt_error_string(errno);
        content.head.clear();
    } else {
        content.size = qint64(st.st_size);
        content.pidText = pidTextFromContent(content.head);
        content.lineComplete = !truncated || content.head.contains('\n');
        content.throughLink = reachedThroughLink(name, st);
        // The file opened is still the one the trusted links lead to.
        struct stat named;
        content.throughForeignLink = content.throughLink
                && (!linksAllTrusted(name) || ::stat(name.constData(), &named) != 0
                    || named.st_dev != st.st_dev || named.st_ino != st.st_ino);
        content.readableByOthers = (st.st_mode & S_IROTH) != 0;
    }
    if (errorString)
        *errorString = error;
    return error.isEmpty();
}
