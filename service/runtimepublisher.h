#ifndef RUNTIMEPUBLISHER_H
#define RUNTIMEPUBLISHER_H

#include "processprobe.h"
#include "runtimestate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QVector>

// Keeps what the checks found and publishes it as the service's runtime
// state. A row is a PID file; restart counts and the run of restarts are
// an application name's, as the restart is its service's. The hour window
// runs on the monotonic clock, so no clock step moves a restart in or out.
class RuntimePublisher
{
public:
    using Program = RuntimeState::Program;

    // How many consecutive restarts make a crash loop for a reader.
    static constexpr int CRASH_LOOP_RESTARTS = 3;

    // What a look at a PID file found, as published.
    struct PidLook
    {
        Program::PidProblem problem = Program::NoPidProblem;
        QString detail;
        QString pidText;
        bool hidden = false;
    };
    static PidLook lookAt(const QString& pidPath);

    RuntimePublisher();

    // The service's identity; call once, as the one instance.
    void begin(const QString& runPath, const QString& logFile);

    // A daemon PID file known before its first check: a row from the start,
    // unchecked, or invalid when its file gives no PID.
    void recordListed(const QString& pidFile, const QString& name, const QString& pidPath, int intervalMs);
    // A PID file whose name does not decode; shown as escaped text.
    void recordNameNotText(const QString& shownPidFile, const QString& shownName, const QDateTime& when,
                           int intervalMs);

    // Also reads the boot time once for the pass's start times: it moves
    // only when the wall clock is stepped.
    void beginPass(Program::Kind kind);
    // A PID file that could not be read or holds no valid PID.
    void recordInvalid(Program::Kind kind, const QString& pidFile, const QString& name, const QString& pidPath,
                       const QDateTime& when, int intervalMs);
    // A program checked; to be restarted when it was not found running.
    // pidText is what the row shows (the plain number for a hidden file).
    void recordCheck(Program::Kind kind, const QString& pidFile, const QString& name, const QString& pidText,
                     bool pidTextHidden, Program::State state, Program::ProbeProblem probeProblem,
                     const QDateTime& checked, const QDateTime& failed, int intervalMs);
    // How the restart after a failed check of that PID file ended.
    void recordRestart(Program::Kind kind, const QString& pidFile, const ProcessProbe::CommandResult& result,
                       const QDateTime& ended);
    // The GUI check found no PID file to check.
    void recordNoPidFile(const QDateTime& when, int intervalMs);
    // Rows of kind not recorded since beginPass() are gone; a name failed
    // anywhere in the pass has one more pass in its run of restarts.
    void endPass(Program::Kind kind);

    // Brings the rows up to date in state(), and writes the file once
    // begin() has run; logs (once per distinct error) when it cannot.
    void publish();
    // Removes the file at the end of the run.
    void end();

    const RuntimeState& state() const { return m_state; }

private:
    struct NameCounts
    {
        qint64 restarts = 0;
        int consecutive = 0;
        QVector<qint64> times;   // of restarts within the last hour, m_clock
        bool failedInPass = false;
        bool passedInPass = false;
    };

    Program& row(Program::Kind kind, const QString& pidFile, const QString& name);
    NameCounts& counts(Program::Kind kind, const QString& name);
    void refresh(Program& program, qint64 now) const;

    RuntimeState m_state;
    QString m_directory;
    bool m_begun = false;
    QString m_lastError;
    // By PID file, in the pass's order (case folded first).
    QMap<QString, Program> m_daemons;
    Program m_gui;
    QSet<QString> m_seen;
    QHash<QString, NameCounts> m_names;
    qint64 m_bootTime = 0;
    bool m_bootTimeKnown = false;
    QElapsedTimer m_clock;
};

#endif
