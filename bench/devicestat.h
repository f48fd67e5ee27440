#ifndef DEVICESTAT_H
#define DEVICESTAT_H

#include <QString>

#include <sys/types.h>

// The block device holding a path and its own counters from
// /sys/dev/block/MAJOR:MINOR/stat: what reached the device, journal and
// metadata included, not only what one process wrote. A file system without
// a device (tmpfs) has none. Other writers of the same device count too, so
// the figures are exact only on a device of the benchmark's own (the ext4
// image on a loop device that tools/bench.sh makes when it can).
class DeviceStat
{
public:
    struct Counters
    {
        qint64 writeIos = 0;
        qint64 writeSectors = 0;  // of 512 bytes, whatever the device's block size
        qint64 flushes = 0;       // cache flushes: what each durable sync costs the device

        double writtenKiB() const { return writeSectors / 2.0; }
        Counters operator-(const Counters& other) const;
    };

    explicit DeviceStat(const QString& path);

    bool isValid() const { return !m_statPath.isEmpty(); }
    // "loop0", "vda", ...; empty without a device.
    QString name() const { return m_name; }
    // Whether the device is a loop device, which tools/bench.sh makes for
    // the run, so that nothing else writes to it.
    bool isLoop() const { return m_name.startsWith(QStringLiteral("loop")); }
    // Zeros when unreadable.
    Counters read() const;

private:
    QString m_statPath;
    QString m_name;
};

#endif
