#ifndef BASEDAEMONROOT_H
#define BASEDAEMONROOT_H

#include "rootsingleton.h"

#include <QLocale>
#include <QObject>

class SystemdNotifier;

// Frame of a device background service: the single-instance application
// object and its identity, SIGHUP blocked, SIGTERM turned into an orderly end
// of the event loop, codec, locale, logging and the single-instance check.
//
// Calling order: construct, init(), exec() when init() succeeded, stop(),
// destroy.
class BaseDaemonRoot : public QObject, public RootSingleton<BaseDaemonRoot>
{
    Q_OBJECT
public:
    static constexpr const char APPLICATION_NAME[] = "tendwell";
    static constexpr const char ORGANIZATION_DOMAIN[] = "kelto.example";
    static constexpr const char ORGANIZATION_NAME[] = "Kelto";
    static constexpr const char APPLICATION_VERSION[] = TENDWELL_PROJECT_VERSION;

    BaseDaemonRoot(int& argc, char** argv);
    ~BaseDaemonRoot() override;

    // FROZEN: the concrete service overrides this hook by name.
    virtual void doSetupLocale(const QLocale& locale) = 0;
    // false when another instance of the service is already running.
    virtual bool init();
    virtual int exec();
    virtual void stop();

    // The service manager's channel (readiness, status, watchdog); silent
    // where there is none.
    SystemdNotifier* notifier() const { return m_notifier; }
    // True once SIGTERM has come, even while a check still blocks the event
    // loop: start nothing new then.
    static bool terminationPending();

public slots:
    void setUpLocale(const QLocale& locale);
    void setUpLocale();

private:
    void silenceIgnoredOutputs(const class InitConfig& config);

    SystemdNotifier* m_notifier = nullptr;
};

#endif
