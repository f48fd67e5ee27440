#ifndef TERMINATIONPIPE_H
#define TERMINATIONPIPE_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM into an orderly exit of the event loop.
//
// The signal handler only write()s one byte into a socket pair; a notifier
// on the other end asks the application to exit with 0 on the main thread.
// A SIGTERM that arrives before the event loop runs stays in the socket and
// ends the loop as soon as it starts.
class TerminationPipe : public QObject
{
    Q_OBJECT
public:
    // Creates the socket pair and installs the SIGTERM handler. Returns false
    // when either fails (the signal then keeps its default action).
    static bool installHandler();

    // Watches the socket pair; needs the application object.
    explicit TerminationPipe(QObject* parent = nullptr);

    // True once SIGTERM has come, also while the event loop is blocked and
    // has not yet seen it. Never blocks; long work asks it between steps.
    static bool isPending();

signals:
    // On the main thread, right before the event loop is told to exit.
    void terminating();

private slots:
    void onReadable();

private:
    static void handleSignal(int signal);

    QSocketNotifier* m_notifier = nullptr;
};

#endif
