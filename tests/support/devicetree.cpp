#include "devicetree.h"

#include <qtsinglecoreapplication.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace {

// Arguments are separated by 0x1f and calls by 0x1e, so that any argument,
// spaces, quotes and newlines included, comes back exactly.
const char recordFunction[] =
    "record() { log=\"$1\"; shift; for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> \"$log\"; printf '\\036' >> \"$log\"; }\n";

// Looks up the effective user, and gives an empty string when the lookup fails or the user has no
// entry: getpwuid_r returns 0 with found still null in the latter case.
QString currentUserName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    // The strings of entry point into this buffer, so the name is converted to a QString before
    // the function returns.
    char buffer[1024];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString();
}

} // namespace

DeviceTree::DeviceTree()
{
    // Saved ahead of every early return, because the destructor restores from these members even
    // when the tree turned out invalid. The flag is needed since qgetenv gives an empty array both
    // for an unset and for an empty variable.
    m_hadConfig = qEnvironmentVariableIsSet("KELTO_CONFIG");
    m_oldConfig = qgetenv("KELTO_CONFIG");
    m_oldPath = qgetenv("PATH");
    if (!m_dir.isValid())
        return;
    const QStringList dirs{workDir(), runDir(), daemonsDir(), logDir(), versionsDir(),
                           translationsDir(), binDir(), procDir()};
    for (const QString& d : dirs) {
        if (!QDir().mkpath(d))
            return;
    }
    setConfig(QStringLiteral("workDir"), workDir());
    setConfig(QStringLiteral("loggerPath"), logDir());
    setConfig(QStringLiteral("versionsPath"), versionsDir());
    setConfig(QStringLiteral("translationsPath"), translationsDir());
    setConfig(QStringLiteral("locale"), QStringLiteral("en_US"));
    setConfig(QStringLiteral("keepLogs"), 0);
    // The service of a test runs as the user running the test; tendwellctl
    // believes only that user's state (and root's).
    setConfig(QStringLiteral("tendwellUser"), currentUserName());
    // Up to here the environment is untouched, so a failure leaves KELTO_CONFIG and PATH as the
    // test had them.
    if (!writeStandIns())
        return;
    qputenv("KELTO_CONFIG", QFile::encodeName(configPath()));
    qputenv("PATH", QFile::encodeName(binDir()) + ':' + m_oldPath);
    m_valid = true;
}

// The members outlive this body, so m_dir still exists here and the copied binaries can be
// resolved to the canonical paths from which their lock file names are made.
DeviceTree::~DeviceTree()
{
    // Each service copied into the tree left the lock file of its guard in
    // the user's shared lock directory; it goes with the tree.
    for (const QFileInfo& binary : QDir(root() + QStringLiteral("/sbin")).entryInfoList(QDir::Files)) {
        QFile::remove(QtSingleCoreApplication::lockDirectory() + QLatin1Char('/')
                      + QtSingleCoreApplication::lockFileName(binary.canonicalFilePath()));
    }
    if (m_hadConfig)
        qputenv("KELTO_CONFIG", m_oldConfig);
    else
        qunsetenv("KELTO_CONFIG");
    qputenv("PATH", m_oldPath);
}

bool DeviceTree::isValid() const { return m_valid; }
QString DeviceTree::root() const { return m_dir.path(); }
QString DeviceTree::configPath() const { return root() + QStringLiteral("/orvaneV4.conf"); }
QString DeviceTree::workDir() const { return root() + QStringLiteral("/work"); }
QString DeviceTree::runDir() const { return workDir() + QStringLiteral("/run"); }
QString DeviceTree::daemonsDir() const { return runDir() + QStringLiteral("/daemons"); }
QString DeviceTree::logDir() const { return root() + QStringLiteral("/log"); }
QString DeviceTree::versionsDir() const { return root() + QStringLiteral("/versions"); }
QString DeviceTree::translationsDir() const { return root() + QStringLiteral("/translations"); }
QString DeviceTree::binDir() const { return root() + QStringLiteral("/bin"); }
QString DeviceTree::procDir() const { return root() + QStringLiteral("/proc"); }

void DeviceTree::setConfig(const QString& key, const QVariant& value)
{
    // The settings object is local so that its destructor writes the file before this returns; a
    // command started next reads the new value.
    QSettings settings(configPath(), QSettings::IniFormat);
    settings.setValue(key, value);
}

void DeviceTree::removeConfig(const QString& key)
{
    QSettings settings(configPath(), QSettings::IniFormat);
    settings.remove(key);
}

void DeviceTree::addProcess(const QString& pid, const QString& commandLine)
{
    writeFile(procDir() + QLatin1Char('/') + pid, commandLine.toUtf8());
}

void DeviceTree::removeProcess(const QString& pid)
{
    QFile::remove(procDir() + QLatin1Char('/') + pid);
}

bool DeviceTree::writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // write() may merely fill QFile's buffer, so a full disk can show as late as flush(); both
    // results count.
    const bool written = file.write(content) == content.size();
    return file.flush() && written;
}

