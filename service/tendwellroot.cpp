#include "tendwellroot.h"

#include "checkstatefile.h"
#include "clockcheck.h"
#include "logarchive.h"
#include "piddirectory.h"
#include "pidfile.h"
#include "processprobe.h"
#include "psverdict.h"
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
#include <QFileInfo>
#include <QMap>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>

namespace {

const char hwclockCommand[] = "sudo hwclock --systohc";
const char displayManagerRestart[] = "sudo service lightdm restart";

} // namespace


TendwellRoot::TendwellRoot(int& argc, char** argv)
    : BaseDaemonRoot(argc, argv)
{
    m_daemonTimer = new QTimer(this);
    m_guiTimer = new QTimer(this);
    connect(m_daemonTimer.data(), SIGNAL(timeout()), this, SLOT(checkDaemons()));
    m_daemonTimer->setInterval(DAEMON_INTERVAL_MS);
    connect(m_guiTimer.data(), SIGNAL(timeout()), this, SLOT(checkGui()));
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
    for (const char* name : {"tendwell", "qt", "qtbase"}) {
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
    QTimer::singleShot(FIRST_GUI_CHECK_MS, this, SLOT(checkGui()));
    QTimer::singleShot(FIRST_DAEMON_CHECK_MS, this, SLOT(checkDaemons()));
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
    if (!PidFile::read(path, content, error)) {
        qWarning() << tr("PID file %1 opening errror: %2").arg(path, error);
        return false;
    }
    pid = content.pidText;
    if (PidFile::isValid(content))
        return true;
    // The path may lead to any file the service can read; only an ordinary
    // file that everybody may read anyway is shown, and only its head.
    switch (PidFile::disclosure(content)) {
    case PidFile::HiddenLink:
        qWarning() << tr("Invalid PID file %1 (%2)").arg(path, tr("content not shown: reached through a link"));
        return false;
    case PidFile::HiddenPermissions:
        qWarning() << tr("Invalid PID file %1 (%2)").arg(path, tr("content not shown: not readable by others"));
        return false;
    case PidFile::Shown:
        break;
    }
    const QByteArray head = PidFile::shownHead(content);
    QDebug warning = qWarning();
    warning << tr("Invalid PID file %1 (%2)").arg(path, PidFile::shownPidText(pid)) << logtab
            << logbinary(head, "UTF-8");
    if (PidFile::bytesNotShown(content) > 0)
        warning << QStringLiteral("(%1 more bytes not shown)").arg(PidFile::bytesNotShown(content));
    return false;
}

QString TendwellRoot::checkStatePath()
{
    const TendwellConfig config;
    return config.runPath() + QLatin1Char('/') + QLatin1String(CheckStateFile::FILE_NAME);
}

void TendwellRoot::saveCheckDat(const QString& group, const QString& key, const QDateTime& when)
{
    // A failed write loses this one value and nothing else; the next check
    // writes again.
    QString error;
    m_checkState.save(checkStatePath(), group, {{key, when.toString(Qt::ISODate)}}, error);
}

void TendwellRoot::saveCheckTimes(const QString& group, const QDateTime& checked, const QDateTime& failed)
{
    CheckStateFile::Values values{{QLatin1String(CheckStateFile::LAST_CHECK_KEY), checked.toString(Qt::ISODate)}};
    if (failed.isValid())
        values.append({QLatin1String(CheckStateFile::LAST_ERROR_KEY), failed.toString(Qt::ISODate)});
    QString error;
    m_checkState.save(checkStatePath(), group, values, error);
}

void TendwellRoot::checkDaemons()
{
    // A timer already due is served before the loop sees SIGTERM.
    if (terminationPending())
        return;
    checkHwTyme();
    const TendwellConfig config;
    checkDirs();
    // QDir passes over names it cannot decode; they are named here once a
    // pass, as bytes, so that such a daemon does not go unsupervised unseen.
    for (const QByteArray& name : PidDirectory::undecodableNames(config.daemonPidsPath()))
        qWarning() << tr("PID file cannot be handled, its name is not valid text:")
                   << logbinary(QFile::encodeName(config.daemonPidsPath()) + '/' + name, "UTF-8");
    m_summary.daemons = 0;
    m_summary.deadDaemons.clear();
    m_runtime.beginPass(RuntimeState::Program::Daemon);
    for (const QFileInfo& file : PidDirectory::pidFiles(config.daemonPidsPath())) {
        // Hundreds of PID files with a slow ps would hold the end for minutes.
        if (terminationPending())
            return;
        // A long pass of healthy steps is no hang; one step that never ends is.
        notifier()->pingIfDue();
        QString pid;
        if (!loadPidFile(file.absoluteFilePath(), pid)) {
            m_runtime.recordInvalid(RuntimeState::Program::Daemon, PidDirectory::appName(file),
                                    file.absoluteFilePath(), QDateTime::currentDateTime(), DAEMON_INTERVAL_MS);
            continue;
        }
        ++m_summary.daemons;
        checkDaemon(pid, PidDirectory::appName(file));
    }
    m_runtime.endPass(RuntimeState::Program::Daemon);
    startIfIdle(m_daemonTimer);
    m_summary.daemonsChecked = true;
    publishStatus();
}

void TendwellRoot::checkDaemon(const QString& pid, const QString& appName)
{
    // One durable write per check, once ps has answered.
    const QDateTime checked = QDateTime::currentDateTime();
    const QString output = ProcessProbe::psOutput(PidFile::pidNumber(pid));
    qDebug() << appName << logtab << loglist(output.split(QLatin1Char('\n')));
    if (PsVerdict::isRunning(output, appName)) {
        saveCheckTimes(appName, checked, QDateTime());
        m_runtime.recordCheck(RuntimeState::Program::Daemon, appName, pid, RuntimeState::Program::Passed, checked,
                              QDateTime(), DAEMON_INTERVAL_MS);
        return;
    }
    const QDateTime failed = QDateTime::currentDateTime();
    saveCheckTimes(appName, checked, failed);
    // ps always prints its header: no output at all means it did not run
    // or did not finish, which says nothing about the daemon.
    m_runtime.recordCheck(RuntimeState::Program::Daemon, appName, pid,
                          output.isEmpty() ? RuntimeState::Program::ProbeError : RuntimeState::Program::Failed,
                          checked, failed, DAEMON_INTERVAL_MS);
    qWarning() << tr("The %1 is not run with pid %2").arg(appName, PidFile::shownPidText(pid)) << logtab
               << QStringLiteral("RESTART SERVICE: %1").arg(appName);
    m_summary.deadDaemons << appName;
    m_summary.daemonRestart = QTime::currentTime();
    // No shell: the name reaches the service manager as one argument.
    ProcessProbe::runCommand(QStringLiteral("sudo"),
                             {QStringLiteral("service"), appName + QLatin1Char('d'),
                              QStringLiteral("restart")});
}

void TendwellRoot::checkGui()
{
    if (terminationPending())
        return;
    const QDateTime checked = QDateTime::currentDateTime();
    const TendwellConfig config;
    const QMap<QString, QString> programs{
        {QLatin1String(TendwellNames::GUI_PID_FILE), QLatin1String(TendwellNames::GUI_PROGRAM)}};
    bool missing = false;
    bool probed = false;
    bool invalid = false;
    QString guiPid;
    bool probeError = false;
    for (const QFileInfo& file : PidDirectory::pidFiles(config.guiPidsPath())) {
        const auto program = programs.constFind(file.fileName());
        if (program == programs.cend())
            continue;
        QString pid;
        if (!loadPidFile(file.absoluteFilePath(), pid)) {
            m_runtime.recordInvalid(RuntimeState::Program::Gui, QLatin1String(TendwellNames::GUI_SECTION),
                                    file.absoluteFilePath(), checked, GUI_INTERVAL_MS);
            invalid = true;
            continue;
        }
        const QString output = ProcessProbe::psOutput(PidFile::pidNumber(pid));
        missing = !PsVerdict::isRunning(output, program.value());
        probeError = output.isEmpty();
        guiPid = pid;
        probed = true;
    }
    const QDateTime failed = missing ? QDateTime::currentDateTime() : QDateTime();
    saveCheckTimes(QLatin1String(TendwellNames::GUI_SECTION), checked, failed);
    if (probed) {
        const RuntimeState::Program::State state = !missing ? RuntimeState::Program::Passed
                : probeError ? RuntimeState::Program::ProbeError : RuntimeState::Program::Failed;
        m_runtime.recordCheck(RuntimeState::Program::Gui, QLatin1String(TendwellNames::GUI_SECTION), guiPid, state,
                              checked, failed, GUI_INTERVAL_MS);
    } else if (!invalid) {
        m_runtime.recordNoPidFile(checked, GUI_INTERVAL_MS);
    }
    m_summary.gui = !probed ? CheckSummary::Gui::NoPidFile
                            : missing ? CheckSummary::Gui::Restarted : CheckSummary::Gui::Running;
    if (missing) {
        qWarning() << tr("The orvanegui is not run") << logtab << QStringLiteral("RESTART GUI");
        m_summary.guiRestart = QTime::currentTime();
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
    QString error;
    // Opened relative to the log directory, so that "old" is judged where
    // the files are.
    if (!LogArchive::archive(logDir, QLatin1String(TendwellNames::ARCHIVE_DIR), &error) && !error.isEmpty())
        qWarning() << error;
}
