#include "supervisionrun.h"

#include <checkstatefile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A pass asks ps about each PID file; a hung one is waited for 30 s, and a
// busy machine may take its time over the rest.
constexpr int PASS_TIMEOUT_MS = 240000;
// Bounds the launch of the process and the time a second start may take to end. The first "ping"
// is waited for under PASS_TIMEOUT_MS instead.
constexpr int START_TIMEOUT_MS = 60000;

// The sections of a file in QSettings' INI text as QSettings reads them: a
// repeated section is one, its later keys win.
QMap<QString, QMap<QString, QString>> readSections(const QString& path)
{
    QMap<QString, QMap<QString, QString>> sections;
    // Keys ahead of the first header belong to the section "General". A section enters the map
    // with its first key, so a header without keys leaves no trace, which checkMemory() allows
    // for.
    QString section = QStringLiteral("General");
    for (const QByteArray& rawLine : DeviceTree::readFile(path).split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // A line without '=' or with nothing before it is skipped. The split is at the first '=',
        // so a value may hold more of them: "a = b=c" gives key "a" and value "b=c".
        if (equals > 0)
            sections[section].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return sections;
}

// Shell text that stops the service at the N-th call of one command, as a
// crash or a power cut would stop it there. "$root/cut" holds the command
// and N; "$root/cut.count" counts the calls.
const char cutFunction[] =
    "cutHere() {\n"
    "  [ -f \"$root/cut\" ] || return 0\n"
    "  read what n < \"$root/cut\"\n"
    "  [ \"$what\" = \"$1\" ] || return 0\n"
    "  c=$(( $(cat \"$root/cut.count\" 2>/dev/null || echo 0) + 1 ))\n"
    "  echo \"$c\" > \"$root/cut.count\"\n"
    "  [ \"$c\" -ge \"$n\" ] || return 0\n"
    "  rm -f \"$root/cut\"\n"
    "  kill -KILL \"$PPID\"\n"
    "  exit 1\n"
    "}\n";

// A stale row counts as a problem even when its state is "passed"; a row without the "stale" field
// counts as fresh.
bool isProblem(const QJsonObject& row)
{
    const QString state = row.value(QStringLiteral("state")).toString();
    return state == QLatin1String("failed") || state == QLatin1String("probe-error")
            || state == QLatin1String("invalid") || row.value(QStringLiteral("stale")).toBool();
}

// The PID file a row stands for, when rows are kept per PID file.
QString rowPidFile(const QJsonObject& row)
{
    // Either key is accepted, and a path is cut to its file name so that the result can be looked
    // up in DeviceModel::files. An empty result means the row names no PID file.
    for (const QString& key : {QStringLiteral("pidFile"), QStringLiteral("pidFileName")}) {
        const QString value = row.value(key).toString();
        if (!value.isEmpty())
            return QFileInfo(value).fileName();
    }
    return QString();
}

// One metric line taken apart: tendwell_program_up{program="foo"} 1 gives the name, one label
// "program" with value "foo", and the value 1.
struct Sample
{
    QString name;
    QMap<QString, QString> labels;
    double value = 0;
};

QList<Sample> parseMetrics(const QByteArray& text)
{
    // The braces are optional, for metrics without labels. Comment lines start with '#' and so do
    // not match; parseMetrics() passes over what does not match without an error.
    static const QRegularExpression line(QStringLiteral("^([a-z_]+)(?:\\{(.*)\\})? (\\S+)$"));
    // A value may contain escaped quotes: a backslash takes the next character with it, so \" does
    // not end the value. The escapes stay in the captured text as they are.
    static const QRegularExpression label(QStringLiteral("([a-z_]+)=\"((?:[^\"\\\\]|\\\\.)*)\""));
    QList<Sample> samples;
    for (const QByteArray& raw : text.split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (!match.hasMatch())
            continue;
        Sample sample;
        sample.name = match.captured(1);
        sample.value = match.captured(3).toDouble();
        auto labels = label.globalMatch(match.captured(2));
        while (labels.hasNext()) {
            const QRegularExpressionMatch l = labels.next();
            sample.labels.insert(l.captured(1), l.captured(2));
        }
        samples << sample;
    }
    return samples;
}

// An exit code of -1 stands for a command that did not start, did not end in time or crashed. No
// check accepts it, so such a run shows up as a failure.
struct CtlResult
{
    int exitCode = -1;
    QByteArray out;
};

CtlResult runCtl(const QStringList& environment, const QStringList& arguments)
{
    GuardedProcess process;
    process.setEnvironment(environment);
    // Keeps error output apart, so that a message on standard error cannot mix with the JSON or
    // the metrics read from standard output.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TENDWELLCTL_BINARY), arguments);
    CtlResult result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    return result;
}

QString names(const QSet<QString>& set)
{
    // A QSet has no fixed order; sorting makes the same failure read the same in each run.
    QStringList list = set.values();
    list.sort();
    return list.join(QLatin1Char(','));
}

} // namespace

