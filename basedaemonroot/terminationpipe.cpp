#include "terminationpipe.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};
// Set once the request has been taken out of the socket.
bool requestSeen = false;
}

bool TerminationPipe::installHandler()
{
    if (pipeFds[0] == -1
        && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) == -1) {
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &TerminationPipe::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return ::sigaction(SIGTERM, &action, nullptr) != -1;
}

TerminationPipe::TerminationPipe(QObject* parent)
    : QObject(parent)
{
    if (pipeFds[1] == -1)
        return;
    m_notifier = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationPipe::onReadable);
}

void TerminationPipe::handleSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket already holds a pending request; losing this byte is fine.
    ssize_t ignored = ::write(pipeFds[0], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

bool TerminationPipe::isPending()
{
    if (requestSeen)
        return true;
    if (pipeFds[1] == -1)
        return false;
    struct pollfd readable = {pipeFds[1], POLLIN, 0};
    return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN);
}

void TerminationPipe::onReadable()
{
    char buffer[64];
    while (::read(pipeFds[1], buffer, sizeof buffer) > 0) {
    }
    // Timers already due may still be served in this round of the loop;
    // they must go on seeing the request.
    requestSeen = true;
    emit terminating();
    QCoreApplication::exit(0);
}
