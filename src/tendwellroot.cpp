#include "tendwellroot.h"

#include "checkstatefile.h"
#include "clockcheck.h"
#include "logarchive.h"
#include "pidfile.h"
#include "processprobe.h"
#include "rtc.h"
#include "statusline.h"
#include "systemdnotifier.h"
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
const char pidFilePattern[] = "*.pid";
const char hwclockCommand[] = "sudo hwclock --systohc";
const char displayManagerRestart[] = "sudo service lightdm restart";

QFileInfoList listPidFiles(const QString& dir)
{
    // QDir::Files leaves out directories, hidden entries and special files.
    return QDir(dir).entryInfoList(QStringList{QString::fromLatin1(pidFilePattern)},
                                   QDir::Files, QDir::Name | QDir::IgnoreCase);
}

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
    QString text;
    QByteArray head;
    qint64 size = 0;
    QString error;
    if (!PidFile::read(path, text, head, size, error)) {
        qWarning() << tr("PID file %1 opening errror: %2").arg(path, error);
        return false;
    }
    pid = text;
    if (PidFile::isValidPidText(pid))
        return true;
    // The file is another program's: show only its head, never all of it.
    QDebug warning = qWarning();
    warning << tr("Invalid PID file %1 (%2)").arg(path, pid) << logtab << logbinary(head, "UTF-8");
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
    // A timer already due is served before the loop sees SIGTERM.
    if (terminationPending())
        return;
    checkHwTyme();
    const TendwellConfig config;
    checkDirs();
    m_summary.daemons = 0;
    m_summary.deadDaemons.clear();
    for (const QFileInfo& file : listPidFiles(config.daemonPidsPath())) {
        // Hundreds of PID files with a slow ps would hold the end for minutes.
        if (terminationPending())
            return;
        // A long pass of healthy steps is no hang; one step that never ends is.
        notifier()->pingIfDue();
        QString pid;
        if (!loadPidFile(file.absoluteFilePath(), pid))
            continue;
        ++m_summary.daemons;
        checkDaemon(pid, file.baseName());
    }
    startIfIdle(m_daemonTimer);
    m_summary.daemonsChecked = true;
    publishStatus();
}

void TendwellRoot::checkDaemon(const QString& pid, const QString& appName)
{
    saveCheckDat(appName, QLatin1String(lastCheckKey), QDateTime::currentDateTime());
    const QString output = ProcessProbe::psOutput(pid);
    qDebug() << appName << logtab << loglist(output.split(QLatin1Char('\n')));
    if (output.contains(appName))
        return;
    saveCheckDat(appName, QLatin1String(lastErrorKey), QDateTime::currentDateTime());
    qWarning() << tr("The %1 is not run with pid %2").arg(appName, pid) << logtab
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
    saveCheckDat(QLatin1String(guiSection), QLatin1String(lastCheckKey), QDateTime::currentDateTime());
    const TendwellConfig config;
    const QMap<QString, QString> programs{
        {QStringLiteral("orvaneguiwrapper.pid"), QStringLiteral("zivudedav")}};
    bool missing = false;
    bool probed = false;
    for (const QFileInfo& file : listPidFiles(config.guiPidsPath())) {
        const auto program = programs.constFind(file.fileName());
        if (program == programs.cend())
            continue;
        QString pid;
        if (!loadPidFile(file.absoluteFilePath(), pid))
            continue;
        missing = !ProcessProbe::psOutput(pid).contains(program.value());
        probed = true;
    }
    m_summary.gui = !probed ? CheckSummary::Gui::NoPidFile
                            : missing ? CheckSummary::Gui::Restarted : CheckSummary::Gui::Running;
    if (missing) {
        saveCheckDat(QLatin1String(guiSection), QLatin1String(lastErrorKey), QDateTime::currentDateTime());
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
    LogArchive::archive(logDir, archive);
}