SupervisionRun::SupervisionRun()
{
    // Each failed stage leaves its reason in m_setupError and returns before m_valid is assigned,
    // so isValid() can report the first obstacle.
    if (!m_tree.isValid()) {
        m_setupError = QStringLiteral("no device tree");
        return;
    }
    const QByteArray root = QFile::encodeName(m_tree.root());
    QByteArray ps = "root='" + root + "'\n";
    ps += cutFunction;
    // The cut is counted before the mode is looked at, so it works with a failing or hanging ps
    // too. The PID is the second argument, and its command line is the content of proc/PID under
    // the root; without that file the header is printed and the status is 1. In hanging mode exec
    // puts sleep in place of the shell, so killing the ps process ends the sleep with it.
    ps += "cutHere ps\n"
          "mode=$(cat \"$root/ps.mode\" 2>/dev/null)\n"
          "[ \"$mode\" = failing ] && exit 1\n"
          "pid=\"$2\"\n"
          "case \"$pid\" in ''|*[!0-9]*) echo 'error: improper list' >&2; exit 1 ;; esac\n"
          "echo 'UID          PID    PPID  C STIME TTY          TIME CMD'\n"
          "[ \"$mode\" = hanging ] && exec sleep 600\n"
          "f=\"$root/proc/$pid\"\n"
          "[ -f \"$f\" ] || exit 1\n"
          "printf 'tendwell %8s       1  0 10:00 ?        00:00:00 %s\\n' \"$pid\" \"$(cat \"$f\")\"\n";
    // Each call leaves the check-state file as the restart found it.
    QByteArray sudo = "root='" + root + "'\n";
    sudo += cutFunction;
    // The number of snapshots so far names the next one, so the first call writes 0 and the second
    // 1. checkRestartsAfterErrorTime() pairs call i with snapshot i, so each call must leave
    // exactly one: an empty file is written when the copy fails, and the copy comes before the
    // test for "service" and before a cut.
    sudo += "n=$(ls \"$root/snapshots\" | wc -l)\n"
            "cp \"$root/work/run/watcher.dat\" \"$root/snapshots/$n\" 2>/dev/null || : > \"$root/snapshots/$n\"\n"
            "[ \"$1\" = service ] || exit 0\n"
            "cutHere sudo\n"
            "if [ \"$(cat \"$root/sudo.mode\" 2>/dev/null)\" = failing ]; then\n"
            "  echo \"Failed to restart $2.service: Unit $2.service not found.\" >&2\n"
            "  exit 5\n"
            "fi\n"
            "exit 0\n";
    // A copy of its own: the single-instance guard goes by the executable,
    // and other runs of the test may step a service at the same time. The
    // tree takes the copy's lock file with it.
    m_binary = m_tree.root() + QStringLiteral("/sbin/") + QFileInfo(QStringLiteral(STEPPED_SERVICE_BINARY)).fileName();
    if (!QDir().mkpath(m_tree.root() + QStringLiteral("/sbin"))
            || !QFile::copy(QStringLiteral(STEPPED_SERVICE_BINARY), m_binary)) {
        m_setupError = QStringLiteral("the service could not be copied into the tree");
        return;
    }
    // The snapshots directory must be there before the first sudo call, which counts its entries
    // and writes into it.
    if (!m_tree.replaceStandIn(QStringLiteral("ps"), ps) || !m_tree.replaceStandIn(QStringLiteral("sudo"), sudo)
            || !QDir().mkpath(m_tree.root() + QStringLiteral("/snapshots"))) {
        m_setupError = QStringLiteral("stand-ins not written");
        return;
    }
    // Has to exist before startService(), because serviceEnvironment() reads the socket's
    // variables from it.
    m_notify.reset(new NotifySocket(m_tree.root()));
    if (!m_notify->isValid()) {
        m_setupError = QStringLiteral("no notification socket");
        return;
    }
    m_valid = startService(&m_setupError);
}

SupervisionRun::~SupervisionRun()
{
    // There is no process after a stop, a kill or a cut, nor when the setup failed before the
    // start.
    if (!m_service)
        return;
    // The end of its input ends the service; a kill is the last resort.
    m_service->closeWriteChannel();
    // After 30 seconds the service is killed and waited for again, so that it is gone before the
    // members it uses are destroyed.
    if (!m_service->waitForFinished(30000)) {
        m_service->kill();
        m_service->waitForFinished(30000);
    }
}

bool SupervisionRun::isValid(QString* error) const
{
    *error = m_setupError;
    // The error text is written in either case; the return value decides.
    return m_valid;
}

QString SupervisionRun::stateFilePath() const
{
    return m_tree.runDir() + QLatin1Char('/') + QLatin1String(CheckStateFile::FILE_NAME);
}

