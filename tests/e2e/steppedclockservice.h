#ifndef STEPPEDCLOCKSERVICE_H
#define STEPPEDCLOCKSERVICE_H

#include "serviceprocess.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

class DeviceTree;
struct SteppedClockPage;

// The built service on a clock the test moves (steppedclock.cpp, preloaded):
// the clock stands still while the service works, and the test moves it to
// the end of the wait the service asked for, so each check comes exactly
// when the service's timers decided, however slow the machine is. Times are
// service seconds since start(), on that clock.
class SteppedClockService
{
public:
    // Real seconds after which a safety timeout kills the service, should a
    // test die and leave it behind.
    static constexpr int SAFETY_LIMIT_S = 600;

    // innerWrapper runs the service's binary (through env, which preloads
    // the clock), as a shell that exports its own PID and then becomes it.
    explicit SteppedClockService(const DeviceTree& tree, const QStringList& innerWrapper = QStringList());
    ~SteppedClockService();

    // The service's environment in place of the tree's.
    void setEnvironment(const QStringList& environment);
    // Starts the service and waits until it waits in its event loop.
    bool start(int timeoutMs = 30000);
    // The service's wall clock at start, seconds since the epoch.
    double startEpoch() const;
    double now() const;
    // Where the service's current wait ends by itself; < 0 when it waits
    // for ever or is not idle.
    double wakeUp() const;
    // Moves the clock forward to seconds after start, without waiting:
    // for a check that a stand-in command holds up.
    void setClock(double seconds);
    // Moves the clock to the service's next wake-up, and waits until the
    // service has done what came due then and waits again.
    bool advanceToWakeUp(int timeoutMs = 60000);
    // Moves the clock to seconds after start through every wake-up on the
    // way, each as above.
    bool advanceTo(double seconds, int timeoutMs = 60000);
    // True while the service waits in its event loop with nothing due: in
    // a poll that ends after the current time, with no child process, and
    // that found nothing ready over a slice begun after the test looked.
    bool isIdle() const;
    bool waitUntilIdle(int timeoutMs = 60000) const;

    qint64 servicePid() const;
    bool isRunning() const;
    // SIGTERM, then the exit status (see ServiceProcess::waitForExit).
    int terminate(int timeoutMs = 10000);
    QByteArray standardError();

    static QString preloadPath();

private:
    void moveTo(qint64 elapsedNs);
    bool hasChildren() const;

    ServiceProcess m_process;
    QFile m_pageFile;
    SteppedClockPage* m_page = nullptr;
};

#endif
