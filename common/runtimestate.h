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
    static constexpr int FORMAT = 1;
    static constexpr int MAX_BYTES = 2 * 1024 * 1024;

    struct Program {
        enum Kind { Daemon, Gui };
        enum State { NeverChecked, Passed, Failed, ProbeError, InvalidPidFile };

        Kind kind = Daemon;
        QString name;
        QString pidText;        // as read; empty when not shown
        QString pidError;       // why the PID file is invalid or unreadable
        State state = NeverChecked;
        QDateTime lastCheck;
        QDateTime lastError;
        QDateTime lastRestart;
        qint64 restarts = 0;            // since the service started
        int restartsLastHour = 0;
        int consecutiveRestarts = 0;    // restarted at each of this many latest checks
        QDateTime processStart;         // of the process the PID names, when it runs
        int intervalMs = 0;             // the period of its checks
    };

    qint64 pid = 0;
    quint64 startTicks = 0;
    QDateTime started;
    QString bootId;
    QString executable;     // canonical, from /proc/self/exe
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
    static Program::State stateFromKey(const QString& key, bool* ok);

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