// Hands on the tree's environment without RUNTIME_DIRECTORY. serviceEnvironment() builds on this
// list, so the service runs without the variable from the tree as well.
QStringList SupervisionRun::ctlEnvironment() const
{
    QStringList environment;
    for (const QString& entry : m_tree.environment()) {
        if (!entry.startsWith(QLatin1String("RUNTIME_DIRECTORY=")))
            environment << entry;
    }
    return environment;
}

QStringList SupervisionRun::serviceEnvironment() const
{
    // The preloaded library comes with each start, but the file named in TENDWELL_WRITE_CUT is
    // there just while cutPass() runs a write cut.
    return ctlEnvironment() + m_notify->environment()
            + QStringList{QStringLiteral("LD_PRELOAD=") + QStringLiteral(WRITE_CUT_PRELOAD),
                          QStringLiteral("TENDWELL_WRITE_CUT=") + m_tree.root() + QStringLiteral("/writecut")};
}

bool SupervisionRun::startService(QString* error)
{
    m_service.reset(new GuardedProcess);
    m_service->setEnvironment(serviceEnvironment());
    // Appends, because one run may start the service several times and the messages of the earlier
    // starts should stay readable.
    m_service->setStandardErrorFile(m_tree.root() + QStringLiteral("/service.stderr"), QIODevice::Append);
    m_service->start(m_binary, QStringList());
    if (!m_service->waitForStarted(START_TIMEOUT_MS)) {
        *error = QStringLiteral("the service did not start: %1").arg(m_service->errorString());
        // m_service stays set after a failed start. apply() returns the error, and replay() stops
        // at it.
        return false;
    }
    // Answered from the event loop: init() is over.
    return sendCommand("ping", error);
}

bool SupervisionRun::sendCommand(const QByteArray& command, QString* error, QByteArray* output)
{
    // The answer must repeat the command exactly. An "unknown" answer differs, so it is collected
    // like any other line and the wait goes on.
    const QByteArray expected = "done " + command + "\n";
    m_service->write(command + '\n');
    QByteArray seen;
    while (m_service->state() == QProcess::Running) {
        // Lines may already be buffered from the last read, so canReadLine() is asked before
        // waiting. The timeout holds for each wait, not for the whole command: new output starts
        // it again.
        if (m_service->canReadLine() || m_service->waitForReadyRead(PASS_TIMEOUT_MS)) {
            while (m_service->canReadLine()) {
                const QByteArray line = m_service->readLine();
                if (line == expected) {
                    // The lines seen before the answer go to a caller that asked for them, as
                    // checkMemory() does for the sizes.
                    if (output)
                        *output = seen;
                    return true;
                }
                seen += line;
            }
            continue;
        }
        // waitForReadyRead() returns false for a timeout and for an ended process alike; the state
        // tells them apart. An ended process leaves the loop and is reported below with its
        // status.
        if (m_service->state() == QProcess::Running) {
            *error = QStringLiteral("the service did not answer \"%1\" in time").arg(QString::fromUtf8(command));
            return false;
        }
    }
    *error = QStringLiteral("the service ended during \"%1\" (status %2)")
                     .arg(QString::fromUtf8(command))
                     .arg(m_service->exitCode());
    return false;
}

QString SupervisionRun::stopService(bool kill)
{
    // A service that has ended has no PID left to signal (QProcess reports
    // 0, which kill(2) takes for the whole process group of the test).
    if (!GuardedProcess::signalProcess(m_service->processId(), kill ? SIGKILL : SIGTERM))
        return QStringLiteral("the service could not be sent %1: it had ended with status %2")
                .arg(kill ? "SIGKILL" : "SIGTERM")
                .arg(m_service->exitCode());
    if (!m_service->waitForFinished(PASS_TIMEOUT_MS))
        return QStringLiteral("the service did not end after %1").arg(kill ? "SIGKILL" : "SIGTERM");
    // Only SIGTERM must lead to a clean status 0; after SIGKILL an abnormal end is what was asked
    // for.
    if (!kill && (m_service->exitStatus() != QProcess::NormalExit || m_service->exitCode() != 0))
        return QStringLiteral("SIGTERM ended the service with status %1, not 0").arg(m_service->exitCode());
    // A null m_service is how apply() knows that the service is down: the next start launches a
    // new one, and checkMemory() is left out.
    m_service.reset();
    return QString();
}

// Starts the same executable beside the running service and expects it to give up by itself. The
// stepped service returns 255 when its init() fails, so another status means that the second
// instance got further or broke in another way.
QString SupervisionRun::secondStart()
{
    GuardedProcess second;
    second.setEnvironment(serviceEnvironment());
    second.setStandardErrorFile(m_tree.root() + QStringLiteral("/second.stderr"));
    second.start(m_binary, QStringList());
    if (!second.waitForFinished(START_TIMEOUT_MS)) {
        // A second instance that stays up is killed and reaped here, so that it does not go on
        // working in the same tree.
        second.kill();
        second.waitForFinished();
        return QStringLiteral("a second start beside the running service did not end");
    }
    if (second.exitCode() != 255)
        return QStringLiteral("a second start ended with status %1, not 255").arg(second.exitCode());
    return QString();
}

