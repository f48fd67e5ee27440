/*
 * Runs the service behind a chain of wrapper commands built in the constructor and leaves process
 * handling to m_process. start() also starts the real clock that elapsed() and sleepUntil() scale
 * by SPEED, so both depend on it having been called. Signals go through servicePid(), which gives
 * 0 once nothing runs.
 */
#include "fakeclockservice.h"

#include "devicetree.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

// Looks in the test's own PATH, so one given through setEnvironment() does not affect this lookup.
// A command not found keeps its bare name.
QString commandPath(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

} // namespace

FakeClockService::FakeClockService(const DeviceTree& tree, const QStringList& outerWrapper,
                                   const QStringList& innerWrapper)
    : m_process(tree)
{
    QStringList wrapper{commandPath(QStringLiteral("timeout")), QStringLiteral("-s"), QStringLiteral("KILL"),
                        QString::number(SAFETY_LIMIT_S)};
    wrapper << outerWrapper;
    wrapper << commandPath(QStringLiteral("faketime")) << QStringLiteral("-f")
            << QStringLiteral("+0 x%1").arg(SPEED);
    wrapper << innerWrapper;
    m_process.setWrapper(wrapper);
}

void FakeClockService::setEnvironment(const QStringList& environment)
{
    m_process.setEnvironment(environment);
}

bool FakeClockService::start(int timeoutMs)
{
    m_sinceStart.start();
    if (!m_process.start())
        return false;
    while (m_sinceStart.elapsed() < timeoutMs) {
        if (!m_process.isRunning())
            return false;
        // Before its handler is in place, SIGTERM would simply kill the service, and terminate()
        // would see no orderly exit.
        if (servicePid() > 0 && m_process.catches(SIGTERM))
            return true;
        QThread::msleep(5);
    }
    return false;
}

bool FakeClockService::waitUntilIdle(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (servicePid() <= 0)
            return false;
        if (m_process.waitsInPoll())
            return true;
        QThread::msleep(5);
    }
    return false;
}

qint64 FakeClockService::servicePid() const
{
    return m_process.isRunning() ? m_process.pid() : 0;
}
bool FakeClockService::signal(int signalNumber)
{
    const qint64 pid = servicePid();
    // The check matters: kill() with pid 0 would signal the test's own process group.
    return pid > 0 && ::kill(pid_t(pid), signalNumber) == 0;
}

int FakeClockService::terminate(int timeoutMs)
{
    if (!signal(SIGTERM))
        return -3000;
    return waitForExit(timeoutMs);
}

int FakeClockService::waitForExit(int timeoutMs)
{
    return m_process.waitForExit(timeoutMs);
}

bool FakeClockService::isRunning() const
{
    return m_process.isRunning() && servicePid() > 0;
}

QByteArray FakeClockService::standardError()
{
    return m_process.standardError();
}

QString FakeClockService::binaryPath() const
{
    return m_process.binaryPath();
}

double FakeClockService::elapsed() const
{
    return m_sinceStart.elapsed() * double(SPEED) / 1000.0;
}

void FakeClockService::sleepUntil(double serviceSeconds) const
{
    // At SPEED 100, service second 300 is due 3000 real ms after start(); a time already past
    // returns at once.
    const qint64 wakeMs = qint64(serviceSeconds * 1000.0 / SPEED);
    const qint64 left = wakeMs - m_sinceStart.elapsed();
    if (left > 0)
        QThread::msleep(quint64(left));
}
