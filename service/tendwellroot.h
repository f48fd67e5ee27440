#ifndef TENDWELLROOT_H
#define TENDWELLROOT_H

#include "checkstatefile.h"
#include "checksummary.h"
#include "runtimepublisher.h"

#include <basedaemonroot.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

class QDateTime;
class TendwellConfig;

// The service: supervises the device daemons and the GUI program, keeps the
// hardware clock in step, keeps the run directories in place and archives
// old logs at start. Everything runs on the main thread, so no two checks
// ever overlap.
class TendwellRoot : public BaseDaemonRoot
{
    Q_OBJECT
public:
    static constexpr int DAEMON_INTERVAL_MS = 120000;
    static constexpr int GUI_INTERVAL_MS = 30000;
    static constexpr int FIRST_GUI_CHECK_MS = 300000;
    static constexpr int FIRST_DAEMON_CHECK_MS = 360000;

    TendwellRoot(int& argc, char** argv);
    ~TendwellRoot() override;

    // Whether main() wrote both version files: only then is a versions
    // directory the service cannot write no cause for a warning.
    static void noteVersionsRecorded(bool recorded);

    // The whole life of the service; returns the process exit status.
    static int start(int& argc, char** argv);

    void doSetupLocale(const QLocale& locale) override;
    bool init() override;
    void stop() override;

    // true when the file opened, may be shown, and its whole first line is
    // a valid PID; pid then holds that line as written
    // (PidFile::pidNumber() gives the number). pid is set whenever the
    // file opened and may be shown.
    bool loadPidFile(const QString& path, QString& pid);
    // Records one check time in the run directory's "watcher.dat".
    // FROZEN: the name the device's interface gives it.
    void saveCheckDat(const QString& group, const QString& key, const QDateTime& when);

    void checkDirs();
    void checkOldLogs();

    // What the published runtime state holds now.
    const RuntimeState& runtimeState() const { return m_runtime.state(); }
    // The check-state file as this process holds it.
    const CheckStateFile& checkState() const { return m_checkState; }

private slots:
    // FROZEN: these four, in this order, are the device's interface.
    void checkDaemons();
    // Checks one daemon; inside a pass its PID file and the check-state
    // path come from the pass.
    void checkDaemon(const QString& pid, const QString& appName);
    void checkGui();
    // FROZEN: spelt as the device's interface names the slot.
    void checkHwTyme();

private:
    static void startIfIdle(QTimer* timer);
    // The configuration is read once a pass, not at every write of it.
    static QString checkStatePath(const TendwellConfig& config);
    static QString checkStatePath();
    // loadPidFile(), telling also whether pid is the plain number in place
    // of a text kept from view.
    bool readPidFile(const QString& path, QString& pid, bool* hidden);
    // The daemon PID files there are before the first pass: rows from the
    // start.
    void listDaemonsAtStart();
    // when is local time as text, as LocalClock gives it.
    void saveCheckDat(const QString& statePath, const QString& group, const QString& key, const QString& when);
    // The start of a check, in the file before ps runs; durable at the
    // next syncCheckState() (after a pass, or a minute of GUI checks).
    void recordCheckStart(const QString& statePath, const QString& group, const QString& when);
    void syncCheckState(const QString& statePath);
    void publishStatus();

    static bool s_versionsRecorded;

    QPointer<QTimer> m_daemonTimer;
    QPointer<QTimer> m_guiTimer;
    CheckStateFile m_checkState;
    // Set by checkDaemons() for each checkDaemon() it calls; empty outside
    // a pass, where checkDaemon() finds them itself.
    QString m_passStatePath;
    QString m_passPidFile;
    bool m_passPidHidden = false;
    // Since the check-state file was last synced: GUI checks sync it at
    // most once a minute, not every 30 seconds.
    QElapsedTimer m_sinceCheckStateSync;
    static constexpr qint64 GUI_SYNC_MS = 60000;
    // What the latest checks found, for the status line only.
    CheckSummary m_summary;
    // What the checks found, published for tendwellctl after each check.
    RuntimePublisher m_runtime;
};

#endif
