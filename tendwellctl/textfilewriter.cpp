#include "textfilewriter.h"

#include <posixio.h>

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString& errorString, const char* step, const QByteArray& temporary)
{
    const int error = errno;
    if (!temporary.isEmpty())
        ::unlink(temporary.constData());
    errorString = QStringLiteral("%1: %2").arg(QString::fromLatin1(step), qt_error_string(error));
    return false;
}

} // namespace

bool TextfileWriter::write(const QString& dir, const QString& name, const QByteArray& content,
                           QString& errorString)
{
    const QByteArray target = QFile::encodeName(dir + QLatin1Char('/') + name);
    int fd = -1;
    QByteArray temporary;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(dir) + "/." + QFile::encodeName(name) + ".tmp"
                + QByteArray::number(qint64(::getpid())) + '.' + QByteArray::number(attempt);
        fd = posixio::safeOpen(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            return fail(errorString, "open", QByteArray());
    }
    if (fd < 0)
        return fail(errorString, "open", QByteArray());
    // The collector usually runs as another user; the umask must not hide
    // the file from it.
    if (::fchmod(fd, 0644) != 0 || !posixio::writeAll(fd, content) || ::fsync(fd) != 0) {
        const int error = errno;
        posixio::safeClose(fd);
        errno = error;
        return fail(errorString, "write", temporary);
    }
    if (posixio::safeClose(fd) != 0)
        return fail(errorString, "close", temporary);
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(errorString, "rename", temporary);
    if (!posixio::syncDirectory(QFile::encodeName(dir).constData()))
        return fail(errorString, "sync", QByteArray());
    return true;
}
