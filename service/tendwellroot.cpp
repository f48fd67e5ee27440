#include "tendwellroot.h"

#include "checkstatefile.h"
#include "clockcheck.h"
#include "localclock.h"
#include "logarchive.h"
#include "logtext.h"
#include "piddirectory.h"
#include "pidfile.h"
#include "processprobe.h"
#include "rtc.h"
#include "statusline.h"
#include "systemdnotifier.h"
#include "tendwellconfig.h"
#include "tendwellnames.h"

#include <dircreator.h>
#include <loggermanager.h>
#include <logutils.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// FROZEN: the commands and arguments the device's sudoers rules allow.
const char hwclockCommand[] = "sudo hwclock --systohc";
const char displayManagerRestart[] = "sudo service lightdm restart";

// A directory the service cannot use costs the log, the check times or the
// daemon checks without any other sign; named once at start, so that a
// device whose tree is missing or has the wrong owner says so.
void warnIfUnusable(const QString& dir, int mode)
{
    if (::access(QFile::encodeName(dir).constData(), mode) == 0)
        return;
    const int error = errno;
    qWarning() << QStringLiteral("Cannot use the directory %1: %2")
                          .arg(dir, QString::fromLocal8Bit(std::strerror(error)));
}

void warnAboutUnusableDirs(bool versionsRecorded)
{
    const TendwellConfig config;
    // Written: the log, the version record, the check-state file. Listed:
    // the daemon PID directory. Version files that could be rewritten in
    // place need no directory the service may write.
    warnIfUnusable(config.loggerPath(), W_OK | X_OK);
    if (!versionsRecorded)
        warnIfUnusable(config.versionsPath(), W_OK | X_OK);
    warnIfUnusable(config.runPath(), W_OK | X_OK);
    warnIfUnusable(config.daemonPidsPath(), R_OK | X_OK);
}

} // namespace


bool TendwellRoot::s_versionsRecorded = false;

void TendwellRoot::noteVersionsRecorded(bool recorded)
{
    s_versionsRecorded = recorded;
}

TendwellRoot::TendwellRoot(int& argc, char** argv)
    : BaseDaemonRoot(argc, argv)
{
    m_daemonTimer = new QTimer(this);
    m_guiTimer = new QTimer(this);
    connect(m_daemonTimer.data(), &QTimer::timeout, this, &TendwellRoot::checkDaemons);
    m_daemonTimer->setInterval(DAEMON_INTERVAL_MS);
    connect(m_guiTimer.data(), &QTimer::timeout, this, &TendwellRoot::checkGui);
    m_guiTimer->setInterval(GUI_INTERVAL_MS);
}

TendwellRoot::~TendwellRoot()
{
    m_daemonTimer.clear();
    m_guiTimer.clear();
}

int TendwellRoot::start(int& argc, char** argv)
{
    TendwellRoot root(argc, argv);
    int result = -1;
    if (root.init())
        result = root.exec();
    root.stop();
    return result;
}