QString SupervisionRun::cutPass(const PropertyStep& step)
{
    // A count left from an earlier cut would bring this one forward: with 3 in cut.count, a cut at
    // the fifth call would strike at the second.
    QFile::remove(m_tree.root() + QStringLiteral("/cut.count"));
    QFile::remove(m_tree.root() + QStringLiteral("/writecut.count"));
    if (step.arg(0) == QLatin1String("write"))
        DeviceTree::writeFile(m_tree.root() + QStringLiteral("/writecut"), step.arg(1).toUtf8() + '\n');
    else
        DeviceTree::writeFile(m_tree.root() + QStringLiteral("/cut"), step.toText().section(QLatin1Char(' '), 1).toUtf8() + '\n');
    QString error;
    // The error is not reported, since the service is expected to die during the pass.
    if (sendCommand("daemons", &error)) {
        // It never got that far: killed right after the pass instead.
        GuardedProcess::signalProcess(m_service->processId(), SIGKILL);
    }
    m_service->waitForFinished(PASS_TIMEOUT_MS);
    // A cut that was not reached leaves its file behind, and it would strike in a later pass.
    QFile::remove(m_tree.root() + QStringLiteral("/cut"));
    QFile::remove(m_tree.root() + QStringLiteral("/writecut"));
    // The wait above may have timed out, and forgetting a service that still runs would let the
    // next start meet it.
    if (m_service->state() != QProcess::NotRunning)
        return QStringLiteral("the cut service did not end");
    m_service.reset();
    return QString();
}

// Creates the file afresh in the form its kind asks for and returns an empty string on success. A
// kind without a branch leaves "written" false and is reported like a failed write.
QString SupervisionRun::writePidFile(const QString& name, const QString& kind, int pid)
{
    const QString path = m_tree.daemonsDir() + QLatin1Char('/') + name;
    // Writing over an old file would follow a link to its target or block on a fifo, and creating
    // a link or fifo fails where the name is taken.
    QFile::remove(path);
    const QByteArray pidLine = QByteArray::number(pid) + '\n';
    bool written = false;
    if (kind == QLatin1String("plain") || kind == QLatin1String("private")) {
        // The permissions are set explicitly so that the umask has no say: 0644 for plain, 0640
        // for private.
        written = DeviceTree::writeFile(path, pidLine)
                && QFile::setPermissions(path, kind == QLatin1String("plain")
                                                       ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ReadGroup | QFileDevice::ReadOther
                                                       : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ReadGroup);
    } else if (kind == QLatin1String("invalid")) {
        // The word in front keeps the content from being a number: PID 42 becomes "pid 42".
        written = DeviceTree::writeFile(path, "pid " + pidLine);
    } else if (kind == QLatin1String("link")) {
        // A target of its own: a renamed link keeps pointing at what it did.
        const QString target = m_tree.root() + QStringLiteral("/pidtargets/%1.%2").arg(name).arg(++m_linkTargets);
        // The counter gives each link a new target, "foo.pid.1" and later "foo.pid.2", so writing
        // a name again does not change the file a renamed link points to.
        written = DeviceTree::writeFile(target, pidLine) && QFile::link(target, path);
    } else if (kind == QLatin1String("device")) {
        written = QFile::link(QStringLiteral("/dev/null"), path);
    } else if (kind == QLatin1String("fifo")) {
        written = ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    }
    return written ? QString() : QStringLiteral("could not write the PID file %1").arg(name);
}

void SupervisionRun::setMode(const QString& name, const QString& mode)
{
    DeviceTree::writeFile(m_tree.root() + QLatin1Char('/') + name, mode.toUtf8());
}

