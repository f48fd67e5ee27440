#include "basedaemonroot.h"

#include "qtsinglecoreapplication.h"
#include "systemdnotifier.h"
#include "terminationpipe.h"

#include <initconfig.h>
#include <loggermanager.h>

#include <QDebug>
#include <QMultiMap>
#include <QTextCodec>

#include <csignal>

namespace {

// initLog's keep value that removes no log file.
const unsigned KEEP_ALL_LOGS = 0;

void blockHangup()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    // Blocked, not ignored: the signal stays pending. Done before any thread
    // exists, so every later thread inherits the mask.
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void setUtf8CodecForLocale()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

} // namespace

BaseDaemonRoot::BaseDaemonRoot(int& argc, char** argv)
    : QObject(nullptr)
{
    recordInstance(this);
    blockHangup();
    TerminationPipe::installHandler();
    QCoreApplication* app = new QtSingleCoreApplication(argc, argv);
    auto* termination = new TerminationPipe(app);
    m_notifier = new SystemdNotifier(this);
    connect(termination, &TerminationPipe::terminating, m_notifier, &SystemdNotifier::notifyStopping);
    QCoreApplication::setApplicationName(QString::fromLatin1(APPLICATION_NAME));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(ORGANIZATION_DOMAIN));
    QCoreApplication::setOrganizationName(QString::fromLatin1(ORGANIZATION_NAME));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(APPLICATION_VERSION));
}

BaseDaemonRoot::~BaseDaemonRoot()
{
    forgetInstance(this);
}

bool BaseDaemonRoot::init()
{
    setUtf8CodecForLocale();
    auto* app = qobject_cast<QtSingleCoreApplication*>(QCoreApplication::instance());
    setUpLocale();
    setUtf8CodecForLocale();

    // The guard was taken when the application object was made, so asking
    // it now changes nothing. A refused start must leave the log directory
    // as the running instance has it: it sets up logging to tell why it
    // ends, but without retention, which could remove the running
    // instance's log.
    const bool refused = app && !app->isGuarded();
    const InitConfig config(QString::fromLatin1(InitConfig::DEVICE_CONFIG));
    LoggerManager::setDebugOuts(QFlags<LoggerManager::EQtDebugOut>(1));
    LoggerManager::setKeepLogHandlers(true);
    LoggerManager::initLog(config.loggerPath(), refused ? KEEP_ALL_LOGS : config.keepLogs(), true, QtDebugMsg);
    silenceIgnoredOutputs(config);

    if (refused && app->isRunning()) {
        qCritical() << tr("The service is already running!");
        return false;
    }
    if (refused) {
        // Running unguarded could mean two instances restarting the same
        // programs and writing the same clock; the reason went to standard
        // error when the guard was tried.
        qCritical("The single-instance guard has no safe place for its lock: the service does not start");
        return false;
    }
    return true;
}

void BaseDaemonRoot::silenceIgnoredOutputs(const InitConfig& config)
{
    const QStringList outputs =
            QMultiMap<QString, QString>(config.ignoredLogs()).values(QCoreApplication::applicationName());
    for (const QString& name : outputs) {
        LoggerManager::removeOutput(name);
        LoggerManager::setOutputs(name, &LoggerManager::ignoreLogs);
    }
}

int BaseDaemonRoot::exec()
{
    // Only a started service gets here: init() has passed the guard and the
    // concrete service has done its start-up work.
    m_notifier->notifyReady();
    return QCoreApplication::exec();
}

bool BaseDaemonRoot::terminationPending()
{
    return TerminationPipe::isPending();
}

void BaseDaemonRoot::stop()
{
    LoggerManager::releaseLog();
}

void BaseDaemonRoot::setUpLocale(const QLocale& locale)
{
    doSetupLocale(locale);
}

void BaseDaemonRoot::setUpLocale()
{
    const InitConfig config(QString::fromLatin1(InitConfig::DEVICE_CONFIG));
    doSetupLocale(config.locale());
}
