/*
 * Reads the bounded start of a file and takes its first line as PID text. read() checks the file
 * type on the descriptor it then reads from, so a path swapped in between cannot slip past the
 * check. It does not judge the text: an empty file gives true with an empty pidText, and
 * isValidPidText() is the separate test for a number.
 */
#include "pidfile.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openForReading(const QByteArray& path)
{
    int fd;
    do {
        // O_NONBLOCK: a FIFO put in place of the file must not block the
        // open; it is refused right after by the S_ISREG check.
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads up to maxBytes; returns false on a read error.
bool readHead(int fd, qint64 maxBytes, QByteArray& head)
{
    head.resize(int(maxBytes));
    qint64 done = 0;
    // One read() may return fewer bytes than asked for, so the loop runs until the limit or end of
    // file.
    while (done < maxBytes) {
        const ssize_t n = ::read(fd, head.data() + done, size_t(maxBytes - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            head.resize(int(done));
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    head.resize(int(done));
    return true;
}

} // namespace

bool PidFile::isValidPidText(const QString& text)
{
    bool ok = false;
    // Only ok matters: "2147483648" overflows int and fails, as does empty text.
    text.toInt(&ok, 10);
    return ok;
}

QString PidFile::pidTextFromContent(const QByteArray& head)
{
    QTextStream stream(head, QIODevice::ReadOnly);
    stream.setCodec("UTF-8");
    return stream.readLine(MAX_PID_TEXT_LENGTH);
}

bool PidFile::read(const QString& path, QString& pidText, QByteArray& head,
                   qint64& totalSize, QString& errorString)
{
    pidText.clear();
    head.clear();
    totalSize = 0;
    errorString.clear();

    const int fd = openForReading(QFile::encodeName(path));
    if (fd < 0) {
        errorString = qt_error_string(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        errorString = qt_error_string(errno);
    } else if (!S_ISREG(st.st_mode)) {
        errorString = QStringLiteral("Not a regular file");
    } else if (!readHead(fd, MAX_LOGGED_BYTES, head)) {
        // head keeps the bytes read before the error, while totalSize and pidText stay cleared.
        errorString = qt_error_string(errno);
    } else {
        // The size comes from fstat(), not from head: a 10000-byte file gives 10000 here and 4096
        // bytes in head.
        totalSize = qint64(st.st_size);
        pidText = pidTextFromContent(head);
        ok = true;
    }
    ::close(fd);
    return ok;
}