QByteArray DeviceTree::readFile(const QString& path)
{
    // A missing file and an empty one both read as an empty array, which lets calls() and
    // callTimes() return empty lists for a command that was not run.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Undoes recordFunction. "ps -fp 5002" is logged as -fp 0x1f 5002 0x1f 0x1e; splitting at 0x1e
// gives the call and an empty rest, which is skipped, and splitting the call at 0x1f gives "-fp",
// "5002" and an empty last part, which is dropped.
QList<QStringList> DeviceTree::calls(const QString& command) const
{
    QList<QStringList> result;
    const QByteArray log = readFile(root() + QLatin1Char('/') + command + QStringLiteral(".calls"));
    for (const QByteArray& call : log.split('\x1e')) {
        if (call.isEmpty())
            continue;
        QStringList args;
        QList<QByteArray> parts = call.split('\x1f');
        parts.removeLast();  // every argument ends in a separator
        for (const QByteArray& a : parts)
            args << QString::fromUtf8(a);
        result << args;
    }
    return result;
}

void DeviceTree::clearCalls()
{
    QFile::remove(root() + QStringLiteral("/ps.calls"));
    QFile::remove(root() + QStringLiteral("/sudo.calls"));
}

QStringList DeviceTree::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELTO_CONFIG"), configPath());
    // Built from the saved PATH, so a test that changed its own PATH meanwhile does not change
    // what the child finds.
    env.insert(QStringLiteral("PATH"), binDir() + QLatin1Char(':') + QString::fromLocal8Bit(m_oldPath));
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    // A test run under a service manager must not speak to it for the service.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        env.remove(QString::fromLatin1(name));
    return env.toStringList();
}

bool DeviceTree::writeStandIns()
{
    const QByteArray rootPath = QFile::encodeName(root());
    QByteArray ps = "#!/bin/sh\n";
    ps += recordFunction;
    ps += "record '" + rootPath + "/ps.calls' \"$@\"\n";
    // As strict as procps: anything but digits is an improper list, and
    // then not even the header comes.
    ps += "pid=\"$2\"\n";
    // The PID is the second argument of "ps -fp PID". "5002" passes; "", "-1" and "50 02" are
    // refused.
    ps += "case \"$pid\" in ''|*[!0-9]*) echo 'error: improper list' >&2; exit 1 ;; esac\n";
    ps += "echo 'UID          PID    PPID  C STIME TTY          TIME CMD'\n";
    // The single quotes end before "$pid", so that the shell expands the variable.
    ps += "f='" + rootPath + "/proc/'\"$pid\"\n";
    ps += "[ -f \"$f\" ] || exit 1\n";
    ps += "printf 'tendwell %8s       1  0 10:00 ?        00:00:00 %s\\n' \"$pid\" \"$(cat \"$f\")\"\n";
    QByteArray sudo = "#!/bin/sh\n";
    sudo += recordFunction;
    sudo += "record '" + rootPath + "/sudo.calls' \"$@\"\n";
    sudo += "exit 0\n";
    const QFileDevice::Permissions exec = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // Permissions come after the contents because writeFile() creates plain files without the
    // execute bit.
    return writeFile(binDir() + QStringLiteral("/ps"), ps)
            && writeFile(binDir() + QStringLiteral("/sudo"), sudo)
            && QFile::setPermissions(binDir() + QStringLiteral("/ps"), exec)
            && QFile::setPermissions(binDir() + QStringLiteral("/sudo"), exec);
}

bool DeviceTree::recordCallTimes()
{
    // By absolute path: a test may leave only the stand-ins on PATH.
    const QString date = QStandardPaths::findExecutable(QStringLiteral("date"));
    if (date.isEmpty())
        return false;
    for (const QString& command : {QStringLiteral("ps"), QStringLiteral("sudo")}) {
        const QString path = binDir() + QLatin1Char('/') + command;
        QByteArray script = readFile(path);
        // For a script starting "#!/bin/sh" the newline is at index 9, so body is 10, the start of
        // the second line. Without a newline, as in a missing file, indexOf gives -1 and body 0.
        const int body = script.indexOf('\n') + 1;
        if (body <= 0)
            return false;
        // The stamp precedes everything else in the script, so a call that ps refuses gets one
        // too. Each run of this method inserts another such line: run it once per set of scripts.
        script.insert(body, "'" + QFile::encodeName(date) + "' +%s.%N >> '"
                      + QFile::encodeName(root()) + "/" + command.toUtf8() + ".times'\n");
        if (!writeFile(path, script))
            return false;
    }
    return true;
}

QList<double> DeviceTree::callTimes(const QString& command) const
{
    QList<double> times;
    const QByteArray text = readFile(root() + QLatin1Char('/') + command + QStringLiteral(".times"));
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            times << line.toDouble();
    }
    return times;
}

// Writes the whole script anew, so a time line from recordCallTimes() is lost. The call is
// recorded before body runs, hence also when body exits early, and the shift inside record()
// leaves the script's own arguments intact for body.
bool DeviceTree::replaceStandIn(const QString& command, const QByteArray& body)
{
    const QString path = binDir() + QLatin1Char('/') + command;
    QByteArray script = "#!/bin/sh\n";
    script += recordFunction;
    script += "record '" + QFile::encodeName(root()) + "/" + QFile::encodeName(command) + ".calls' \"$@\"\n";
    script += body;
    return writeFile(path, script)
            && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                     | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                     | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                     | QFileDevice::ExeOther);
}
