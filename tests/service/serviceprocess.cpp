/*
 * Starts the service binary from a device tree, directly or behind a wrapper command, and watches
 * it from outside through /proc. Signals and status reads go through pid(), which tells the
 * service from a wrapper that forked it, while exit codes and standard error come from the process
 * QProcess started, which is the wrapper when one is set. A wrapper or environment has to be set
 * before start(). After that the usual order is waitUntilRunning(), signal() and waitForExit().
 */
#include "serviceprocess.h"

#include "devicetree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace {

qint64 parentOf(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process may have ended since /proc was listed; 0 then matches no real parent.
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    // For "12 (a b) S 7 ..." the text after ") " is "S 7 ...", so field 1 is the parent, 7.
    return text.mid(close + 2).split(' ').value(1).toLongLong();
}

// The process below (or at) root that runs executable; 0 when none does.
qint64 findBelow(qint64 root, const QString& executable)
{
    QList<qint64> family{root};
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The list grows while it is walked, which visits children before grandchildren; an index
    // stays valid across the appends where an iterator would not.
    for (int i = 0; i < family.size(); ++i) {
        const qint64 pid = family.at(i);
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == executable)
            return pid;
        for (const QString& entry : all) {
            bool number = false;
            const qint64 candidate = entry.toLongLong(&number);
            // Entries such as "self" fail the number conversion and are skipped.
            if (number && parentOf(entry) == pid && !family.contains(candidate))
                family << candidate;
        }
    }
    return 0;
}

} // namespace

ServiceProcess::ServiceProcess(const DeviceTree& tree, const QString& copyName)
    : m_tree(tree)
    , m_binary(tree.root() + QStringLiteral("/sbin/") + copyName)
{
    QDir().mkpath(tree.root() + QStringLiteral("/sbin"));
    // QFile::copy() does not overwrite, and two instances with the same tree and name are meant to
    // share one file.
    if (!QFile::exists(m_binary))
        QFile::copy(builtBinary(), m_binary);
    m_process.setEnvironment(tree.environment());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

ServiceProcess::~ServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Killing a forking wrapper alone would leave the service running;
        // with the service killed first, the wrapper (faketime) sees its
        // child end and cleans up after itself.
        const qint64 service = pid();
        // Without a wrapper both PIDs are equal and the plain kill below does the work.
        if (service != m_process.processId() && GuardedProcess::signalProcess(service, SIGKILL)) {
            if (m_process.waitForFinished(5000))
                return;
        }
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
    // With a wrapper this only tells that the wrapper started; pid() may still be 0.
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
    // Signal n is bit n - 1: SIGTERM, 15, is 0x4000. A status that cannot be read gives mask 0, so
    // the answer is false.
    return procStatusMask("SigCgt:") & (quint64(1) << (signalNumber - 1));
}

bool ServiceProcess::hasPending(int signalNumber) const
{
    const quint64 bit = quint64(1) << (signalNumber - 1);
    // SigPnd holds what is pending for the main thread, ShdPnd what was sent to the process as a
    // whole, as kill() does.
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
    // The first field is the system call number, or the word "running" when the process is not
    // blocked, which matches no number below.
    const QByteArray number = syscall.readAll().split(' ').value(0).trimmed();
    // x86-64: poll 7, ppoll 271; aarch64 has only ppoll, 73.
#if defined(__x86_64__)
    return number == "7" || number == "271";
#elif defined(__aarch64__)
    return number == "73";
#else
    // The number is not known here, so this condition is simply taken as met.
    return true;
#endif
}

bool ServiceProcess::signal(int signalNumber)
{
    return GuardedProcess::signalProcess(pid(), signalNumber);
}

int ServiceProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() also returns false for a process that has already ended, so only one still
    // running counts as a timeout.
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
    // Wrappers such as timeout and faketime fork the service and wait for
    // it, so it is found below the wrapper by its executable.
    if (m_servicePid > 0
            && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(m_servicePid)) == m_binary)
        return m_servicePid;
    // A result of 0 is not kept as an answer: the next call searches again. The search includes
    // the wrapper's own PID, which finds a service that replaced its wrapper through exec.
    m_servicePid = findBelow(own, m_binary);
    return m_servicePid;
}
QByteArray ServiceProcess::standardError()
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}
