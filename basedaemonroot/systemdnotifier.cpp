#include "systemdnotifier.h"

#include <QDebug>
#include <QTimer>

#include <climits>
#include <cstring>

#include <systemd/sd-daemon.h>

SystemdNotifier::SystemdNotifier(QObject* parent)
    : QObject(parent)
{
    uint64_t usec = 0;
    // 0 also when WATCHDOG_PID names another process: a child that inherited
    // the variables must not ping on the service's behalf.
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return;
    m_pingIntervalMs = pingIntervalMs(usec);
    m_pingTimer = new QTimer(this);
    m_pingTimer->setInterval(m_pingIntervalMs);
    connect(m_pingTimer, &QTimer::timeout, this, &SystemdNotifier::ping);
    m_pingTimer->start();
    m_sinceLastPing.start();
}

int SystemdNotifier::pingIntervalMs(quint64 watchdogUsec)
{
    if (watchdogUsec == 0)
        return 0;
    const quint64 ms = watchdogUsec / 4000;
    if (ms < 1)
        return 1;
    return ms > quint64(INT_MAX) ? INT_MAX : int(ms);
}

QString SystemdNotifier::oneLine(const QString& status)
{
    // A line break would end the assignment and let the rest pass for
    // further ones (READY=1, MAINPID=...).
    QString line;
    line.reserve(qMin(status.size(), MAX_STATUS_LENGTH));
    for (const QChar c : status) {
        if (line.size() == MAX_STATUS_LENGTH)
            break;
        line += (c.isPrint() || c.isSurrogate()) ? c : QChar(QLatin1Char(' '));
    }
    // Never leave half of a surrogate pair at the cut.
    if (!line.isEmpty() && line.at(line.size() - 1).isHighSurrogate())
        line.chop(1);
    return line;
}

void SystemdNotifier::notifyReady()
{
    send("READY=1");
}

void SystemdNotifier::notifyStopping()
{
    send("STOPPING=1");
}

void SystemdNotifier::setStatus(const QString& status)
{
    send("STATUS=" + oneLine(status).toUtf8());
}

void SystemdNotifier::ping()
{
    if (!watchdogEnabled())
        return;
    send("WATCHDOG=1");
    m_sinceLastPing.restart();
}

void SystemdNotifier::pingIfDue()
{
    if (watchdogEnabled() && m_sinceLastPing.hasExpired(m_pingIntervalMs))
        ping();
}

void SystemdNotifier::send(const QByteArray& state)
{
    const int result = sd_notify(0, state.constData());
    // 0: no NOTIFY_SOCKET, nobody listens. A failure is told once: the same
    // socket fails the same way at every ping.
    if (result >= 0 || m_failureReported)
        return;
    m_failureReported = true;
    qWarning() << QStringLiteral("Cannot notify the service manager: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(-result)));
}
