#include "steppedclockservice.h"

#include "devicetree.h"
#include "steppedclockpage.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <ctime>

namespace {

constexpr qint64 NS_PER_S = 1000000000;
// Real time a wait is given to show it is quiet; the caller looks again.
constexpr qint64 SETTLE_LIMIT_MS = 5000;

qint64 clockNs(clockid_t clock)
{
    timespec now;
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

QString commandPath(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

} // namespace

SteppedClockService::SteppedClockService(const DeviceTree& tree, const QStringList& innerWrapper)
    : m_process(tree)
    , m_pageFile(tree.root() + QStringLiteral("/stepped-clock.page"))
{
    if (!m_pageFile.open(QIODevice::ReadWrite | QIODevice::Truncate) || !m_pageFile.resize(sizeof(SteppedClockPage)))
        return;
    uchar* mapped = m_pageFile.map(0, sizeof(SteppedClockPage));
    if (!mapped)
        return;
    m_page = reinterpret_cast<SteppedClockPage*>(mapped);
    // Whole seconds, so that the service's log name is its start exactly.
    m_page->realtimeBaseNs = clockNs(CLOCK_REALTIME) / NS_PER_S * NS_PER_S;
    m_page->monotonicBaseNs = clockNs(CLOCK_MONOTONIC);
    m_page->elapsedNs.store(0);
    m_page->waitUntilNs.store(SteppedClockPage::FOREVER);
    m_page->waits.store(0);
    m_page->waitSinceNs.store(SteppedClockPage::NOT_WAITING);
    m_page->quietSlices.store(0);

    // env between the safety timeout and the service, so that the clock is
    // preloaded into the service and its children, not into the timeout.
    // An inner wrapper comes before env: the first process that loads the
    // clock takes the variable that makes it report its waits.
    m_process.setWrapper(QStringList{commandPath(QStringLiteral("timeout")), QStringLiteral("-s"), QStringLiteral("KILL"),
                                     QString::number(SAFETY_LIMIT_S)}
                         + innerWrapper
                         + QStringList{commandPath(QStringLiteral("env")), QStringLiteral("LD_PRELOAD=") + preloadPath(),
                                       QString::fromLatin1(SteppedClockPage::PAGE_VARIABLE) + QLatin1Char('=')
                                               + m_pageFile.fileName(),
                                       QString::fromLatin1(SteppedClockPage::REPORT_VARIABLE) + QStringLiteral("=1")});
}

SteppedClockService::~SteppedClockService() = default;

QString SteppedClockService::preloadPath()
{
    return QStringLiteral(STEPPED_CLOCK_PRELOAD);
}

void SteppedClockService::setEnvironment(const QStringList& environment)
{
    m_process.setEnvironment(environment);
}

bool SteppedClockService::start(int timeoutMs)
{
    if (!m_page || !m_process.start())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (!m_process.isRunning())
            return false;
        if (servicePid() > 0 && m_process.catches(SIGTERM) && isIdle())
            return true;
        QThread::msleep(5);
    }
    return false;
}

double SteppedClockService::startEpoch() const
{
    return m_page ? double(m_page->realtimeBaseNs) / NS_PER_S : 0;
}

double SteppedClockService::now() const
{
    return m_page ? double(m_page->elapsedNs.load()) / NS_PER_S : 0;
}

double SteppedClockService::wakeUp() const
{
    if (!isIdle())
        return -1;
    const qint64 until = m_page->waitUntilNs.load();
    return until == SteppedClockPage::FOREVER ? -1 : double(until) / NS_PER_S;
}

bool SteppedClockService::isIdle() const
{
    if (!m_page || servicePid() <= 0)
        return false;
    // One wait throughout, see SteppedClockPage.
    const qint64 wait = m_page->waits.load();
    const qint64 until = m_page->waitUntilNs.load();
    const qint64 now = m_page->elapsedNs.load();
    const auto sameWait = [this, wait]() {
        return m_page->waitSinceNs.load() != SteppedClockPage::NOT_WAITING && m_page->waits.load() == wait;
    };
    // A wait that has reached its end is about to return; one with an end
    // still ahead has nothing due before it.
    if (!sameWait() || (until != SteppedClockPage::FOREVER && until <= now) || hasChildren())
        return false;
    // A child reaped in the moment before is told by its end reaching the
    // poll: the second slice from here began after the look above.
    const qint64 quiet = m_page->quietSlices.load();
    QElapsedTimer timer;
    timer.start();
    while (m_page->quietSlices.load() < quiet + 2) {
        if (!sameWait() || timer.elapsed() > SETTLE_LIMIT_MS)
            return false;
        QThread::usleep(200);
    }
    return sameWait() && !hasChildren();
}

bool SteppedClockService::hasChildren() const
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(servicePid()));
    return !children.open(QIODevice::ReadOnly) || !children.readAll().trimmed().isEmpty();
}

bool SteppedClockService::waitUntilIdle(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (servicePid() <= 0)
            return false;
        if (isIdle())
            return true;
        QThread::msleep(2);
    }
    return false;
}

void SteppedClockService::moveTo(qint64 elapsedNs)
{
    if (m_page && elapsedNs > m_page->elapsedNs.load())
        m_page->elapsedNs.store(elapsedNs);
}

void SteppedClockService::setClock(double seconds)
{
    moveTo(qint64(seconds * NS_PER_S));
}

bool SteppedClockService::advanceToWakeUp(int timeoutMs)
{
    if (!waitUntilIdle(timeoutMs))
        return false;
    const qint64 until = m_page->waitUntilNs.load();
    if (until == SteppedClockPage::FOREVER)
        return false;
    moveTo(until);
    return waitUntilIdle(timeoutMs);
}

bool SteppedClockService::advanceTo(double seconds, int timeoutMs)
{
    const qint64 target = qint64(seconds * NS_PER_S);
    // Through every wake-up on the way, so that no timer fires late.
    while (m_page && m_page->elapsedNs.load() < target) {
        if (!waitUntilIdle(timeoutMs))
            return false;
        const qint64 until = m_page->waitUntilNs.load();
        moveTo(until == SteppedClockPage::FOREVER ? target : qMin(until, target));
    }
    return waitUntilIdle(timeoutMs);
}

qint64 SteppedClockService::servicePid() const
{
    return m_process.isRunning() ? m_process.pid() : 0;
}

bool SteppedClockService::isRunning() const
{
    return servicePid() > 0;
}

int SteppedClockService::terminate(int timeoutMs)
{
    const qint64 pid = servicePid();
    if (pid <= 0 || ::kill(pid_t(pid), SIGTERM) != 0)
        return -3000;
    return m_process.waitForExit(timeoutMs);
}

QByteArray SteppedClockService::standardError()
{
    return m_process.standardError();
}
