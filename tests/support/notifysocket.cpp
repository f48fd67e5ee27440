/*
 * Binds a non-blocking datagram socket inside a test's directory and keeps what arrives there with
 * its arrival time. Nothing is read in the background: poll() moves the queued datagrams into
 * m_messages, waitFor() and waitForStatus() call it repeatedly, and texts(), times() and
 * statuses() search only what has been moved so far. The constructor does the binding, so the
 * object must exist before the service that is given its environment() starts sending.
 */
#include "notifysocket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

NotifySocket::NotifySocket(const QString& dir)
    : m_path(dir + QStringLiteral("/notify"))
    , m_startMs(QDateTime::currentMSecsSinceEpoch())
{
    const QByteArray encoded = QFile::encodeName(m_path);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    // The path needs room for its closing zero: with the 108 bytes Linux gives sun_path, 107 still
    // fit. A longer path leaves m_fd at -1, which isValid() reports.
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd == -1)
        return;
    // The kernel stamps each datagram as it arrives: a test that reads late
    // (a loaded or sanitized build) must not see a burst where the service
    // kept its cadence.
    const int on = 1;
    if (::bind(m_fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == -1
            || ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == -1) {
        ::close(m_fd);
        m_fd = -1;
    }
}

NotifySocket::~NotifySocket()
{
    if (m_fd != -1) {
        ::close(m_fd);
        QFile::remove(m_path);
    }
}

QStringList NotifySocket::environment(quint64 watchdogUsec) const
{
    QStringList env{QStringLiteral("NOTIFY_SOCKET=") + m_path};
    if (watchdogUsec > 0)
        env << QStringLiteral("WATCHDOG_USEC=%1").arg(watchdogUsec);
    return env;
}

qint64 NotifySocket::nowMs() const
{
    // Wall-clock time, because the kernel's datagram stamps use that clock too and share m_startMs
    // as their zero.
    return QDateTime::currentMSecsSinceEpoch() - m_startMs;
}

void NotifySocket::poll(int timeoutMs)
{
    if (m_fd == -1)
        return;
    struct pollfd readable = {m_fd, POLLIN, 0};
    if (::poll(&readable, 1, timeoutMs) <= 0)
        return;
    char buffer[4096];
    // Takes everything queued, not just the datagram that woke poll(). The loop ends when
    // recvmsg() fails with nothing left to read, which needs the socket to be non-blocking. An
    // empty datagram has size 0 and is kept.
    for (;;) {
        struct iovec data = {buffer, sizeof buffer};
        union {
            char space[CMSG_SPACE(sizeof(struct timeval))];
            struct cmsghdr align;
        } control;
        struct msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.space;
        message.msg_controllen = sizeof control.space;
        const ssize_t size = ::recvmsg(m_fd, &message, 0);
        if (size < 0)
            return;
        qint64 atMs = nowMs();
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                struct timeval arrived;
                std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
                // Arrival at 100 s and 250000 us with m_startMs 100000 gives 100000 + 250 - 100000
                // = 250.
                atMs = qint64(arrived.tv_sec) * 1000 + arrived.tv_usec / 1000 - m_startMs;
            }
        }
        m_messages << Message{atMs, QByteArray(buffer, int(size))};
    }
}

bool NotifySocket::waitFor(const QByteArray& text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        if (texts().contains(text))
            return true;
        poll(20);
    } while (timer.elapsed() < timeoutMs);
    // The last poll() may have brought the message just as the time ran out, so look once more.
    return texts().contains(text);
}

bool NotifySocket::waitForStatus(const QString& part, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    auto found = [this, &part] {
        for (const QString& status : statuses()) {
            if (status.contains(part))
                return true;
        }
        return false;
    };
    do {
        if (found())
            return true;
        poll(20);
    } while (timer.elapsed() < timeoutMs);
    return found();
}

QList<QByteArray> NotifySocket::texts() const
{
    QList<QByteArray> result;
    for (const Message& message : m_messages)
        result << message.text;
    return result;
}

QList<qint64> NotifySocket::times(const QByteArray& text) const
{
    QList<qint64> result;
    for (const Message& message : m_messages) {
        if (message.text == text)
            result << message.atMs;
    }
    return result;
}

QStringList NotifySocket::statuses() const
{
    QStringList result;
    for (const Message& message : m_messages) {
        // The datagram must begin with the 7 characters of "STATUS="; "READY=1\nSTATUS=idle" adds
        // no entry.
        if (message.text.startsWith("STATUS="))
            result << QString::fromUtf8(message.text.mid(7));
    }
    return result;
}
