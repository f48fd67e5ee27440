#ifndef RUNTIMEPUBLISHER_H
#define RUNTIMEPUBLISHER_H

#include "runtimestate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QVector>

// Keeps what the checks found and publishes it as the service's runtime
// state. Restart counts live here, counted as they happen; the hour window
// runs on the monotonic clock, so no clock step moves a restart in or out.
class RuntimePublisher
{
public:
    using Program = RuntimeState::Program;

    // How many consecutive restarts make a crash loop for a reader.
    static constexpr int CRASH_LOOP_RESTARTS = 3;

    // The service's identity; call once, as the one instance.
    void begin(const QString& runPath, const QString& logFile);

    // Also reads the boot time once for the pass's start times: it moves
    // only when the wall clock is stepped.
    void beginPass(Program::Kind kind);
    // A PID file that could not be read or holds no valid PID.
    void recordInvalid(Program::Kind kind, const QString& name, const QString& pidPath, const QDateTime& when,
                       int intervalMs);
    // A program checked; restarted when it was not found running.
    void recordCheck(Program::Kind kind, const QString& name, const QString& pidText, Program::State state,
                     const QDateTime& checked, const QDateTime& failed, int intervalMs);
    // The GUI check found no PID file to check.
    void recordNoPidFile(const QDateTime& when, int intervalMs);
    // Rows of kind not recorded since beginPass() are gone.
    void endPass(Program::Kind kind);

    // Writes the file; logs (once per distinct error) when it cannot.
    void publish();
    // Removes the file at the end of the run.
    void end();

    const RuntimeState& state() const { return m_state; }

private:
    Program& row(Program::Kind kind, const QString& name);
    void countRestart(Program& program, const QDateTime& when);

    RuntimeState m_state;
    QString m_directory;
    bool m_begun = false;
    QString m_lastError;
    QMap<QString, Program> m_daemons;
    Program m_gui;
    QSet<QString> m_seen;
    qint64 m_bootTime = 0;
    bool m_bootTimeKnown = false;
    QElapsedTimer m_clock;
    QHash<QString, QVector<qint64>> m_restartTimes;
};

#endif
