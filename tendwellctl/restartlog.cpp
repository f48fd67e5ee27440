/*
 * Finds the log files of the service's current run by the start time in their names, and streams
 * their text through a RestartMarkerCounter. currentLogFiles lists the candidates, pickCurrent
 * chooses one name among them, and count is meant for each path given back. The counter belongs to
 * the caller and adds up over several files.
 */
#include "restartlog.h"

#include "restartmarkercounter.h"

#include <posixio.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString timeFormat = QStringLiteral("yyyyMMdd-HHmmss");
const int timeOffset = int(sizeof("tendwell_") - 1);

// The 15 characters from index 9 on are read as local time; a name that does not parse gives an
// invalid QDateTime, which pickCurrent passes over.
QDateTime startOf(const QString& fileName)
{
    return QDateTime::fromString(fileName.mid(timeOffset, timeFormat.size()), timeFormat);
}

// Start of the next stretch of data at or after offset; holes of a sparse
// file read as zero bytes, which hold no marker, so they are skipped.
off_t nextData(int fd, off_t offset)
{
    const off_t data = ::lseek(fd, offset, SEEK_DATA);
    // ENXIO means that no data is left. Any other error, such as SEEK_DATA not being supported,
    // gives the offset back, so that count goes on with plain reads.
    if (data < 0)
        return errno == ENXIO ? -1 : offset;
    return data;
}

} // namespace

int RestartLog::pickCurrent(const QStringList& fileNames, const QDateTime& serviceStart)
{
    // The name holds whole seconds; the process start has finer ones.
    const qint64 startSecond = serviceStart.toMSecsSinceEpoch() / 1000;
    int best = -1;
    QDateTime bestStart;
    for (int i = 0; i < fileNames.size(); ++i) {
        const QDateTime start = startOf(fileNames.at(i));
        // A service started at 12:00:05.700 still matches a log named 120005, since both sides are
        // cut to whole seconds.
        if (!start.isValid() || start.toMSecsSinceEpoch() / 1000 < startSecond)
            continue;
        // Of different names with the same start the greater one wins; among identical names the
        // first index stays.
        if (best < 0 || start > bestStart || (start == bestStart && fileNames.at(i) > fileNames.at(best))) {
            best = i;
            bestStart = start;
        }
    }
    return best;
}

QStringList RestartLog::currentLogFiles(const QString& logDir, const QDateTime& serviceStart)
{
    // The logger's own pattern for its files.
    static const QRegularExpression pattern(QStringLiteral("^tendwell_\\d{8}-\\d{6}.*\\.log$"));
    QStringList names;
    QStringList paths;
    for (const QString& where : {logDir, logDir + QStringLiteral("/old")}) {
        for (const QString& name : QDir(where).entryList(QDir::Files | QDir::Hidden)) {
            if (!pattern.match(name).hasMatch())
                continue;
            names << name;
            paths << where + QLatin1Char('/') + name;
        }
    }
    const int current = pickCurrent(names, serviceStart);
    QStringList found;
    for (int i = 0; current >= 0 && i < names.size(); ++i) {
        if (names.at(i) == names.at(current))
            found << paths.at(i);
    }
    return found;
}

bool RestartLog::count(const QString& path, RestartMarkerCounter& counter)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name; fstat then turns away
    // whatever is not a regular file.
    const int fd = posixio::safeOpen(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        posixio::safeClose(fd);
        return false;
    }
    const qint64 pieceSize = 256 * 1024;
    QByteArray piece(int(pieceSize), Qt::Uninitialized);
    off_t offset = 0;
    bool ok = true;
    for (;;) {
        const off_t data = nextData(fd, offset);
        if (data < 0)
            break;
        if (data != offset) {
            // Whatever came before the hole has ended with it.
            counter.finish();
            if (::lseek(fd, data, SEEK_SET) < 0) {
                ok = false;
                break;
            }
            offset = data;
        }
        const qint64 n = posixio::readFully(fd, piece.data(), pieceSize);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        counter.feed(piece.constData(), n);
        offset += off_t(n);
    }
    // Drops a marker cut off at the end of this file, which must not join the start of the next
    // file fed to the same counter.
    counter.finish();
    posixio::safeClose(fd);
    return ok;
}
