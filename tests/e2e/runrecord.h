#ifndef RUNRECORD_H
#define RUNRECORD_H

#include "devicetree.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <sys/stat.h>

// What a service run left behind, read back for the end-to-end suites.
namespace RunRecord {

// The service's start on its own clock, from the name of its first log file
// ("tendwell_yyyyMMdd-HHmmss.log", local time); 0 when there is none.
inline double serviceStart(const QString& logDir)
{
    QStringList names;
    for (const QString& dir : {logDir, logDir + QStringLiteral("/old")})
        names << QDir(dir).entryList({QStringLiteral("tendwell_*.log")}, QDir::Files);
    if (names.isEmpty())
        return 0;
    std::sort(names.begin(), names.end());
    const QDateTime start = QDateTime::fromString(names.first().mid(9, 15), QStringLiteral("yyyyMMdd-HHmmss"));
    return start.isValid() ? start.toMSecsSinceEpoch() / 1000.0 : 0;
}

// Times of the recorded "ps -fp pid" calls for pid, in seconds after start.
inline QList<double> psTimes(const DeviceTree& tree, const QString& pid, double start)
{
    const QList<QStringList> calls = tree.calls(QStringLiteral("ps"));
    const QList<double> times = tree.callTimes(QStringLiteral("ps"));
    QList<double> result;
    for (int i = 0; i < calls.size() && i < times.size(); ++i) {
        if (calls.at(i) == QStringList{QStringLiteral("-fp"), pid})
            result << times.at(i) - start;
    }
    return result;
}

// Times of the recorded calls of command with exactly these arguments.
inline QList<double> callTimes(const DeviceTree& tree, const QString& command,
                               const QStringList& arguments, double start)
{
    const QList<QStringList> calls = tree.calls(command);
    const QList<double> times = tree.callTimes(command);
    QList<double> result;
    for (int i = 0; i < calls.size() && i < times.size(); ++i) {
        if (calls.at(i) == arguments)
            result << times.at(i) - start;
    }
    return result;
}

inline int countOf(const QList<QStringList>& calls, const QStringList& arguments)
{
    return int(std::count(calls.cbegin(), calls.cend(), arguments));
}

inline QList<double> gaps(const QList<double>& times)
{
    QList<double> result;
    for (int i = 1; i < times.size(); ++i)
        result << times.at(i) - times.at(i - 1);
    return result;
}

// How far each time from the second on lies behind a grid of interval:
// times[k] - (k - 1) * interval. A timer that keeps its phase gives offsets
// that differ only by how late each check came.
inline QList<double> phaseOffsets(const QList<double>& times, double interval)
{
    QList<double> result;
    for (int k = 1; k < times.size(); ++k)
        result << times.at(k) - (k - 1) * interval;
    return result;
}

inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

inline QString describe(const QList<double>& values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

inline bool isIsoSecond(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    return iso.match(text).hasMatch();
}

// Seconds since the epoch of an ISO time written in local time.
inline double isoSeconds(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate).toMSecsSinceEpoch() / 1000.0;
}

// Type, size, time and head of the entry itself (links not followed).
inline QByteArray fingerprint(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    if (::lstat(encoded.constData(), &st) != 0)
        return "missing";
    QByteArray print = QByteArray::number(st.st_mode) + ' ' + QByteArray::number(qint64(st.st_size)) + ' '
            + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec));
    if (S_ISLNK(st.st_mode))
        return print + " -> " + QFile::encodeName(QFile::symLinkTarget(path));
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            print += ' ' + QCryptographicHash::hash(file.read(65536), QCryptographicHash::Sha1).toHex();
    }
    return print;
}

} // namespace RunRecord

#endif
