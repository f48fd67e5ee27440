#ifndef ERRORRELAY_H
#define ERRORRELAY_H

#include <QObject>

class QSocketNotifier;

// Passes what arrives on a pipe on to the service's own error output, from
// the event loop, until every writer has closed it. A restart command's
// error output comes through a pipe so that its first line can be kept;
// a daemon that the command left running may hold that pipe as its own
// error output, and must neither block on it nor be killed by SIGPIPE when
// the command has ended.
class ErrorRelay : public QObject
{
    Q_OBJECT
public:
    // Takes fd (non-blocking, read end) over; deletes itself at its end.
    static void relay(int fd);
    ~ErrorRelay() override;

private:
    ErrorRelay(int fd, QObject* parent);
    void forward();

    int m_fd;
    QSocketNotifier* m_notifier;
};

#endif