// Carries out one step and returns the first failure, or an empty string. The model must already
// include the step, because copied files, command lines and churned files are taken from its new
// state.
QString SupervisionRun::apply(const PropertyStep& step, const DeviceModel& model)
{
    const QString verb = step.verb();
    const QString daemons = m_tree.daemonsDir() + QLatin1Char('/');
    // A service manager reads its socket at once; a queue left full would
    // block the service's next message (ten datagrams, by default).
    m_notify->poll(0);
    // Calls and snapshots are cleared together; otherwise the snapshot numbers would no longer
    // match the positions of this step's calls.
    m_tree.clearCalls();
    QDir snapshots(m_tree.root() + QStringLiteral("/snapshots"));
    for (const QString& file : snapshots.entryList(QDir::Files))
        snapshots.remove(file);
    QString failure;
    // Set for a whole pass but not for a cut one, whose rows and restarts may be incomplete. The
    // checks that need a finished pass depend on it.
    bool passed = false;
    if (verb == QLatin1String("write")) {
        failure = writePidFile(step.arg(0), step.arg(1), step.number(2));
    } else if (verb == QLatin1String("remove")) {
        QFile::remove(daemons + step.arg(0));
    } else if (verb == QLatin1String("rename")) {
        QFile::remove(daemons + step.arg(1));
        if (::rename(QFile::encodeName(daemons + step.arg(0)).constData(),
                     QFile::encodeName(daemons + step.arg(1)).constData()) != 0)
            failure = QStringLiteral("rename failed");
    } else if (verb == QLatin1String("copy")) {
        // Looks up the target, which the model has already filled in. The file is written anew
        // instead of copied, so the copy of a link gets a target of its own.
        const DeviceModel::PidFile file = model.files.value(step.arg(1));
        failure = writePidFile(step.arg(1), file.kind, file.pid);
    } else if (verb == QLatin1String("spawn") || verb == QLatin1String("zombie") || verb == QLatin1String("reuse")) {
        // The three verbs differ only in the command line, which the model has already worked out
        // for this PID.
        m_tree.addProcess(step.arg(0), model.processes.value(step.number(0)));
    } else if (verb == QLatin1String("exit")) {
        m_tree.removeProcess(step.arg(0));
    } else if (verb == QLatin1String("ps")) {
        setMode(QStringLiteral("ps.mode"), step.arg(0));
    } else if (verb == QLatin1String("sudo")) {
        setMode(QStringLiteral("sudo.mode"), step.arg(0));
    } else if (verb == QLatin1String("churn")) {
        // The model has forgotten the previous churn by now and lists the new names, so the old
        // files are found by their pattern.
        for (const QString& name : QDir(m_tree.daemonsDir()).entryList({QStringLiteral("worker-*.pid")}, QDir::Files))
            QFile::remove(daemons + name);
        for (const QString& name : model.churnFiles) {
            if (failure.isEmpty())
                failure = writePidFile(name, QStringLiteral("plain"), model.files.value(name).pid);
        }
    } else if (verb == QLatin1String("pass")) {
        // sendCommand() writes to the failure text just when it fails, so an answered pass leaves
        // it empty.
        sendCommand("daemons", &failure);
        passed = true;
    } else if (verb == QLatin1String("stop") || verb == QLatin1String("kill")) {
        failure = stopService(verb == QLatin1String("kill"));
    } else if (verb == QLatin1String("start")) {
        if (m_service)
            failure = secondStart();
        else
            startService(&failure);
    } else if (verb == QLatin1String("cut")) {
        failure = cutPass(step);
    }
    if (!failure.isEmpty())
        return failure;
    // The restarts are checked first because that check records the error times which
    // checkStateFile() then expects to find in the file. This also runs after a cut pass, so a
    // time that was in the file at a restart must outlive the kill.
    const QList<QStringList> sudoCalls = m_tree.calls(QStringLiteral("sudo"));
    failure = checkRestartsAfterErrorTime(sudoCalls);
    if (failure.isEmpty() && passed)
        failure = checkPass(model, sudoCalls);
    if (failure.isEmpty())
        failure = checkStateFile(model);
    if (failure.isEmpty())
        failure = checkViews(model, passed);
    if (failure.isEmpty() && m_service)
        failure = checkMemory(model, passed);
    if (failure.isEmpty() && passed)
        failure = checkServiceStatus(model);
    return failure;
}

QString SupervisionRun::checkMemory(const DeviceModel& model, bool afterPass)
{
    QByteArray answer;
    QString failure;
    // The "memory" answer puts the sizes on a line of their own before "done", so they arrive as
    // collected output.
    if (!sendCommand("memory", &failure, &answer))
        return failure;
    static const QRegularExpression sizes(QStringLiteral("sections (\\d+) rows (\\d+)"));
    const QRegularExpressionMatch match = sizes.match(QString::fromUtf8(answer));
    if (!match.hasMatch())
        return QStringLiteral("the service told no sizes: \"%1\"").arg(QString::fromUtf8(answer));
    const int sections = match.captured(1).toInt();
    const int rows = match.captured(2).toInt();
    // A section without keys is not in the file; the service may hold the
    // one it is writing.
    const int inFile = readSections(stateFilePath()).size();
    if (sections > inFile + 1)
        return QStringLiteral("the service holds %1 sections, its file %2").arg(sections).arg(inFile);
    // One row per PID file of the pass, and the GUI's.
    if (afterPass && rows > model.files.size() + 1)
        return QStringLiteral("the service holds %1 rows for %2 PID files").arg(rows).arg(model.files.size());
    return QString();
}

