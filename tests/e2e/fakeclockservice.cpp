#include "fakeclockservice.h"

#include "devicetree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

QString commandPath(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

qint64 parentOf(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    return text.mid(close + 2).split(' ').value(1).toLongLong();
}

// The process below (or at) root that runs executable.
qint64 findBelow(qint64 root, const QString& executable)
{
    QList<qint64> family{root};
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (int i = 0; i < family.size(); ++i) {
        const qint64 pid = family.at(i);
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == executable)
            return pid;
        for (const QString& entry : all) {
            bool number = false;
            const qint64 candidate = entry.toLongLong(&number);
            if (number && parentOf(entry) == pid && !family.contains(candidate))
                family << candidate;
        }
    }
    return 0;
}

quint64 statusMask(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

bool sleepsInPoll(qint64 pid)
{
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!syscall.open(QIODevice::ReadOnly))
        return false;
    const QByteArray number = syscall.readAll().split(' ').value(0).trimmed();
#if defined(__x86_64__)
    return number == "7" || number == "271";
#elif defined(__aarch64__)
    return number == "73";
#else
    return true;
#endif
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

FakeClockService::~FakeClockService()
{
    // Killing faketime alone would leave the service running; killed
    // first, faketime sees its child end and cleans up after itself.
    const qint64 pid = servicePid();
    if (pid > 0 && m_process.isRunning()) {
        ::kill(pid_t(pid), SIGKILL);
        m_process.waitForExit(5000);
    }
}

void FakeClockService::setEnvironment(const QStringList& environment)
{
    m_process.setEnvironment(environment);
}

bool FakeClockService::start(int timeoutMs)
{
    m_servicePid = 0;
    m_sinceStart.start();
    if (!m_process.start())
        return false;
    while (m_sinceStart.elapsed() < timeoutMs) {
        if (!m_process.isRunning())
            return false;
        const qint64 pid = servicePid();
        if (pid > 0 && (statusMask(pid, "SigCgt:") & (quint64(1) << (SIGTERM - 1))))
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
        const qint64 pid = servicePid();
        if (pid <= 0 || !m_process.isRunning())
            return false;
        if (sleepsInPoll(pid))
            return true;
        QThread::msleep(5);
    }
    return false;
}

qint64 FakeClockService::servicePid() const
{
    if (m_servicePid > 0
            && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(m_servicePid)) == m_process.binaryPath())
        return m_servicePid;
    m_servicePid = 0;
    if (m_process.isRunning() && m_process.pid() > 0)
        m_servicePid = findBelow(m_process.pid(), m_process.binaryPath());
    return m_servicePid;
}

bool FakeClockService::signal(int signalNumber)
{
    const qint64 pid = servicePid();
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
    const qint64 wakeMs = qint64(serviceSeconds * 1000.0 / SPEED);
    const qint64 left = wakeMs - m_sinceStart.elapsed();
    if (left > 0)
        QThread::msleep(quint64(left));
}
