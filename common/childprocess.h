#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// One child process, started with posix_spawn and reaped by this object
// alone, by its own pid: nothing depends on a SIGCHLD handler, and the
// service is never forked with its whole address space.
//
// The child starts with an empty signal mask and every signal at its
// default action, whatever the service blocks or ignores, and with no
// descriptor of the service but 0, 1 and 2. Its standard input is
// /dev/null. Its standard output is either captured through a pipe (and
// its error output thrown away) or shared with the service's own; in the
// third mode its error output comes through a pipe, is passed on to the
// service's own as it arrives, and its beginning is kept.
class ChildProcess
{
public:
    enum Output { CapturedOutput, ForwardedOutput, ForwardedOutputTeedErrors };
    enum Error { NoError, NotFound, StartFailed };
    enum Ending { NotEnded, Exited, Signalled, EndUnknown };

    // Captured output beyond this is read and dropped, so that a child
    // that writes without end neither blocks nor fills the service.
    static constexpr int MAX_OUTPUT_BYTES = 1024 * 1024;
    // Of teed error output only the beginning is kept; all is passed on.
    static constexpr int MAX_KEPT_ERROR_BYTES = 4096;

    explicit ChildProcess(Output output);
    // A child still running is killed and reaped.
    ~ChildProcess();

    // A name without a slash is looked up on PATH, and only there (never in
    // the working directory); a name with one is used as it is. Every
    // argument reaches the child as one argv element, untouched by any
    // shell. false with error() and errorString() when nothing started.
    bool start(const QString& program, const QStringList& arguments);

    // Waits until the child has ended, reading captured output meanwhile.
    // timeoutMs < 0 waits without limit. false when it still runs.
    bool waitForFinished(int timeoutMs);
    // Waits until more captured output has arrived; false when none came
    // before the time was up, the output ended or the child ended.
    bool waitForReadyRead(int timeoutMs);
    // SIGKILL for a child still running, then reaps it.
    void kill();

    bool isRunning() const { return m_pid > 0; }
    // Captured output, or the kept beginning of teed error output.
    QByteArray output() const { return m_output; }
    // How the child ended: its exit status or the signal that ended it.
    // EndUnknown when someone else reaped it.
    Ending ending() const { return m_ending; }
    int exitStatus() const { return m_exitStatus; }
    int exitSignal() const { return m_exitSignal; }
    // The read end of the output pipe, handed over to the caller (who
    // closes it), or -1: something the child left running may still write.
    int takeOutputPipe();
    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    // The program's full path on PATH, or empty when it is not there.
    static QString findProgram(const QString& program);

private:
    Q_DISABLE_COPY(ChildProcess)

    bool spawn(const QByteArray& path, const QStringList& arguments);
    bool tryReap();
    void noteEnding(int status, bool reaped);
    // Reads what the pipe has within waitMs; false when nothing came, with
    // *interrupted telling a wait cut short by a signal from one that ran out.
    bool readOutput(int waitMs, bool* interrupted = nullptr);
    void closePipe();
    void closePidFd();
    // Sleeps until the child ends or waitMs is up; false when it still runs.
    bool waitForEnd(int waitMs);
    // false only when the pidfd has not yet said that the child ended.
    bool mayHaveEnded() const;

    Output m_outputMode;
    pid_t m_pid = -1;
    int m_pipe = -1;
    // Readable once the child has ended; -1 where the kernel has none.
    int m_pidFd = -1;
    // A poll saw m_pidFd readable: the child has ended.
    bool m_endSeen = false;
    QByteArray m_output;
    Ending m_ending = NotEnded;
    int m_exitStatus = 0;
    int m_exitSignal = 0;
    Error m_error = NoError;
    QString m_errorString;
};

#endif