QString SupervisionRun::checkServiceStatus(const DeviceModel& model)
{
    // Fetches the messages the pass has just sent; the last status is the one that counts.
    m_notify->poll(0);
    const QStringList statuses = m_notify->statuses();
    if (statuses.isEmpty())
        return QStringLiteral("the pass sent no STATUS=");
    // The part before the first "; " speaks of the daemons; what follows could contain the same
    // words for another reason.
    const QString daemons = statuses.last().section(QStringLiteral("; "), 0, 0);
    const QSet<QString> dead = model.deadNames();
    // Either wording is accepted, since a failing or hanging ps makes daemons dead in the model
    // without showing that they are down. The next test is the reverse: with no dead name, neither
    // wording may appear.
    if (!dead.isEmpty() && !daemons.contains(QLatin1String("not running")) && !daemons.contains(QLatin1String("not probed")))
        return QStringLiteral("after a pass that restarted %1, STATUS= says \"%2\"").arg(names(dead), daemons);
    if (dead.isEmpty() && (daemons.contains(QLatin1String("not running")) || daemons.contains(QLatin1String("not probed"))))
        return QStringLiteral("after a pass that restarted nothing, STATUS= says \"%1\"").arg(daemons);
    return QString();
}

QString SupervisionRun::checkPass(const DeviceModel& model, const QList<QStringList>& sudoCalls)
{
    QSet<QString> restarted;
    for (const QStringList& call : sudoCalls) {
        // The unit name is the application name with one more character, so "food" counts as a
        // restart of "foo".
        if (call.value(0) == QLatin1String("service") && call.value(2) == QLatin1String("restart"))
            restarted.insert(call.value(1).chopped(1));
    }
    const QSet<QString> dead = model.deadNames();
    // Dead names must be restarted and live ones must not. A name with only invalid, device or
    // fifo files is in neither set, so this check accepts either outcome for it.
    if (!(dead - restarted).isEmpty())
        return QStringLiteral("the pass did not restart %1").arg(names(dead - restarted));
    const QSet<QString> wrong = restarted & model.liveNames();
    if (!wrong.isEmpty())
        return QStringLiteral("the pass restarted %1, which runs").arg(names(wrong));
    return QString();
}

// Checks that the error time was on disk before the restart was asked for, so that a crash during
// the restart cannot lose it.
QString SupervisionRun::checkRestartsAfterErrorTime(const QList<QStringList>& sudoCalls)
{
    for (int i = 0; i < sudoCalls.size(); ++i) {
        const QStringList call = sudoCalls.at(i);
        // Other sudo calls are skipped but still use up an index, because they leave a snapshot
        // too.
        if (call.value(0) != QLatin1String("service"))
            continue;
        const QString name = call.value(1).chopped(1);
        const auto sections = readSections(m_tree.root() + QStringLiteral("/snapshots/") + QString::number(i));
        const QString error = sections.value(name).value(QLatin1String(CheckStateFile::LAST_ERROR_KEY));
        const QString check = sections.value(name).value(QLatin1String(CheckStateFile::LAST_CHECK_KEY));
        // The times are compared as text, which relies on a format that sorts in time order. An
        // equal check time passes; an older error time belongs to an earlier failure. An empty
        // snapshot has no error time and fails here.
        if (error.isEmpty() || error < check)
            return QStringLiteral("%1 was restarted before its error time was in the check-state file").arg(name);
        // Keeps the latest time per name, as the mark that checkStateFile() holds the file to.
        if (error > m_errorTimes.value(name))
            m_errorTimes.insert(name, error);
    }
    return QString();
}

QString SupervisionRun::checkStateFile(const DeviceModel& model)
{
    const QString path = stateFilePath();
    if (QFileInfo(path).size() > CheckStateFile::MAX_SIZE)
        return QStringLiteral("the check-state file has %1 bytes, beyond its bound").arg(QFileInfo(path).size());
    // A file set aside under this name means that the service rejected a check-state file it had
    // written itself, for instance after a cut.
    const QStringList aside = QDir(m_tree.runDir()).entryList({QStringLiteral("watcher.dat.bad-*")}, QDir::AllEntries);
    if (!aside.isEmpty())
        return QStringLiteral("the service kept its own check-state file aside as %1").arg(aside.first());
    const auto sections = readSections(path);
    for (const QString& name : model.supervisedNames()) {
        // Empty when no error was seen for the name; then nothing is required. Otherwise a missing
        // time compares as smaller than the recorded one and counts as lost.
        const QString written = m_errorTimes.value(name);
        const QString now = sections.value(name).value(QLatin1String(CheckStateFile::LAST_ERROR_KEY));
        if (!written.isEmpty() && now < written)
            return QStringLiteral("the error time %1 of %2 is lost (the file has \"%3\")").arg(written, name, now);
    }
    // Sections of programs without a PID file go only to keep the file
    // within its bound, never while it is far from it.
    if (QFileInfo(path).size() < CheckStateFile::MAX_SIZE / 2) {
        for (const QString& name : qAsConst(m_sections)) {
            if (!sections.contains(name))
                return QStringLiteral("the section %1 was removed from a check-state file of %2 bytes")
                        .arg(name)
                        .arg(QFileInfo(path).size());
        }
    }
    // Recorded after the comparisons, so this step is measured against earlier ones and its own
    // sections and times become the mark for the next.
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        m_sections.insert(it.key());
        const QString error = it.value().value(QLatin1String(CheckStateFile::LAST_ERROR_KEY));
        if (error > m_errorTimes.value(it.key()))
            m_errorTimes.insert(it.key(), error);
    }
    return QString();
}

