#include "serviceprocess.h"

#include "devicetree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

ServiceProcess::ServiceProcess(const DeviceTree& tree, const QString& copyName)
    : m_tree(tree)
    , m_binary(tree.root() + QStringLiteral("/sbin/") + copyName)
{
    QDir().mkpath(tree.root() + QStringLiteral("/sbin"));
    if (!QFile::exists(m_binary))
        QFile::copy(builtBinary(), m_binary);
    m_process.setEnvironment(tree.environment());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

ServiceProcess::~ServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Behind a forking wrapper the service would outlive the wrapper.
        const qint64 service = pid();
        if (service != m_process.processId() && service > 0)
            ::kill(pid_t(service), SIGKILL);
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ServiceProcess::builtBinary()
{
    return QStringLiteral(TENDWELL_BINARY);
}

void ServiceProcess::setWrapper(const QStringList& wrapper) { m_wrapper = wrapper; }
void ServiceProcess::setEnvironment(const QStringList& environment) { m_process.setEnvironment(environment); }

bool ServiceProcess::start()
{
    if (m_wrapper.isEmpty()) {
        m_process.start(m_binary, QStringList());
    } else {
        QStringList args = m_wrapper.mid(1);
        args << m_binary;
        m_process.start(m_wrapper.first(), args);
    }
    return m_process.waitForStarted(10000);
}

quint64 ServiceProcess::procStatusMask(const char* field) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

bool ServiceProcess::catches(int signalNumber) const
{
    return procStatusMask("SigCgt:") & (quint64(1) << (signalNumber - 1));
}

bool ServiceProcess::hasPending(int signalNumber) const
{
    const quint64 bit = quint64(1) << (signalNumber - 1);
    return (procStatusMask("SigPnd:") | procStatusMask("ShdPnd:")) & bit;
}

bool ServiceProcess::waitUntilRunning(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const QString archive = m_tree.logDir() + QStringLiteral("/old");
    while (timer.elapsed() < timeoutMs) {
        if (!isRunning())
            return false;
        // The archive directory is made right before the logs are moved;
        // waiting in poll after that means the event loop runs.
        if (catches(SIGTERM) && QFileInfo::exists(archive) && waitsInPoll())
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool ServiceProcess::waitsInPoll() const
{
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid()));
    if (!syscall.open(QIODevice::ReadOnly))
        return false;
    const QByteArray number = syscall.readAll().split(' ').value(0).trimmed();
    // x86-64: poll 7, ppoll 271; aarch64 has only ppoll, 73.
#if defined(__x86_64__)
    return number == "7" || number == "271";
#elif defined(__aarch64__)
    return number == "73";
#else
    return true;
#endif
}

bool ServiceProcess::signal(int signalNumber)
{
    return pid() > 0 && ::kill(pid_t(pid()), signalNumber) == 0;
}

int ServiceProcess::waitForExit(int timeoutMs)
{
    if (!m_process.waitForFinished(timeoutMs) && m_process.state() != QProcess::NotRunning)
        return -2000;
    m_stderr += m_process.readAllStandardError();
    if (m_process.exitStatus() == QProcess::CrashExit)
        return -1000;
    return m_process.exitCode();
}

bool ServiceProcess::isRunning() const { return m_process.state() == QProcess::Running; }
qint64 ServiceProcess::pid() const
{
    const qint64 own = m_process.processId();
    if (m_wrapper.isEmpty() || own <= 0)
        return own;
    // faketime forks the service and waits for it; a wrapper that execs
    // has no child and is the service itself.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(own));
    if (!children.open(QIODevice::ReadOnly))
        return own;
    const QByteArray first = children.readAll().trimmed().split(' ').value(0);
    return first.isEmpty() ? own : first.toLongLong();
}

QByteArray ServiceProcess::standardError()
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}
