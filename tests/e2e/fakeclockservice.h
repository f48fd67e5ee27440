#ifndef FAKECLOCKSERVICE_H
#define FAKECLOCKSERVICE_H

#include "serviceprocess.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class DeviceTree;

// The built service with a clock SPEED times faster than the real one
// (faketime), so that its five- and two-minute schedules pass in seconds.
// Its child processes, the stand-in ps and sudo among them, share that clock.
//
// faketime forks the service and waits for it, so the service is found below
// the started process by its executable and signalled there. A coreutils
// timeout in front kills the whole process group after a while, so that a
// test that dies never leaves a fast-ticking service behind.
class FakeClockService
{
public:
    static constexpr int SPEED = 100;
    // Real seconds after which the safety timeout kills everything.
    static constexpr int SAFETY_LIMIT_S = 60;

    // outerWrapper runs before faketime, innerWrapper between faketime and
    // the binary; both must exec what follows them (sh -c, prlimit, unshare).
    explicit FakeClockService(const DeviceTree& tree, const QStringList& outerWrapper = QStringList(),
                              const QStringList& innerWrapper = QStringList());

    void setEnvironment(const QStringList& environment);

    // Starts and waits until the service process handles SIGTERM.
    bool start(int timeoutMs = 10000);
    // Waits until the service sleeps in its event loop.
    bool waitUntilIdle(int timeoutMs = 10000) const;
    qint64 servicePid() const;
    bool signal(int signalNumber);
    // SIGTERM, then the exit status (see ServiceProcess::waitForExit).
    int terminate(int timeoutMs = 10000);
    int waitForExit(int timeoutMs = 10000);
    bool isRunning() const;
    QByteArray standardError();
    QString binaryPath() const;

    // Service seconds since start(), by the real clock.
    double elapsed() const;
    // Sleeps until elapsed() reaches serviceSeconds.
    void sleepUntil(double serviceSeconds) const;

private:
    ServiceProcess m_process;
    QElapsedTimer m_sinceStart;
};

#endif
