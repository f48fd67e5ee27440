#include "errorrelay.h"

#include <posixio.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

void ErrorRelay::relay(int fd)
{
    if (fd < 0)
        return;
    // The common case: the command's writers are all gone and the pipe is
    // drained, so nothing needs to stay.
    pollfd hung{fd, POLLIN, 0};
    if (::poll(&hung, 1, 0) == 1 && (hung.revents & POLLHUP) && !(hung.revents & POLLIN)) {
        posixio::safeClose(fd);
        return;
    }
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app) {
        // No event loop to serve it: better closed than blocking a writer.
        posixio::safeClose(fd);
        return;
    }
    new ErrorRelay(fd, app);
}

ErrorRelay::ErrorRelay(int fd, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &ErrorRelay::forward);
}

ErrorRelay::~ErrorRelay()
{
    posixio::safeClose(m_fd);
}

void ErrorRelay::forward()
{
    char buffer[65536];
    const qint64 n = posixio::readSome(m_fd, buffer, qint64(sizeof buffer));
    if (n > 0) {
        posixio::writeAll(STDERR_FILENO, buffer, n);
        return;
    }
    if (n < 0 && errno == EAGAIN)
        return;
    m_notifier->setEnabled(false);
    deleteLater();
}
