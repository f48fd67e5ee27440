/*
 * Watches other programs through their PID files. The start function builds the root, runs init()
 * and the event loop, then stops the timers. init() queues a first GUI check and a first daemon
 * check; each check does its work and then starts its own repeating timer if that is idle. A check
 * loads a PID file, asks ps about the number and restarts the program when its name is not in the
 * answer, saving times to a state file. Daemon passes also look after the hardware clock and the
 * directories.
 */
#include "tendwellroot.h"

#include "checkstatefile.h"
#include "clockcheck.h"
#include "logarchive.h"
#include "pidfile.h"
#include "pidfilelist.h"
#include "processprobe.h"
#include "rtc.h"
#include "tendwellconfig.h"

#include <dircreator.h>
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

const char checkStateFileName[] = "watcher.dat";
const char lastCheckKey[] = "lastCheckDt";
const char lastErrorKey[] = "lastErrorDt";
const char guiSection[] = "GUI";
const char hwclockCommand[] = "sudo hwclock --systohc";
const char displayManagerRestart[] = "sudo service lightdm restart";

} // namespace

// The timers are only set up here, not started: the first finished check starts each one through
// startIfIdle().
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
    // Clearing the pointers deletes nothing; the timers have this object as their parent, which
    // deletes them.
    m_daemonTimer.clear();
    m_guiTimer.clear();
}

int TendwellRoot::start(int& argc, char** argv)
{
    TendwellRoot root(argc, argv);
    // -1 remains the result when init() fails; stop() runs in both cases.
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
    // Each name stands for files such as tendwell_de.qm. Qt asks the translator installed last
    // first; one that fails to load is not installed.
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
    QTimer::singleShot(FIRST_GUI_CHECK_MS, this, SLOT(checkGui()));
    QTimer::singleShot(FIRST_DAEMON_CHECK_MS, this, SLOT(checkDaemons()));
    checkOldLogs();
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

bool TendwellRoot::loadPidFile(const QString& path, QString& pid)
{
    QString text;
    QByteArray head;
    qint64 size = 0;
    QString error;
    if (!PidFile::read(path, text, head, size, error)) {
        qWarning() << tr("PID file %1 opening errror: %2").arg(path, error);
        return false;
    }
    // Set before the test so that the warning below can show the rejected text; callers may use
    // pid only after a true result.
    pid = text;
    if (PidFile::isValidPidText(pid))
        return true;
    // The file is another program's: show only its head, never all of it.
    QDebug warning = qWarning();
    warning << tr("Invalid PID file %1 (%2)").arg(path, pid) << logtab << logbinary(head, "UTF-8");
    // The message is written when the QDebug object is destroyed, so the count joins the same log
    // entry. A size of 5000 with a head of 64 bytes reports 4936 more.
    if (size > head.size())
        warning << QStringLiteral("(%1 more bytes not shown)").arg(size - head.size());
    return false;
}

void TendwellRoot::saveCheckDat(const QString& group, const QString& key, const QDateTime& when)
{
    const TendwellConfig config;
    const QString path = config.runPath() + QLatin1Char('/') + QLatin1String(checkStateFileName);
    // A failed write loses this one value and nothing else; the next check
    // writes again.
    CheckStateFile::save(path, group, key, when.toString(Qt::ISODate));
}

void TendwellRoot::checkDaemons()
{
    checkHwTyme();
    const TendwellConfig config;
    checkDirs();
    for (const QFileInfo& file : PidFileList::list(config.daemonPidsPath())) {
        QString pid;
        // An unreadable or invalid file is skipped: no check time is saved and no restart follows.
        if (!loadPidFile(file.absoluteFilePath(), pid))
            continue;
        checkDaemon(pid, PidFileList::appName(file));
    }
    startIfIdle(m_daemonTimer);
}

void TendwellRoot::checkDaemon(const QString& pid, const QString& appName)
{
    // The check time must be saved before the error time. Stamps hold whole seconds, so a check
    // and its failure may both read 10:00:05, and CheckVerdict::decide() takes an error time equal
    // to or later than the check time as a failure.
    saveCheckDat(appName, QLatin1String(lastCheckKey), QDateTime::currentDateTime());
    const QString output = ProcessProbe::psOutput(pid);
    qDebug() << appName << logtab << loglist(output.split(QLatin1Char('\n')));
    if (output.contains(appName))
        return;
    saveCheckDat(appName, QLatin1String(lastErrorKey), QDateTime::currentDateTime());
    // For orders.pid the name is orders and the restarted service is ordersd. runCommand() waits
    // for the restart to end, so the next PID file is checked only after it.
    qWarning() << tr("The %1 is not run with pid %2").arg(appName, pid) << logtab
               << QStringLiteral("RESTART SERVICE: %1").arg(appName);
    // No shell: the name reaches the service manager as one argument.
    ProcessProbe::runCommand(QStringLiteral("sudo"),
                             {QStringLiteral("service"), appName + QLatin1Char('d'),
                              QStringLiteral("restart")});
}

void TendwellRoot::checkGui()
{
    saveCheckDat(QLatin1String(guiSection), QLatin1String(lastCheckKey), QDateTime::currentDateTime());
    const TendwellConfig config;
    const QMap<QString, QString> programs{
        {QStringLiteral("orvaneguiwrapper.pid"), QStringLiteral("zivudedav")}};
    // Stays false when the PID file is absent or cannot be loaded, so neither case restarts the
    // display manager.
    bool missing = false;
    for (const QFileInfo& file : PidFileList::list(config.guiPidsPath())) {
        const auto program = programs.constFind(file.fileName());
        if (program == programs.cend())
            continue;
        QString pid;
        if (!loadPidFile(file.absoluteFilePath(), pid))
            continue;
        missing = !ProcessProbe::psOutput(pid).contains(program.value());
    }
    if (missing) {
        saveCheckDat(QLatin1String(guiSection), QLatin1String(lastErrorKey), QDateTime::currentDateTime());
        qWarning() << tr("The orvanegui is not run") << logtab << QStringLiteral("RESTART GUI");
        ProcessProbe::runShellCommand(displayManagerRestart);
    }
    startIfIdle(m_guiTimer);
}

void TendwellRoot::checkHwTyme()
{
    QDateTime hardware;
    // Without a reading the clock is left alone; a reading that is no valid time is overwritten
    // from the system clock at once, without asking ClockCheck.
    if (!rtc::readHwClock(hardware))
        return;
    if (!hardware.isValid()) {
        ProcessProbe::runShellCommand(hwclockCommand);
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qWarning() << hardware << now;
    if (ClockCheck::needsWrite(hardware, now))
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
    // With work directory /srv/app and run path /srv/app/run, the relative name is run, and only
    // that last level is created.
    if (!QFileInfo::exists(run))
        work.mkdir(work.relativeFilePath(QFileInfo(run).absoluteFilePath()));
    const QString daemons = run + QStringLiteral("/daemons");
    if (!QFileInfo::exists(daemons))
        QDir().mkdir(daemons);
}

void TendwellRoot::checkOldLogs()
{
    // Called once from init(), on the same old directory that checkDirs() restores at each daemon
    // pass.
    const TendwellConfig config;
    const QString logDir = config.loggerPath();
    const QString archive = logDir + QStringLiteral("/old");
    DirCreator::checkAndCreate(archive, DirCreator::DEFAULT_ALL);
    LogArchive::archive(logDir, archive);
}
