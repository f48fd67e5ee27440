#ifndef NOTIFYSOCKET_H
#define NOTIFYSOCKET_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A service manager's notification socket, as far as a test needs one: a
// datagram socket bound under dir, whose path goes into NOTIFY_SOCKET. It
// keeps every message with the real time (ms since construction) at which
// it arrived.
class NotifySocket
{
public:
    struct Message
    {
        qint64 atMs;
        QByteArray text;
    };

    explicit NotifySocket(const QString& dir);
    ~NotifySocket();

    bool isValid() const { return m_fd != -1; }
    QString path() const { return m_path; }
    // "NOTIFY_SOCKET=path" and, with watchdogUsec > 0, WATCHDOG_USEC.
    QStringList environment(quint64 watchdogUsec = 0) const;

    // Reads what has arrived, waiting up to timeoutMs for the first datagram.
    void poll(int timeoutMs = 0);
    // Polls until a message equal to text has arrived, or timeoutMs passed.
    bool waitFor(const QByteArray& text, int timeoutMs);
    // Polls until a STATUS= message containing part has arrived.
    bool waitForStatus(const QString& part, int timeoutMs);

    const QList<Message>& messages() const { return m_messages; }
    QList<QByteArray> texts() const;
    // Times of the messages equal to text.
    QList<qint64> times(const QByteArray& text) const;
    QStringList statuses() const;
    qint64 nowMs() const;

private:
    int m_fd = -1;
    QString m_path;
    qint64 m_startMs = 0;
    QList<Message> m_messages;
};

#endif
