#ifndef SERVICEDETECTOR_H
#define SERVICEDETECTOR_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Finds the running service in the process table (/proc), without going
// near its single-instance lock: taking that lock, even for a moment, could
// make a service that starts at the same time refuse itself, and its
// directory is private to the service's user anyway.
class ServiceDetector
{
public:
    struct Process {
        qint64 pid = 0;
        QDateTime started;
    };

    // executable is the path the service was started with, as its version
    // record holds it; empty when unknown, then any process whose program
    // is named "tendwell" counts.
    explicit ServiceDetector(const QString& executable, const QString& procRoot = QStringLiteral("/proc"));

    // The oldest live (not zombie) process that runs the service; false when
    // there is none or the process table cannot be read.
    bool find(Process& process) const;

    // Pure: whether a process with this program name (comm) and first
    // argument runs the service started as executable.
    static bool matches(const QByteArray& comm, const QByteArray& argv0, const QByteArray& executable);

private:
    bool readProcess(const QByteArray& pidName, qint64 bootTime, Process& process) const;

    QByteArray m_executable;
    QByteArray m_procRoot;
};

#endif
