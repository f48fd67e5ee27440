#ifndef SERVICEPROCESS_H
#define SERVICEPROCESS_H

#include "guardedprocess.h"

#include <QString>
#include <QStringList>

class DeviceTree;

// The built service binary, run as a child process against a device tree.
//
// Each instance runs its own copy of the binary, so its single-instance lock
// is its own and tests can run in parallel.
class ServiceProcess
{
public:
    // Copies the binary into the tree's bin directory (once per name).
    ServiceProcess(const DeviceTree& tree, const QString& copyName = QStringLiteral("tendwell"));
    ~ServiceProcess();

    // Extra arguments in front of the binary, e.g. faketime and its options.
    void setWrapper(const QStringList& wrapper);
    void setEnvironment(const QStringList& environment);

    bool start();
    // Waits until the service has its SIGTERM handler, has archived its log
    // directory and waits in its event loop.
    bool waitUntilRunning(int timeoutMs = 10000);
    bool signal(int signalNumber);
    // Waits for the end; returns the exit code, -1000
    // when the process died of a signal, or -2000 on timeout.
    int waitForExit(int timeoutMs = 10000);
    bool isRunning() const;
    // The service's PID, also when a wrapper such as faketime forked it;
    // 0 while a wrapper has not started it yet.
    qint64 pid() const;
    QByteArray standardError();
    QString binaryPath() const { return m_binary; }
    // True when signalNumber is pending for the process (from /proc).
    bool hasPending(int signalNumber) const;
    bool catches(int signalNumber) const;
    // True while the process sleeps in poll(), as an idle event loop does.
    bool waitsInPoll() const;

    static QString builtBinary();

private:
    quint64 procStatusMask(const char* field) const;

    const DeviceTree& m_tree;
    QString m_binary;
    QStringList m_wrapper;
    GuardedProcess m_process;
    QByteArray m_stderr;
    mutable qint64 m_servicePid = 0;
};

#endif
