#include "tendwellroot.h"

#include "checkstatefile.h"
#include "clockcheck.h"
#include "localclock.h"
#include "logarchive.h"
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

void warnAboutUnusableDirs()
{
    const TendwellConfig config;
    // Written: the log, the version record, the check-state file. Listed:
    // the daemon PID directory.
    warnIfUnusable(config.loggerPath(), W_OK | X_OK);
    warnIfUnusable(config.versionsPath(), W_OK | X_OK);
    warnIfUnusable(config.runPath(), W_OK | X_OK);
    warnIfUnusable(config.daemonPidsPath(), R_OK | X_OK);
}

} // namespace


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
    warnAboutUnusableDirs();
    QTimer::singleShot(FIRST_GUI_CHECK_MS, this, &TendwellRoot::checkGui);
    QTimer::singleShot(FIRST_DAEMON_CHECK_MS, this, &TendwellRoot::checkDaemons);
    checkOldLogs();
    m_runtime.begin(TendwellConfig().runPath(), LoggerManager::logFilePath());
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
    PidFile::Content content;
    QString error;
    if (!PidFile::read(path, content, &error)) {
        // FROZEN: "errror" is the text as devices log and translate it.
        qWarning() << tr("PID file %1 opening errror: %2").arg(path, error);
        return false;
    }
    // The path may lead to any file the service can read: what is read
    // from a file kept from others, or through someone else's link, shows
    // nowhere, neither in the log nor as an argument of ps.
    switch (PidFile::disclosure(content)) {
    case PidFile::HiddenLink:
        qWarning() << QStringLiteral("PID file %1 not used: reached through a symbolic link of another user;"
                                     " its content is not shown").arg(path);
        return false;
    case PidFile::HiddenPermissions:
        qWarning() << QStringLiteral("PID file %1 not used: not readable by others; its content is not shown")
                              .arg(path);
        return false;
    case PidFile::Shown:
        break;
    }
    pid = content.pidText;
    if (PidFile::isValid(content))
        return true;
    // Only the head of an ordinary file that everybody may read anyway.
    const QByteArray head = PidFile::shownHead(content);
    QDebug warning = qWarning();
    warning << tr("Invalid PID file %1 (%2)").arg(path, PidFile::shownPidText(pid)) << logtab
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
    // Such names cannot be read or named as text; they are named here once
    // a pass, as bytes, so that such a daemon does not go unsupervised unseen.
    for (const QByteArray& name : undecodable)
        qWarning() << "PID file cannot be handled, its name is not valid text:"
                   << logbinary(QFile::encodeName(daemons) + '/' + name, "UTF-8");
    m_summary.daemons = 0;
    m_summary.deadDaemons.clear();
    QSet<QString> supervised{QLatin1String(TendwellNames::GUI_SECTION)};
    for (const QByteArray& encoded : names)
        supervised.insert(PidDirectory::appName(QFile::decodeName(encoded)));
    m_checkState.setSupervised(supervised);
    m_runtime.beginPass(RuntimeState::Program::Daemon);
    for (const QByteArray& encoded : names) {
        // Hundreds of PID files with a slow ps would hold the end for minutes.
        if (terminationPending()) {
            syncCheckState(statePath);
            return;
        }
        // A long pass of healthy steps is no hang; one step that never ends is.
        notifier()->pingIfDue();
        const QString name = QFile::decodeName(encoded);
        QString pid;
        const QString path = daemons + QLatin1Char('/') + name;
        if (!loadPidFile(path, pid)) {
            m_runtime.recordInvalid(RuntimeState::Program::Daemon, PidDirectory::appName(name), path,
                                    LocalClock::now().utc, DAEMON_INTERVAL_MS);
            continue;
        }
        ++m_summary.daemons;
        checkDaemon(statePath, pid, PidDirectory::appName(name));
    }
    // One sync for the start times of the whole pass.
    syncCheckState(statePath);
    m_runtime.endPass(RuntimeState::Program::Daemon);
    startIfIdle(m_daemonTimer);
    m_summary.daemonsChecked = true;
    publishStatus();
}

void TendwellRoot::checkDaemon(const QString& statePath, const QString& pid, const QString& appName)
{
    const LocalClock::Reading checked = LocalClock::now();
    recordCheckStart(statePath, appName, checked.localText);
    QString output;
    const bool running = ProcessProbe::isRunning(PidFile::pidNumber(pid), appName, &output);
    qDebug() << appName << logtab << loglist(output.split(QLatin1Char('\n')));
    if (running) {
        m_runtime.recordCheck(RuntimeState::Program::Daemon, appName, pid, RuntimeState::Program::Passed,
                              checked.utc, QDateTime(), DAEMON_INTERVAL_MS);
        return;
    }
    const LocalClock::Reading failed = LocalClock::now();
    saveCheckDat(statePath, appName, QLatin1String(CheckStateFile::LAST_ERROR_KEY), failed.localText);
    // ps always prints its header: no output at all means it did not run
    // or did not finish, which says nothing about the daemon.
    m_runtime.recordCheck(RuntimeState::Program::Daemon, appName, pid,
                          output.isEmpty() ? RuntimeState::Program::ProbeError : RuntimeState::Program::Failed,
                          checked.utc, failed.utc, DAEMON_INTERVAL_MS);
    // FROZEN: the marker "RESTART SERVICE: %1" is what log readers look for.
    qWarning() << tr("The %1 is not run with pid %2").arg(appName, PidFile::shownPidText(pid)) << logtab
               << QStringLiteral("RESTART SERVICE: %1").arg(appName);
    m_summary.deadDaemons << appName;
    m_summary.daemonRestart = failed.localTime;
    // No shell: the name reaches the service manager as one argument.
    ProcessProbe::runCommand(QStringLiteral("sudo"),
                             {QStringLiteral("service"), appName + QLatin1Char('d'),
                              QStringLiteral("restart")});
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
    bool probeError = false;
    const QString guiPids = config.guiPidsPath();
    for (const QByteArray& encoded : PidDirectory::pidFileNames(guiPids)) {
        const QString name = QFile::decodeName(encoded);
        const auto program = programs.constFind(name);
        if (program == programs.cend())
            continue;
        const QString path = guiPids + QLatin1Char('/') + name;
        QString pid;
        if (!loadPidFile(path, pid)) {
            m_runtime.recordInvalid(RuntimeState::Program::Gui, QLatin1String(TendwellNames::GUI_SECTION), path,
                                    checked.utc, GUI_INTERVAL_MS);
            invalid = true;
            continue;
        }
        QString output;
        missing = !ProcessProbe::isRunning(PidFile::pidNumber(pid), program.value(), &output);
        probeError = output.isEmpty();
        guiPid = pid;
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
                : probeError ? RuntimeState::Program::ProbeError : RuntimeState::Program::Failed;
        m_runtime.recordCheck(RuntimeState::Program::Gui, QLatin1String(TendwellNames::GUI_SECTION), guiPid, state,
                              checked.utc, failed.utc, GUI_INTERVAL_MS);
    } else if (!invalid) {
        m_runtime.recordNoPidFile(checked.utc, GUI_INTERVAL_MS);
    }
    m_summary.gui = !probed ? CheckSummary::Gui::NoPidFile
                            : missing ? CheckSummary::Gui::Restarted : CheckSummary::Gui::Running;
    if (missing) {
        qWarning() << tr("The orvanegui is not run") << logtab << QStringLiteral("RESTART GUI");
        m_summary.guiRestart = failed.localTime;
        ProcessProbe::runShellCommand(displayManagerRestart);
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
