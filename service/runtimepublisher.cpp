/*
 * Turns the results of single checks into rows, one per daemon and one for the GUI, and saves them
 * as a snapshot. begin() must come first, as it fixes the directory and starts the clock that
 * restart times are measured on. A daemon pass runs between beginPass() and endPass(), which drops
 * the daemons not recorded in between. publish() then copies the rows into m_state, which the
 * status line reads as well.
 */
#include "runtimepublisher.h"

#include "pidfile.h"
#include "procstat.h"
#include "tendwellnames.h"

#include <QDebug>
#include <QFile>

#include <unistd.h>

namespace {

constexpr qint64 HOUR_MS = 3600 * 1000;

// The prefix keeps a daemon that bears the GUI section's name from sharing its restart times.
QString key(RuntimeState::Program::Kind kind, const QString& name)
{
    return (kind == RuntimeState::Program::Gui ? QLatin1String("g:") : QLatin1String("d:")) + name;
}

} // namespace

void RuntimePublisher::begin(const QString& runPath, const QString& logFile)
{
    const procstat::Live proc;
    m_state.pid = ::getpid();
    procstat::Stat self;
    if (proc.stat(m_state.pid, self))
        m_state.startTicks = self.startTicks;
    m_state.started = proc.startTime(m_state.pid);
    m_state.bootId = proc.bootId();
    m_state.executable = proc.executable(m_state.pid);
    m_state.runDirectory = RuntimeState::runDirectoryKey(runPath);
    m_state.logFile = logFile;
    m_gui.kind = Program::Gui;
    m_gui.name = QString::fromLatin1(TendwellNames::GUI_SECTION);
    m_directory = RuntimeState::directoryFor(qgetenv("RUNTIME_DIRECTORY"), runPath);
    // Restart times are offsets from this moment, so restarting the clock later would falsify
    // those already stored.
    m_clock.start();
    m_begun = true;
}

void RuntimePublisher::beginPass(Program::Kind kind)
{
    if (kind == Program::Daemon)
        m_seen.clear();
    m_bootTimeKnown = procstat::Live().bootTime(m_bootTime);
}

// A daemon's row is reused from pass to pass, which is how its restart counts survive; a new name
// starts with a fresh row. Marking the name as seen here is what keeps the row through endPass().
RuntimeState::Program& RuntimePublisher::row(Program::Kind kind, const QString& name)
{
    if (kind == Program::Gui)
        return m_gui;
    m_seen.insert(name);
    Program& program = m_daemons[name];
    program.kind = kind;
    program.name = name;
    return program;
}

void RuntimePublisher::recordInvalid(Program::Kind kind, const QString& name, const QString& pidPath,
                                     const QDateTime& when, int intervalMs)
{
    // Only the fields of this check are replaced. The restart counts and last error stay, so an
    // unreadable file between two failures does not end a series of restarts.
    Program& program = row(kind, name);
    program.state = Program::InvalidPidFile;
    program.intervalMs = intervalMs;
    program.lastCheck = when.toUTC();
    program.processStart = QDateTime();
    program.pidText.clear();
    PidFile::Content content;
    QString error;
    if (!PidFile::read(pidPath, content, &error)) {
        program.pidError = error;
        return;
    }
    // The file could be read, so it was its text that the caller found invalid.
    program.pidError = QStringLiteral("invalid PID text");
    // Published for every user to read: the same discretion as the log.
    if (PidFile::disclosure(content) == PidFile::Shown)
        program.pidText = PidFile::shownPidText(content.pidText);
}

