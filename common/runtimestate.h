#ifndef RUNTIMESTATE_H
#define RUNTIMESTATE_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What the running service says about itself: written by the service after
// its start and after each check, read by tendwellctl. One small JSON file
// on tmpfs, replaced whole (no sync: it is the state of one run, not
// history). This class owns its name, place, format and size bound.
class RuntimeState
{
public:
    // FROZEN: tendwellctl and the service unit agree on these names.
    static constexpr char FILE_NAME[] = "state.json";
    // systemd's RuntimeDirectory=tendwell.
    static constexpr char SYSTEMD_DIRECTORY[] = "/run/tendwell";
    // Outside systemd: this directory of the service's own in the run
    // directory.
    static constexpr char FALLBACK_DIRECTORY[] = "tendwell";
    // 2: rows keyed by PID file, PID file problems and probe problems as
    // codes, the outcome of the latest restart.
    static constexpr int FORMAT = 2;
    static constexpr int MAX_BYTES = 2 * 1024 * 1024;

    struct Program {
        enum Kind { Daemon, Gui };
        enum State { NeverChecked, Passed, Failed, ProbeError, InvalidPidFile };
        // Why a PID file gave no PID to check; the detail is data, never
        // prose, so that a reader words it in its own language.
        enum PidProblem {
            NoPidProblem,
            NoPidFile,          // the GUI's PID file is not there
            Unreadable,         // detail: the errno name ("EACCES")
            NotRegularFile,     // detail: "directory", "fifo", "character-device", ...
            LinkOfOtherUser,    // reached through a link of someone else's
            InvalidPidText,     // detail: the PID text, unless hidden
            NameNotText,        // the file name does not decode
        };
        // Why ps gave no answer; the daemon is restarted all the same.
        enum ProbeProblem {
            NoProbeProblem,
            ProbeNotStarted,    // ps not found or could not be started
            ProbeTimedOut,      // ps did not finish within its waits and was stopped
            ProbeNoOutput,      // ps ended and printed nothing
        };
        enum RestartResult {
            NoRestart,          // none since the service started
            RestartSucceeded,   // exit status 0
            RestartExited,      // restartStatus: its non-zero exit status
            RestartSignalled,   // restartStatus: the signal that ended it
            RestartNotStarted,  // the command could not be run at all
        };

        Kind kind = Daemon;
        QString name;           // application name: check-state section, service stem
        QString pidFile;        // the PID file's name in its directory; the row's key
        QString pidText;        // as read; the plain number when the file is hidden
        bool pidTextHidden = false;   // the file's own text is kept from view
        PidProblem pidProblem = NoPidProblem;
        QString pidProblemDetail;
        State state = NeverChecked;
        ProbeProblem probeProblem = NoProbeProblem;
        QDateTime lastCheck;
        QDateTime lastError;
        QDateTime lastRestart;
        // Counted per application name (the restart is per service): every
        // row of one name carries the same counts.
        qint64 restarts = 0;            // since the service started
        int restartsLastHour = 0;
        int consecutiveRestarts = 0;    // passes in a row in which the name was restarted
        // The latest restart of this row's PID file.
        RestartResult restartResult = NoRestart;
        int restartStatus = 0;
        QString restartMessage;         // first line of its error output, bounded, escaped
        QDateTime restartEnded;
        QDateTime processStart;         // of the process the PID names, when it runs
        int intervalMs = 0;             // the period of its checks
    };

    // At most this many characters of a restart's first error line.
    static constexpr int MAX_RESTART_MESSAGE_CHARS = 200;

    qint64 pid = 0;
    quint64 startTicks = 0;
    QDateTime started;
    QString bootId;
    QString executable;     // as /proc/<pid>/exe shows it to any process
    QString runDirectory;   // canonical run directory of the configuration
    QString logFile;
    QDateTime published;
    int omittedPrograms = 0;   // rows left out to keep within MAX_BYTES
    QList<Program> programs;

    // Owner of the file read, filled by load().
    uid_t fileOwner = uid_t(-1);

    // The file's text; empty only where Qt's writer left out the rows' key.
    QByteArray serialize() const;
    static bool parse(const QByteArray& text, RuntimeState& state, QString* errorString);

    static QString stateKey(Program::State state);
    static QString pidProblemKey(Program::PidProblem problem);
    static QString probeProblemKey(Program::ProbeProblem problem);
    static QString restartResultKey(Program::RestartResult result);
    // A restart's error line as published: its first line, control and
    // direction characters escaped, at most MAX_RESTART_MESSAGE_CHARS.
    static QString restartMessageFrom(const QByteArray& errorOutput);

    // The run directory as both sides name it: canonical when it exists.
    static QString runDirectoryKey(const QString& runPath);
    // Where the service writes: $RUNTIME_DIRECTORY when the service manager
    // gives one, else the fallback under the run directory.
    static QString directoryFor(const QByteArray& runtimeDirectoryEnv, const QString& runPath);
    // Where a reader looks, in order.
    static QStringList candidateDirectories(const QString& runPath);

    // Creates the fallback directory (0755) when missing and refuses a
    // directory that is not the caller's own or that others can write.
    static bool prepareDirectory(const QString& directory, QString* errorString);
    // Replaces the file in directory (mode 0644, not synced).
    bool save(const QString& directory, QString* errorString) const;
    // Reads the file only when it is a regular file of the directory's
    // owner or root, in a directory of that owner or root that neither
    // group nor others can write.
    static bool load(const QString& directory, RuntimeState& state, QString* errorString);
};

#endif
