/*
 * Finds the block device under a path through its device number and reads the kernel's counters
 * for it. The constructor fixes the stat file once; read() opens it anew each time, and callers
 * subtract two readings.
 */
#include "devicestat.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Fields of the stat file, counted from 0 (the kernel's block layer
// statistics): 4 write I/Os, 6 write sectors, 15 flush requests (kernels
// before 5.5 have no flush field).
const int writeIosField = 4;
const int writeSectorsField = 6;
const int flushesField = 15;

} // namespace

DeviceStat::Counters DeviceStat::Counters::operator-(const Counters& other) const
{
    Counters difference;
    difference.writeIos = writeIos - other.writeIos;
    difference.writeSectors = writeSectors - other.writeSectors;
    difference.flushes = flushes - other.flushes;
    return difference;
}

DeviceStat::DeviceStat(const QString& path)
{
    // Major number 0 marks file systems without a block device, so the object stays invalid for
    // them.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || major(st.st_dev) == 0)
        return;
    const QString dir = QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    if (!QFile::exists(dir + QStringLiteral("/stat")))
        return;
    m_statPath = dir + QStringLiteral("/stat");
    // The MAJOR:MINOR entry is a link; the last part of its target is the device's name.
    m_name = QFileInfo(QFileInfo(dir).canonicalFilePath()).fileName();
}

DeviceStat::Counters DeviceStat::read() const
{
    Counters counters;
    QFile file(m_statPath);
    if (m_statPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return counters;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    // value() yields an empty array for a field that isn't there, which converts to 0.
    counters.writeIos = fields.value(writeIosField).toLongLong();
    counters.writeSectors = fields.value(writeSectorsField).toLongLong();
    counters.flushes = fields.value(flushesField).toLongLong();
    return counters;
}
