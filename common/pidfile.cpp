#include "pidfile.h"

#include <posixio.h>

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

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
    if (content.throughLink)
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

bool PidFile::read(const QString& path, Content& content, QString& errorString)
{
    content = Content();
    errorString.clear();

    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put in place of the file must not block the open;
    // it is refused right after by the S_ISREG check.
    const int fd = posixio::safeOpen(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        errorString = qt_error_string(errno);
        return false;
    }
    struct stat st;
    bool truncated = false;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        errorString = qt_error_string(errno);
    } else if (!S_ISREG(st.st_mode)) {
        errorString = QStringLiteral("Not a regular file");
    } else if (!posixio::readAll(fd, content.head, MAX_READ_BYTES, &truncated)) {
        errorString = qt_error_string(errno);
        content.head.clear();
    } else {
        content.size = qint64(st.st_size);
        content.pidText = pidTextFromContent(content.head);
        content.lineComplete = !truncated || content.head.contains('\n');
        content.throughLink = reachedThroughLink(name, st);
        content.readableByOthers = (st.st_mode & S_IROTH) != 0;
        ok = true;
    }
    posixio::safeClose(fd);
    return ok;
}