// Compares the status document with the model, then the metrics with the rows of that document.
// Strict comparisons with the model's daemons need a finished pass, since between passes the rows
// still show the previous verdicts.
QString SupervisionRun::checkViews(const DeviceModel& model, bool afterPass)
{
    const CtlResult status = runCtl(ctlEnvironment(), {QStringLiteral("status"), QStringLiteral("--json")});
    const QJsonObject document = QJsonDocument::fromJson(status.out).object();
    if (status.exitCode != 0 && status.exitCode != 3)
        return QStringLiteral("status --json exited %1").arg(status.exitCode);
    // A missing or unreadable document gives -1 here, which differs from both accepted exit codes.
    if (document.value(QStringLiteral("exitStatus")).toInt(-1) != status.exitCode)
        return QStringLiteral("status --json exited %1 but its document says %2")
                .arg(status.exitCode)
                .arg(document.value(QStringLiteral("exitStatus")).toInt(-1));
    const bool running = document.value(QStringLiteral("service")).toObject().value(QStringLiteral("running")).toBool();
    if (running != model.serviceUp)
        return QStringLiteral("status shows the service %1").arg(running ? "running" : "not running");

    const QJsonArray rows = document.value(QStringLiteral("programs")).toArray();
    bool anyProblem = false;
    QSet<QString> problemNames;
    QSet<QString> passedNames;
    QSet<QString> downNames;
    // Left empty without a finished pass, which switches off the conditions below that ask for a
    // dead name.
    const QSet<QString> dead = afterPass ? model.deadNames() : QSet<QString>();
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        const QString state = row.value(QStringLiteral("state")).toString();
        if (isProblem(row)) {
            anyProblem = true;
            problemNames.insert(name);
        }
        if (state == QLatin1String("passed"))
            passedNames.insert(name);
        if (state == QLatin1String("failed") || state == QLatin1String("invalid"))
            downNames.insert(name);
        const QString file = rowPidFile(row);
        // A row without a PID file, or for a file that has since gone or is not probed, has no
        // expected state and is passed over.
        if (afterPass && model.files.contains(file) && DeviceModel::isProbed(model.files.value(file))) {
            // A ps without an answer is no verdict on the daemon.
            const QString expected = model.ps != QLatin1String("normal") ? QStringLiteral("probe-error")
                    : model.isRunning(file) ? QStringLiteral("passed") : QStringLiteral("failed");
            if (state != expected)
                return QStringLiteral("after the pass, the row of %1 is %2, not %3").arg(file, state, expected);
            // Why the restart of this pass failed, or that it did not.
            const QString result = row.value(QStringLiteral("restartResult")).toString();
            if (expected != QLatin1String("passed")
                    && (result != QLatin1String(model.sudoFails ? "exited" : "succeeded")
                        || row.value(QStringLiteral("restartStatus")).toInt(-1) != (model.sudoFails ? 5 : 0)
                        || row.value(QStringLiteral("restartMessage")).toString().contains(QLatin1String("not found."))
                                != model.sudoFails))
                return QStringLiteral("after the pass, the restart of %1 shows %2 (%3) \"%4\"")
                        .arg(file, result)
                        .arg(row.value(QStringLiteral("restartStatus")).toInt(-1))
                        .arg(row.value(QStringLiteral("restartMessage")).toString());
        }
        // What remains is a passed row for a dead name. With "foo.pid" dead and "foo.2.pid"
        // running, the row of the second may pass; a row that names no file may not.
        if (!dead.contains(name) || state != QLatin1String("passed"))
            continue;
        // Rows per PID file may show another PID file of the name passing.
        if (file.isEmpty() || !model.isRunning(file))
            return QStringLiteral("after the pass, status shows %1 passed although it was restarted").arg(name);
    }
    // Status 0 needs a running service and no problem row; a stopped service gives 3 even without
    // rows.
    const int expectedExit = running && !anyProblem ? 0 : 3;
    if (status.exitCode != expectedExit)
        return QStringLiteral("status exited %1 with rows that call for %2").arg(status.exitCode).arg(expectedExit);
    // Catches the case where rows and exit code agree with each other but both miss a daemon that
    // the model knows is dead.
    if (afterPass && !dead.isEmpty() && status.exitCode == 0)
        return QStringLiteral("status exited 0 after a pass that restarted %1").arg(names(dead));

    const CtlResult metrics = runCtl(ctlEnvironment(), {QStringLiteral("metrics")});
    if (metrics.exitCode != 0)
        return QStringLiteral("metrics exited %1").arg(metrics.exitCode);
    // A name can have several rows in different states, so a metric is accepted when at least one
    // row bears it out.
    QMap<QString, QSet<QString>> rowStates;
    QSet<QString> crashLoops;
    for (const QJsonValue& value : rows) {
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        rowStates[name].insert(value.toObject().value(QStringLiteral("state")).toString());
        if (value.toObject().value(QStringLiteral("crashLoop")).toBool())
            crashLoops.insert(name);
    }
    bool serviceUpSeen = false;
    for (const Sample& sample : parseMetrics(metrics.out)) {
        const QString program = sample.labels.value(QStringLiteral("program"));
        // Rows per PID file may show another PID file of the name passing.
        const bool perPidFile = sample.labels.contains(QStringLiteral("pidfile"))
                || sample.labels.contains(QStringLiteral("pid_file"));
        // The service metric must agree with the status document, which was compared with the
        // model above.
        if (sample.name == QLatin1String("tendwell_service_up")) {
            serviceUpSeen = true;
            if ((sample.value == 1) != running)
                return QStringLiteral("tendwell_service_up is %1").arg(sample.value);
        } else if (sample.name == QLatin1String("tendwell_program_problem")) {
            // With the service down a problem sample may not appear at all, whatever its value.
            if (!running)
                return QStringLiteral("a problem metric of %1 while the service is down").arg(program);
            if ((sample.value == 1) != problemNames.contains(program))
                return QStringLiteral("tendwell_program_problem of %1 is %2 against its rows").arg(program).arg(sample.value);
        } else if (sample.name == QLatin1String("tendwell_program_state") && sample.value == 1) {
            // Samples with the value 0 are filtered out above, so this is a state the metrics
            // claim for the program. With the service down only "unknown" may be claimed.
            const QString state = sample.labels.value(QStringLiteral("state"));
            if (!running && state != QLatin1String("unknown"))
                return QStringLiteral("tendwell_program_state of %1 is %2 while the service is down").arg(program, state);
            if (running && !rowStates.value(program).contains(state))
                return QStringLiteral("tendwell_program_state of %1 is %2, no row of it is").arg(program, state);
            // A sample labelled with a PID file may belong to another file of the same name that
            // does run, so it is exempt.
            if (state == QLatin1String("passed") && dead.contains(program) && !perPidFile)
                return QStringLiteral("after the pass, the state metric of %1 is passed although it was restarted")
                        .arg(program);
        } else if (sample.name == QLatin1String("tendwell_program_crash_loop")) {
            // Crash loops are compared only while the service runs; a stopped service puts no
            // condition on this metric.
            if (running && (sample.value == 1) != crashLoops.contains(program))
                return QStringLiteral("tendwell_program_crash_loop of %1 is %2 against its rows").arg(program).arg(sample.value);
        } else if (sample.name == QLatin1String("tendwell_program_up")) {
            if (!running)
                return QStringLiteral("an up metric of %1 while the service is down").arg(program);
            if (sample.value == 1 && !passedNames.contains(program))
                return QStringLiteral("tendwell_program_up of %1 is 1, no row of it passed").arg(program);
            // A value of 1 needs a passed row and 0 a failed or invalid one. A name with nothing
            // but "probe-error" rows supports neither, so an up sample for it fails.
            if (sample.value == 0 && !downNames.contains(program))
                return QStringLiteral("tendwell_program_up of %1 is 0, no row of it failed").arg(program);
            if (sample.value == 1 && dead.contains(program) && !perPidFile)
                return QStringLiteral("after the pass, tendwell_program_up of %1 is 1 although it was restarted")
                        .arg(program);
        }
    }
    // Without this, empty or unreadable metrics would pass, since the loop would find nothing to
    // compare.
    if (!serviceUpSeen)
        return QStringLiteral("no tendwell_service_up");
    return QString();
}

QString SupervisionRun::replay(const QList<PropertyStep>& steps)
{
    // Each replay gets a tree, a service and a model of its own, so a case does not depend on what
    // ran before it. The destructor ends the service on each way out.
    SupervisionRun run;
    QString error;
    if (!run.isValid(&error))
        return error;
    DeviceModel model;
    for (int i = 0; i < steps.size(); ++i) {
        const PropertyStep& step = steps.at(i);
        // A step the model refuses ends the replay with a message instead of being skipped, as the
        // later steps may build on it. Steps are counted from 1 in the messages.
        if (!model.allows(step))
            return QStringLiteral("step %1 \"%2\" does not apply here").arg(i + 1).arg(step.toText());
        // The model moves first, because run.apply() reads the outcome of the step from it.
        model.apply(step);
        const QString failure = run.apply(step, model);
        if (!failure.isEmpty())
            return QStringLiteral("after step %1 \"%2\": %3").arg(i + 1).arg(step.toText(), failure);
    }
    return QString();
}