void TendwellRoot::doSetupLocale(const QLocale& locale)
{
    const TendwellConfig config;
    QLocale::setDefault(locale);
    for (const char* name : {TendwellNames::SERVICE, "qt", "qtbase"}) {
        auto* translator = new QTranslator(this);
        if (translator->load(locale, QString::fromLatin1(name), QStringLiteral("_"),
                             config.translationsPath(), QStringLiteral(".qm")))
            QCoreApplication::installTranslator(translator);
    }
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

bool TendwellRoot::init()
{
    if (!BaseDaemonRoot::init())
        return false;
    // Only now, as the one instance: a second copy must not take the
    // running one's temporary for a leftover.
    CheckStateFile::removeStaleTemporaries(checkStatePath());
    warnAboutUnusableDirs(s_versionsRecorded);
    QTimer::singleShot(FIRST_GUI_CHECK_MS, this, &TendwellRoot::checkGui);
    QTimer::singleShot(FIRST_DAEMON_CHECK_MS, this, &TendwellRoot::checkDaemons);
    checkOldLogs();
    m_runtime.begin(TendwellConfig().runPath(), LoggerManager::logFilePath());
    listDaemonsAtStart();
    publishStatus();
    return true;
}

void TendwellRoot::stop()
{
    if (m_daemonTimer)
        m_daemonTimer->stop();
    if (m_guiTimer)
        m_guiTimer->stop();
    m_runtime.end();
    BaseDaemonRoot::stop();
}

void TendwellRoot::startIfIdle(QTimer* timer)
{
    // A running timer keeps its phase.
    if (timer && !timer->isActive())
        timer->start();
}

void TendwellRoot::publishStatus()
{
    m_runtime.publish();
    notifier()->setStatus(StatusLine::sentence(m_summary, m_runtime.state()));
}

bool TendwellRoot::loadPidFile(const QString& path, QString& pid)
{
    bool hidden = false;
    return readPidFile(path, pid, &hidden);
}

bool TendwellRoot::readPidFile(const QString& path, QString& pid, bool* hidden)
{
    *hidden = false;
    const QString shownPath = LogText::escaped(path);
    PidFile::Content content;
    QString error;
    if (!PidFile::read(path, content, &error)) {
        // FROZEN: "errror" is the text as devices log and translate it.
        qWarning() << tr("PID file %1 opening errror: %2").arg(shownPath, error);
        return false;
    }
    // The path may lead to any file the service can read: what is read
    // through someone else's link is not used, and what a file kept from
    // others holds shows nowhere but as the number ps is asked about,
    // which everyone sees anyway.
    switch (PidFile::disclosure(content)) {
    case PidFile::HiddenLink:
        qWarning() << QStringLiteral("PID file %1 not used: reached through a symbolic link of another user;"
                                     " its content is not shown").arg(shownPath);
        return false;
    case PidFile::HiddenPermissions:
        if (!PidFile::isValid(content)) {
            qWarning() << QStringLiteral("PID file %1 holds no valid PID; it is not readable by others,"
                                         " so its content is not shown").arg(shownPath);
            return false;
        }
        pid = QString::number(PidFile::pidNumber(content.pidText));
        *hidden = true;
        return true;
    case PidFile::Shown:
        break;
    }
    pid = content.pidText;
    if (PidFile::isValid(content))
        return true;
    // Only the head of an ordinary file that everybody may read anyway.
    const QByteArray head = PidFile::shownHead(content);
    QDebug warning = qWarning();
    warning << tr("Invalid PID file %1 (%2)").arg(shownPath, LogText::escaped(PidFile::shownPidText(pid))) << logtab
            << logbinary(head, "UTF-8");
    if (PidFile::bytesNotShown(content) > 0)
        warning << QStringLiteral("(%1 more bytes not shown)").arg(PidFile::bytesNotShown(content));
    return false;
}

QString TendwellRoot::checkStatePath(const TendwellConfig& config)
{
    return config.runPath() + QLatin1Char('/') + QLatin1String(CheckStateFile::FILE_NAME);
}

QString TendwellRoot::checkStatePath()
{
    return checkStatePath(TendwellConfig());
}

void TendwellRoot::saveCheckDat(const QString& group, const QString& key, const QDateTime& when)
{
    saveCheckDat(checkStatePath(), group, key, when.toString(Qt::ISODate));
}

void TendwellRoot::saveCheckDat(const QString& statePath, const QString& group, const QString& key,
                                const QString& when)
{
    // Durable before the call returns: an error time comes before the
    // restart it leads to. A failed write loses this one value; the file
    // reports the failure, once for a run of them.
    m_checkState.save(statePath, group, {{key, when}});
}

void TendwellRoot::recordCheckStart(const QString& statePath, const QString& group, const QString& when)
{
    // In the file before ps runs, but durable only at the next sync point:
    // a power cut may take the start times of the checks since then, never
    // an error time.
    m_checkState.record(statePath, group,
                        {{QLatin1String(CheckStateFile::LAST_CHECK_KEY), when}});
}

void TendwellRoot::syncCheckState(const QString& statePath)
{
    m_checkState.commit(statePath);
    m_sinceCheckStateSync.start();
}

void TendwellRoot::listDaemonsAtStart()
{
    const QString daemons = TendwellConfig().daemonPidsPath();
    QList<QByteArray> undecodable;
    for (const QByteArray& encoded : PidDirectory::pidFileNames(daemons, &undecodable)) {
        const QString name = QFile::decodeName(encoded);
        m_runtime.recordListed(name, PidDirectory::appName(name), daemons + QLatin1Char('/') + name,
                               DAEMON_INTERVAL_MS);
    }
    for (const QByteArray& encoded : undecodable) {
        const QString shown = LogText::escaped(QString::fromUtf8(encoded));
        m_runtime.recordNameNotText(shown, PidDirectory::appName(shown), QDateTime(), DAEMON_INTERVAL_MS);
    }
}

void TendwellRoot::checkDaemons()
{
    // A timer already due is served before the loop sees SIGTERM.
    if (terminationPending())
        return;
    ProcessProbe::beginPass();
    checkHwTyme();
    const TendwellConfig config;
    checkDirs();
    const QString daemons = config.daemonPidsPath();
    const QString statePath = checkStatePath(config);
    QList<QByteArray> undecodable;
    // Names only: a QFileInfo is made for one file at a time.
    const QList<QByteArray> names = PidDirectory::pidFileNames(daemons, &undecodable);
    m_runtime.beginPass(RuntimeState::Program::Daemon);
    // Such names cannot be read or named as text; they are named here once
    // a pass, as bytes, so that such a daemon does not go unsupervised unseen.
    for (const QByteArray& name : undecodable) {
        qWarning() << "PID file cannot be handled, its name is not valid text:"
                   << logbinary(QFile::encodeName(daemons) + '/' + name, "UTF-8");
        const QString shown = LogText::escaped(QString::fromUtf8(name));
        m_runtime.recordNameNotText(shown, PidDirectory::appName(shown), LocalClock::now().utc, DAEMON_INTERVAL_MS);
    }
    m_summary.daemons = 0;
    m_summary.deadDaemons.clear();
    QSet<QString> supervised{QLatin1String(TendwellNames::GUI_SECTION)};
    for (const QByteArray& encoded : names)
        supervised.insert(PidDirectory::appName(QFile::decodeName(encoded)));
    m_checkState.setSupervised(supervised);
    m_passStatePath = statePath;
    for (const QByteArray& encoded : names) {
        // Hundreds of PID files with a slow ps would hold the end for minutes.
        if (terminationPending())
            break;
        // A long pass of healthy steps is no hang; one step that never ends is.
        notifier()->pingIfDue();
        const QString name = QFile::decodeName(encoded);
        QString pid;
        const QString path = daemons + QLatin1Char('/') + name;
        if (!readPidFile(path, pid, &m_passPidHidden)) {
            m_runtime.recordInvalid(RuntimeState::Program::Daemon, name, PidDirectory::appName(name), path,
                                    LocalClock::now().utc, DAEMON_INTERVAL_MS);
            continue;
        }
        ++m_summary.daemons;
        m_passPidFile = name;
        checkDaemon(pid, PidDirectory::appName(name));
    }
    m_passStatePath.clear();
    m_passPidFile.clear();
    m_passPidHidden = false;
    // One sync for the start times of the whole pass.
    syncCheckState(statePath);
    if (terminationPending())
        return;
    m_runtime.endPass(RuntimeState::Program::Daemon);
    startIfIdle(m_daemonTimer);
    m_summary.daemonsChecked = true;
    publishStatus();
}

void TendwellRoot::checkDaemon(const QString& pid, const QString& appName)
{
    // Outside a pass (invoked on its own) the file is found as a pass would.
    const QString statePath = m_passStatePath.isEmpty() ? checkStatePath() : m_passStatePath;
    const QString pidFile = m_passPidFile.isEmpty() ? appName + QStringLiteral(".pid") : m_passPidFile;
    const QString shownName = LogText::escaped(appName);
    const LocalClock::Reading checked = LocalClock::now();
    recordCheckStart(statePath, appName, checked.localText);
    QString output;
    ProcessProbe::Answer answer = ProcessProbe::Answered;
    const bool running = ProcessProbe::isRunning(PidFile::pidNumber(pid), appName, &output, &answer);
    qDebug() << shownName << logtab << loglist(output.split(QLatin1Char('\n')));
    // Whatever ps printed by the end of its waits is searched: a name found
    // in the output of a ps that had to be stopped still counts as found.
    if (running) {
        m_runtime.recordCheck(RuntimeState::Program::Daemon, pidFile, appName, pid, m_passPidHidden,
                              RuntimeState::Program::Passed, RuntimeState::Program::NoProbeProblem, checked.utc,
                              QDateTime(), DAEMON_INTERVAL_MS);
        return;
    }
    const LocalClock::Reading failed = LocalClock::now();
    saveCheckDat(statePath, appName, QLatin1String(CheckStateFile::LAST_ERROR_KEY), failed.localText);
    const RuntimeState::Program::ProbeProblem problem = answer == ProcessProbe::NotStarted
            ? RuntimeState::Program::ProbeNotStarted
            : answer == ProcessProbe::TimedOut ? RuntimeState::Program::ProbeTimedOut
            : answer == ProcessProbe::NoOutput ? RuntimeState::Program::ProbeNoOutput
                                               : RuntimeState::Program::NoProbeProblem;
    m_runtime.recordCheck(RuntimeState::Program::Daemon, pidFile, appName, pid, m_passPidHidden,
                          problem == RuntimeState::Program::NoProbeProblem ? RuntimeState::Program::Failed
                                                                           : RuntimeState::Program::ProbeError,
                          problem, checked.utc, failed.utc, DAEMON_INTERVAL_MS);
    // FROZEN: the marker "RESTART SERVICE: %1" is what log readers look for.
    qWarning() << tr("The %1 is not run with pid %2").arg(shownName, LogText::escaped(PidFile::shownPidText(pid)))
               << logtab << QStringLiteral("RESTART SERVICE: %1").arg(shownName);
    m_summary.deadDaemons << appName;
    m_summary.daemonRestart = failed.localTime;
    // No shell: the name reaches the service manager as one argument. Its
    // exit status changes nothing here; it is published for the operator.
    const ProcessProbe::CommandResult restart = ProcessProbe::runCommand(
            QStringLiteral("sudo"), {QStringLiteral("service"), appName + QLatin1Char('d'), QStringLiteral("restart")});
    m_runtime.recordRestart(RuntimeState::Program::Daemon, pidFile, restart, QDateTime::currentDateTimeUtc());
}

void TendwellRoot::checkGui()
{
    if (terminationPending())
        return;
    ProcessProbe::beginPass();
    const LocalClock::Reading checked = LocalClock::now();
    const TendwellConfig config;
    const QString statePath = checkStatePath(config);
    recordCheckStart(statePath, QLatin1String(TendwellNames::GUI_SECTION), checked.localText);
    const QMap<QString, QString> programs{
        {QLatin1String(TendwellNames::GUI_PID_FILE), QLatin1String(TendwellNames::GUI_PROGRAM)}};
    bool missing = false;
    bool probed = false;
    bool invalid = false;
    QString guiPid;
    bool guiPidHidden = false;
    RuntimeState::Program::ProbeProblem probeProblem = RuntimeState::Program::NoProbeProblem;
    const QString guiPids = config.guiPidsPath();
    for (const QByteArray& encoded : PidDirectory::pidFileNames(guiPids)) {
        const QString name = QFile::decodeName(encoded);
        const auto program = programs.constFind(name);
        if (program == programs.cend())
            continue;
        const QString path = guiPids + QLatin1Char('/') + name;
        QString pid;
        bool hidden = false;
        if (!readPidFile(path, pid, &hidden)) {
            m_runtime.recordInvalid(RuntimeState::Program::Gui, name, QLatin1String(TendwellNames::GUI_SECTION), path,
                                    checked.utc, GUI_INTERVAL_MS);
            invalid = true;
            continue;
        }
        QString output;
        ProcessProbe::Answer answer = ProcessProbe::Answered;
        missing = !ProcessProbe::isRunning(PidFile::pidNumber(pid), program.value(), &output, &answer);
        probeProblem = answer == ProcessProbe::NotStarted ? RuntimeState::Program::ProbeNotStarted
                : answer == ProcessProbe::TimedOut ? RuntimeState::Program::ProbeTimedOut
                : answer == ProcessProbe::NoOutput ? RuntimeState::Program::ProbeNoOutput
                                                   : RuntimeState::Program::NoProbeProblem;
        guiPid = pid;
        guiPidHidden = hidden;
        probed = true;
    }
    const LocalClock::Reading failed = missing ? LocalClock::now() : LocalClock::Reading();
    if (missing)
        saveCheckDat(statePath, QLatin1String(TendwellNames::GUI_SECTION), QLatin1String(CheckStateFile::LAST_ERROR_KEY),
                     failed.localText);
    else if (!m_sinceCheckStateSync.isValid() || m_sinceCheckStateSync.hasExpired(GUI_SYNC_MS))
        syncCheckState(statePath);
    if (probed) {
        const RuntimeState::Program::State state = !missing ? RuntimeState::Program::Passed
                : probeProblem != RuntimeState::Program::NoProbeProblem ? RuntimeState::Program::ProbeError
                                                                        : RuntimeState::Program::Failed;
        m_runtime.recordCheck(RuntimeState::Program::Gui, QLatin1String(TendwellNames::GUI_PID_FILE),
                              QLatin1String(TendwellNames::GUI_SECTION), guiPid, guiPidHidden, state, probeProblem,
                              checked.utc, failed.utc, GUI_INTERVAL_MS);
    } else if (!invalid) {
        m_runtime.recordNoPidFile(checked.utc, GUI_INTERVAL_MS);
    }
    m_summary.gui = !probed ? CheckSummary::Gui::NoPidFile
                            : missing ? CheckSummary::Gui::Restarted : CheckSummary::Gui::Running;
    if (missing) {
        qWarning() << tr("The orvanegui is not run") << logtab << QStringLiteral("RESTART GUI");
        m_summary.guiRestart = failed.localTime;
        const ProcessProbe::CommandResult restart = ProcessProbe::runShellCommand(displayManagerRestart);
        m_runtime.recordRestart(RuntimeState::Program::Gui, QLatin1String(TendwellNames::GUI_PID_FILE), restart,
                                QDateTime::currentDateTimeUtc());
    }
    startIfIdle(m_guiTimer);
    publishStatus();
}

void TendwellRoot::checkHwTyme()
{
    QDateTime hardware;
    m_summary.clock = CheckSummary::Clock::Unreadable;
    if (!rtc::readHwClock(hardware))
        return;
    m_summary.clock = CheckSummary::Clock::Written;
    if (!hardware.isValid()) {
        ProcessProbe::runShellCommand(hwclockCommand);
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // FROZEN: both clocks at every readable check, as device logs show them.
    qWarning() << hardware << now;
    if (!ClockCheck::needsWrite(hardware, now)) {
        m_summary.clock = CheckSummary::Clock::InStep;
        return;
    }
    ProcessProbe::runShellCommand(hwclockCommand);
}

void TendwellRoot::checkDirs()
{
    const TendwellConfig config;
    // One level at a time: nothing is created under a missing parent, and
    // the next pass tries again.
    const QString archive = config.loggerPath() + QStringLiteral("/old");
    if (!QFileInfo::exists(archive))
        QDir().mkdir(archive);
    const QDir work(config.workDir());
    const QString run = config.runPath();
    if (!QFileInfo::exists(run))
        work.mkdir(work.relativeFilePath(QFileInfo(run).absoluteFilePath()));
    const QString daemons = run + QStringLiteral("/daemons");
    if (!QFileInfo::exists(daemons))
        QDir().mkdir(daemons);
}

void TendwellRoot::checkOldLogs()
{
    const TendwellConfig config;
    const QString logDir = config.loggerPath();
    const QString archive = logDir + QStringLiteral("/old");
    DirCreator::checkAndCreate(archive, DirCreator::DEFAULT_ALL);
    // This run's own log stays where the logger writes it; the next start
    // archives it whole.
    const QFileInfo running(LoggerManager::logFilePath());
    const QByteArray runningLog = !running.fileName().isEmpty() && running.absolutePath() == QFileInfo(logDir).absoluteFilePath()
            ? QFile::encodeName(running.fileName()) : QByteArray();
    QString error;
    // Opened relative to the log directory, so that "old" is judged where
    // the files are.
    if (LogArchive::archive(logDir, QLatin1String(TendwellNames::ARCHIVE_DIR), &error, runningLog) || error.isEmpty())
        return;
    for (const QString& line : error.split(QLatin1Char('\n')))
        qWarning() << line;
}