void RuntimePublisher::recordCheck(Program::Kind kind, const QString& name, const QString& pidText,
                                   Program::State state, const QDateTime& checked, const QDateTime& failed,
                                   int intervalMs)
{
    Program& program = row(kind, name);
    program.pidText = pidText;
    program.pidError.clear();
    program.state = state;
    program.intervalMs = intervalMs;
    program.lastCheck = checked.toUTC();
    program.processStart = QDateTime();
    // Only a passed check ends a series: fail, fail, pass, fail gives consecutive counts of 1, 2,
    // 0, 1 while the total goes 1, 2, 2, 3.
    if (state == Program::Passed) {
        program.consecutiveRestarts = 0;
        const procstat::Live proc;
        const qint64 pid = PidFile::pidNumber(pidText);
        // Outside a pass (the GUI check) the boot time is read with the start.
        program.processStart = kind == Program::Daemon && m_bootTimeKnown ? proc.startTime(pid, m_bootTime)
                                                                          : proc.startTime(pid);
        return;
    }
    // A failed probe counts as a restart just like a dead program, because the caller restarts in
    // both cases.
    program.lastError = failed.toUTC();
    countRestart(program, failed);
}

void RuntimePublisher::recordNoPidFile(const QDateTime& when, int intervalMs)
{
    // NeverChecked together with a valid lastCheck means that a check ran but found no file;
    // StatusLine tells the two cases apart by that time.
    m_gui.state = Program::NeverChecked;
    m_gui.pidText.clear();
    m_gui.pidError = QStringLiteral("no PID file");
    m_gui.lastCheck = when.toUTC();
    m_gui.intervalMs = intervalMs;
    m_gui.processStart = QDateTime();
}

void RuntimePublisher::countRestart(Program& program, const QDateTime& when)
{
    program.lastRestart = when.toUTC();
    ++program.restarts;
    ++program.consecutiveRestarts;
    QVector<qint64>& times = m_restartTimes[key(program.kind, program.name)];
    const qint64 now = m_clock.elapsed();
    times.append(now);
    // Times are appended in order, so the oldest is first and the loop can stop at the first one
    // still inside the window. A restart at 0 ms drops out at exactly 3600000 ms.
    while (!times.isEmpty() && now - times.first() >= HOUR_MS)
        times.removeFirst();
    program.restartsLastHour = times.size();
}

void RuntimePublisher::endPass(Program::Kind kind)
{
    // The GUI has a single fixed row, so there is nothing to drop. For daemons, call this only
    // after a complete pass: after one cut short, the daemons not reached would lose their rows
    // and counts.
    if (kind != Program::Daemon)
        return;
    for (auto it = m_daemons.begin(); it != m_daemons.end();) {
        if (m_seen.contains(it.key())) {
            ++it;
            continue;
        }
        // The times go with the row, so a daemon whose PID file comes back later counts from zero.
        m_restartTimes.remove(key(Program::Daemon, it.key()));
        it = m_daemons.erase(it);
    }
}

void RuntimePublisher::publish()
{
    if (!m_begun)
        return;
    // The hour window moves on without restarts too.
    const qint64 now = m_clock.elapsed();
    m_state.programs.clear();
    // Takes a copy, so the recount changes only the published row.
    auto refresh = [&](Program program) {
        // value() adds no entry for a program that was never restarted.
        const QVector<qint64> times = m_restartTimes.value(key(program.kind, program.name));
        program.restartsLastHour = 0;
        for (const qint64 at : times)
            program.restartsLastHour += now - at < HOUR_MS ? 1 : 0;
        m_state.programs << program;
    };
    for (const Program& program : qAsConst(m_daemons))
        refresh(program);
    refresh(m_gui);
    m_state.published = QDateTime::currentDateTimeUtc();
    QString error;
    if (RuntimeState::prepareDirectory(m_directory, &error) && m_state.save(m_directory, &error)) {
        // Forgetting the error after a success lets the same failure be logged again if it
        // returns.
        m_lastError.clear();
        return;
    }
    if (error != m_lastError)
        qWarning() << QStringLiteral("Runtime state not published in %1: %2").arg(m_directory, error);
    m_lastError = error;
}

void RuntimePublisher::end()
{
    // The service calls its stop path even when its start failed; without begin() the directory is
    // empty and the path below would lead to the file system's root.
    if (!m_begun)
        return;
    QFile::remove(m_directory + QLatin1Char('/') + QLatin1String(RuntimeState::FILE_NAME));
}
