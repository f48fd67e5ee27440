#include "benchtree.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Null without a writable /dev/shm; otherwise the caller owns the new object.
QTemporaryDir* tmpfsRuntimeDir()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? new QTemporaryDir(QStringLiteral("/dev/shm/tendwell-bench-run.XXXXXX"))
                                           : nullptr;
}

} // namespace

BenchTree::BenchTree()
    : m_runtime(tmpfsRuntimeDir())
{
    if (!m_dir.isValid())
        return;
    for (const QString& d : {daemonsDir(), logDir(), root() + QStringLiteral("/versions"),
                             root() + QStringLiteral("/translations"), binDir()}) {
        if (!QDir().mkpath(d))
            return;
    }
    m_valid = writeStandInSudo() && writeConfig();
}

BenchTree::~BenchTree()
{
    // The signal comes first: waiting alone would last until the sleeper's 100000 seconds are
    // over.
    for (pid_t pid : m_children) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

bool BenchTree::writeStandInSudo()
{
    // A script, so that a restart costs what it costs on a device: a fork and
    // an exec of a shell. It takes no notice of its arguments.
    const QString path = binDir() + QStringLiteral("/sudo");
    // The file must exist before its mode can be set, and without the execute bits a PATH search
    // would pass it over.
    return writeFile(path, "#!/bin/sh\nexit 0\n")
            && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                     | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                     | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                     | QFileDevice::ExeOther);
}

bool BenchTree::writeConfig()
{
    QSettings settings(configPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("workDir"), workDir());
    settings.setValue(QStringLiteral("loggerPath"), logDir());
    settings.setValue(QStringLiteral("versionsPath"), root() + QStringLiteral("/versions"));
    settings.setValue(QStringLiteral("translationsPath"), root() + QStringLiteral("/translations"));
    settings.setValue(QStringLiteral("locale"), QStringLiteral("en_US"));
    settings.setValue(QStringLiteral("keepLogs"), 10);
    // The service runs as the bench's user; tendwellctl believes only its
    // state (and root's).
    if (const struct passwd* user = ::getpwuid(::geteuid()))
        settings.setValue(QStringLiteral("tendwellUser"), QString::fromLocal8Bit(user->pw_name));
    // The log file only: thousands of console lines would measure the
    // terminal, and under systemd they go to the journal.
    settings.setValue(QStringLiteral("IgnoredLogs/tendwell"), QStringLiteral("console"));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void BenchTree::useInThisProcess() const
{
    qputenv("KELTO_CONFIG", QFile::encodeName(configPath()));
    qputenv("PATH", QFile::encodeName(binDir()) + ':' + qgetenv("PATH"));
    if (!runtimeDir().isEmpty())
        qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtimeDir()));
}

QStringList BenchTree::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELTO_CONFIG"), configPath());
    env.insert(QStringLiteral("PATH"), binDir() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    // Dropped even when no replacement follows, so a child never inherits the caller's runtime
    // directory.
    env.remove(QStringLiteral("RUNTIME_DIRECTORY"));
    if (!runtimeDir().isEmpty())
        env.insert(QStringLiteral("RUNTIME_DIRECTORY"), runtimeDir());
    return env.toStringList();
}

pid_t BenchTree::startSleeper(const char* name)
{
    char program[] = "/bin/sleep";
    char seconds[] = "100000";
    // The given name becomes argv[0], so the process's command line shows it although /bin/sleep
    // runs.
    char* argv[] = {const_cast<char*>(name), seconds, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return 0;
    m_children << pid;
    return pid;
}

QList<pid_t> BenchTree::deadPids(int count) const
{
    QList<pid_t> pids;
    QFile file(QStringLiteral("/proc/sys/kernel/pid_max"));
    pid_t candidate = 32768;
    if (file.open(QIODevice::ReadOnly))
        candidate = pid_t(file.readAll().trimmed().toInt());
    // pid_max itself is never a PID, hence the decrement before the first probe: 32768 starts at
    // 32767. The list may come back shorter than count.
    while (pids.size() < count && --candidate > 1) {
        // Signal 0 only probes. EPERM would mean a living process of another user, so only ESRCH
        // counts as dead.
        if (!m_deadInUse.contains(candidate) && ::kill(candidate, 0) != 0 && errno == ESRCH)
            pids << candidate;
    }
    return pids;
}

QString BenchTree::daemonName(int index)
{
    return QStringLiteral("d%1").arg(index, 4, 10, QLatin1Char('0'));
}

bool BenchTree::addDaemons(int count, bool halfDead)
{
    // One spare covers an odd start: 5 daemons from index 1 need dead PIDs for 1, 3 and 5, which
    // is 5 / 2 + 1.
    QList<pid_t> deadList = halfDead ? deadPids(count / 2 + 1) : QList<pid_t>();
    for (int i = m_daemonCount; i < m_daemonCount + count; ++i) {
        const QString name = daemonName(i);
        // With halfDead, odd indexes get a dead PID and even ones a sleeper. An exhausted list
        // gives 0, which ends the call below.
        const pid_t pid = halfDead && i % 2 ? (deadList.isEmpty() ? 0 : deadList.takeFirst())
                                            : startSleeper(QFile::encodeName(name).constData());
        if (pid <= 0)
            return false;
        // Keeps a later call from handing out the same PID again.
        if (halfDead && i % 2)
            m_deadInUse.insert(pid);
        if (!writeFile(daemonsDir() + QLatin1Char('/') + name + QStringLiteral(".pid"),
                       QByteArray::number(pid) + '\n'))
            return false;
    }
    m_daemonCount += count;
    return true;
}

bool BenchTree::addGui()
{
    const pid_t pid = startSleeper("zivudedav");
    return pid > 0
            && writeFile(runDir() + QStringLiteral("/orvaneguiwrapper.pid"), QByteArray::number(pid) + '\n');
}

bool BenchTree::writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // QFile buffers writes, so a full disk may show only at the flush.
    return file.write(content) == content.size() && file.flush();
}

QByteArray BenchTree::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
