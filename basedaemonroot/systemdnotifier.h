#ifndef SYSTEMDNOTIFIER_H
#define SYSTEMDNOTIFIER_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

// Tells the service manager how the service is doing: ready, stopping, a
// one-line status, and the watchdog keep-alive.
//
// Without NOTIFY_SOCKET in the environment (no systemd, the demo, the tests)
// every call does nothing and says nothing. The keep-alive runs only when the
// manager asked this very process for it (WATCHDOG_USEC together with a
// WATCHDOG_PID naming it), and only from the event loop, so a check that
// hangs stops it.
class SystemdNotifier : public QObject
{
    Q_OBJECT
public:
    // Longest STATUS= text sent; the manager shows it on one line.
    static constexpr int MAX_STATUS_LENGTH = 256;

    explicit SystemdNotifier(QObject* parent = nullptr);

    // The keep-alive period for the manager's watchdog timeout, 0 when
    // there is none: a quarter of the timeout, so that one step of a check
    // may block for three quarters of it before the manager steps in.
    static int pingIntervalMs(quint64 watchdogUsec);
    // The text as sent after "STATUS=": one line, at most MAX_STATUS_LENGTH
    // characters, whatever it held.
    static QString oneLine(const QString& status);

    bool watchdogEnabled() const { return m_pingIntervalMs > 0; }
    int pingIntervalMs() const { return m_pingIntervalMs; }

public slots:
    void notifyReady();
    void notifyStopping();
    void setStatus(const QString& status);
    // WATCHDOG=1 now.
    void ping();
    // WATCHDOG=1 when the last one is at least one period old; for long
    // checks made of many short steps, between two steps.
    void pingIfDue();

private:
    void send(const QByteArray& state);

    QTimer* m_pingTimer = nullptr;
    QElapsedTimer m_sinceLastPing;
    int m_pingIntervalMs = 0;
    bool m_failureReported = false;
};

#endif
