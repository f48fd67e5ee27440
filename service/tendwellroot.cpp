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
#include <logutils.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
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
    publishStatus();
    return true;
}

void TendwellRoot::stop()
{
    if (m_daemonTimer)
        m_daemonTimer->stop();
    if (m_guiTimer)
        m_guiTimer->stop();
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
    notifier()->setStatus(StatusLine::sentence(m_summary));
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
    // Durable before the call returns: an error time comes before the
    // restart it leads to. A failed write loses this one value; the file
    // reports the failure, once for a run of them.
    m_checkState.save(checkStatePath(), group, {{key, when.toString(Qt::ISODate)}});
}

void TendwellRoot::recordCheckStart(const QString& group, const QDateTime& when)
{
    // In the file before ps runs, but durable only at the next sync point:
    // a power cut may take the start times of the checks since then, never
    // an error time.
    m_checkState.record(checkStatePath(), group,
                        {{QLatin1String(CheckStateFile::LAST_CHECK_KEY), when.toString(Qt::ISODate)}});
}

void TendwellRoot::syncCheckState()
{
    m_checkState.commit(checkStatePath());
    m_sinceCheckStateSync.start();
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
    const QFileInfoList files = PidDirectory::pidFiles(config.daemonPidsPath());
    QSet<QString> supervised{QLatin1String(TendwellNames::GUI_SECTION)};
    for (const QFileInfo& file : files)
        supervised.insert(PidDirectory::appName(file));
    m_checkState.setSupervised(supervised);
    for (const QFileInfo& file : files) {
        // Hundreds of PID files with a slow ps would hold the end for minutes.
        if (terminationPending()) {
            syncCheckState();
            return;
        }
        // A long pass of healthy steps is no hang; one step that never ends is.
        notifier()->pingIfDue();
        QString pid;
        if (!loadPidFile(file.absoluteFilePath(), pid))
            continue;
        ++m_summary.daemons;
        checkDaemon(pid, PidDirectory::appName(file));
    }
    // One sync for the start times of the whole pass.
    syncCheckState();
    startIfIdle(m_daemonTimer);
    m_summary.daemonsChecked = true;
    publishStatus();
}

void TendwellRoot::checkDaemon(const QString& pid, const QString& appName)
{
    recordCheckStart(appName, QDateTime::currentDateTime());
    const QString output = ProcessProbe::psOutput(PidFile::pidNumber(pid));
    qDebug() << appName << logtab << loglist(output.split(QLatin1Char('\n')));
    if (PsVerdict::isRunning(output, appName))
        return;
    saveCheckDat(appName, QLatin1String(CheckStateFile::LAST_ERROR_KEY), QDateTime::currentDateTime());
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
    recordCheckStart(QLatin1String(TendwellNames::GUI_SECTION), QDateTime::currentDateTime());
    const TendwellConfig config;
    const QMap<QString, QString> programs{
        {QLatin1String(TendwellNames::GUI_PID_FILE), QLatin1String(TendwellNames::GUI_PROGRAM)}};
    bool missing = false;
    bool probed = false;
    for (const QFileInfo& file : PidDirectory::pidFiles(config.guiPidsPath())) {
        const auto program = programs.constFind(file.fileName());
        if (program == programs.cend())
            continue;
        QString pid;
        if (!loadPidFile(file.absoluteFilePath(), pid))
            continue;
        missing = !PsVerdict::isRunning(ProcessProbe::psOutput(PidFile::pidNumber(pid)), program.value());
        probed = true;
    }
    if (missing)
        saveCheckDat(QLatin1String(TendwellNames::GUI_SECTION), QLatin1String(CheckStateFile::LAST_ERROR_KEY),
                     QDateTime::currentDateTime());
    else if (!m_sinceCheckStateSync.isValid() || m_sinceCheckStateSync.hasExpired(GUI_SYNC_MS))
        syncCheckState();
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
