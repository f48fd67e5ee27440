/*
 * Collects what the daemon and GUI checks found and writes it out as one runtime state file. A
 * daemon pass runs as beginPass(), a record call per PID file, endPass() and publish(); the GUI
 * has one fixed row that endPass() leaves alone. Rows are kept by PID file and restart counts by
 * application name, and the two meet only in refresh(), when publish() builds the program list.
 * begin() supplies the identity and the directory; until it has run, nothing on disk is written or
 * removed.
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

// The prefix keeps a daemon that bears the GUI section's name out of the GUI's counts. endPass()
// also goes by "d:" to tell which counts it may drop.
QString nameKey(RuntimeState::Program::Kind kind, const QString& name)
{
    return (kind == RuntimeState::Program::Gui ? QLatin1String("g:") : QLatin1String("d:")) + name;
}

// Rows in the order the pass handles the files: without regard to case.
QString rowKey(const QString& pidFile)
{
    // The folded name sorts first, so "Beta.pid" comes after "alpha.pid"; the exact name behind it
    // keeps "Beta.pid" and "beta.pid" two rows. A file name cannot contain the zero character, so
    // the halves stay distinct.
    return pidFile.toCaseFolded() + QChar(0) + pidFile;
}

} // namespace

RuntimePublisher::RuntimePublisher()
{
    // The GUI row exists from construction, so publish() can add it before the first GUI check.
    // Its kind and name must match those given to recordCheck(), as refresh() finds the counts by
    // them.
    m_gui.kind = Program::Gui;
    m_gui.name = QString::fromLatin1(TendwellNames::GUI_SECTION);
    m_gui.pidFile = QString::fromLatin1(TendwellNames::GUI_PID_FILE);
}

// Tests readability first, then disclosure, then validity. Another user's link returns before the
// validity test, so the row does not even tell whether its target holds a PID.
RuntimePublisher::PidLook RuntimePublisher::lookAt(const QString& pidPath)
{
    PidLook look;
    PidFile::Content content;
    if (!PidFile::read(pidPath, content, nullptr)) {
        look.problem = content.fileType != 0 ? Program::NotRegularFile : Program::Unreadable;
        look.detail = content.fileType != 0 ? PidFile::fileTypeName(content.fileType)
                                            : PidFile::errorName(content.error);
        return look;
    }
    // Published for every user to read: the same discretion as the log.
    const PidFile::Disclosure disclosure = PidFile::disclosure(content);
    look.hidden = disclosure != PidFile::Shown;
    if (disclosure == PidFile::HiddenLink) {
        look.problem = Program::LinkOfOtherUser;
        return look;
    }
    if (!PidFile::isValid(content)) {
        look.problem = Program::InvalidPidText;
        // For a hidden file only the problem is published; detail and pidText stay empty.
        if (!look.hidden)
            look.detail = look.pidText = PidFile::shownPidText(content.pidText);
        return look;
    }
    // ps is asked about the number in plain decimal, in view of everyone:
    // that much of a hidden file is no secret.
    look.pidText = look.hidden ? QString::number(PidFile::pidNumber(content.pidText)) : content.pidText;
    return look;
}

void RuntimePublisher::begin(const QString& runPath, const QString& logFile)
{
    const procstat::Live proc;
    m_state.pid = ::getpid();
    procstat::Stat self;
    // If the process's own stat cannot be read, startTicks keeps the value it had and the other
    // fields are still filled in.
    if (proc.stat(m_state.pid, self))
        m_state.startTicks = self.startTicks;
    m_state.started = proc.startTime(m_state.pid);
    m_state.bootId = proc.bootId();
    m_state.executable = proc.executable(m_state.pid);
    m_state.runDirectory = RuntimeState::runDirectoryKey(runPath);
    m_state.logFile = logFile;
    m_directory = RuntimeState::directoryFor(qgetenv("RUNTIME_DIRECTORY"), runPath);
    // Restart times are milliseconds since this start; while the clock is not running,
    // recordCheck() and publish() use 0.
    m_clock.start();
    m_begun = true;
}

void RuntimePublisher::beginPass(Program::Kind kind)
{
    // Must come before the first record call of a pass: cleared later, rows just recorded would be
    // dropped by endPass(); not cleared, rows of deleted files would stay.
    if (kind == Program::Daemon)
        m_seen.clear();
    m_bootTimeKnown = procstat::Live().bootTime(m_bootTime);
}

RuntimeState::Program& RuntimePublisher::row(Program::Kind kind, const QString& pidFile, const QString& name)
{
    if (kind == Program::Gui)
        return m_gui;
    const QString key = rowKey(pidFile);
    m_seen.insert(key);
    // An existing row is reused, so what a record call does not set, such as lastRestart in
    // recordInvalid(), carries over from earlier passes.
    Program& program = m_daemons[key];
    program.kind = kind;
    program.pidFile = pidFile;
    program.name = name;
    return program;
}

RuntimePublisher::NameCounts& RuntimePublisher::counts(Program::Kind kind, const QString& name)
{
    return m_names[nameKey(kind, name)];
}

void RuntimePublisher::recordListed(const QString& pidFile, const QString& name, const QString& pidPath,
                                    int intervalMs)
{
    Program& program = row(Program::Daemon, pidFile, name);
    const PidLook look = lookAt(pidPath);
    // A readable PID says nothing yet about the process, so the row stays NeverChecked until
    // recordCheck(). lastCheck is not set here.
    program.state = look.problem == Program::NoPidProblem ? Program::NeverChecked : Program::InvalidPidFile;
    program.pidProblem = look.problem;
    program.pidProblemDetail = look.detail;
    program.pidText = look.pidText;
    program.pidTextHidden = look.hidden;
    program.intervalMs = intervalMs;
}

void RuntimePublisher::recordNameNotText(const QString& shownPidFile, const QString& shownName,
                                         const QDateTime& when, int intervalMs)
{
    Program& program = row(Program::Daemon, shownPidFile, shownName);
    program.state = Program::InvalidPidFile;
    program.pidProblem = Program::NameNotText;
    program.pidProblemDetail.clear();
    program.pidText.clear();
    program.pidTextHidden = false;
    program.probeProblem = Program::NoProbeProblem;
    // An invalid time, as passed when the files are listed at start, stays invalid and so shows
    // that no check has run.
    program.lastCheck = when.toUTC();
    program.processStart = QDateTime();
    program.intervalMs = intervalMs;
}

void RuntimePublisher::recordInvalid(Program::Kind kind, const QString& pidFile, const QString& name,
                                     const QString& pidPath, const QDateTime& when, int intervalMs)
{
    Program& program = row(kind, pidFile, name);
    const PidLook look = lookAt(pidPath);
    // No restart follows an invalid file, so the name's counts are left alone: its run of restarts
    // neither grows nor ends here.
    program.state = Program::InvalidPidFile;
    // Read again after loadPidFile() refused it: a file that turned valid
    // in between is still this check's invalid one.
    program.pidProblem = look.problem == Program::NoPidProblem ? Program::InvalidPidText : look.problem;
    program.pidProblemDetail = look.detail;
    program.pidText = look.pidText;
    program.pidTextHidden = look.hidden;
    program.probeProblem = Program::NoProbeProblem;
    program.intervalMs = intervalMs;
    program.lastCheck = when.toUTC();
    program.processStart = QDateTime();
}

// States other than Passed count as a restart, ProbeError included, since the caller restarts the
// program in both cases. It must be called before recordRestart() for the same file.
void RuntimePublisher::recordCheck(Program::Kind kind, const QString& pidFile, const QString& name,
                                   const QString& pidText, bool pidTextHidden, Program::State state,
                                   Program::ProbeProblem probeProblem, const QDateTime& checked,
                                   const QDateTime& failed, int intervalMs)
{
    Program& program = row(kind, pidFile, name);
    program.pidText = pidText;
    program.pidTextHidden = pidTextHidden;
    program.pidProblem = Program::NoPidProblem;
    program.pidProblemDetail.clear();
    program.state = state;
    program.probeProblem = state == Program::Passed ? Program::NoProbeProblem : probeProblem;
    program.intervalMs = intervalMs;
    program.lastCheck = checked.toUTC();
    program.processStart = QDateTime();
    NameCounts& named = counts(kind, name);
    if (state == Program::Passed) {
        named.passedInPass = true;
        // endPass() does nothing for the GUI, so its run of restarts has to end here.
        if (kind == Program::Gui)
            named.consecutive = 0;
        const procstat::Live proc;
        const qint64 pid = PidFile::pidNumber(pidText);
        // Outside a pass (the GUI check) the boot time is read with the start.
        program.processStart = kind == Program::Daemon && m_bootTimeKnown ? proc.startTime(pid, m_bootTime)
                                                                          : proc.startTime(pid);
        return;
    }
    program.lastError = failed.toUTC();
    // The restart is dated by the failure that led to it; when the command ended is added by
    // recordRestart().
    program.lastRestart = failed.toUTC();
    ++named.restarts;
    // Appended in clock order, which lets publish() trim old entries from the front.
    named.times.append(m_clock.isValid() ? m_clock.elapsed() : 0);
    // The GUI check is a pass of its own; a daemon name's run grows once a
    // pass, however many of its files failed.
    if (kind == Program::Gui)
        ++named.consecutive;
    else
        named.failedInPass = true;
}

void RuntimePublisher::recordRestart(Program::Kind kind, const QString& pidFile,
                                     const ProcessProbe::CommandResult& result, const QDateTime& ended)
{
    // Looks the row up without marking it as seen; recordCheck() has already done both. For an
    // unknown daemon file this would create a row with only the restart fields filled.
    Program& program = kind == Program::Gui ? m_gui : m_daemons[rowKey(pidFile)];
    program.restartEnded = ended.toUTC();
    // Cleared first, so that a command that did not start does not show the status of an earlier
    // restart.
    program.restartStatus = 0;
    program.restartMessage = RuntimeState::restartMessageFrom(result.errorHead);
    if (!result.started) {
        program.restartResult = Program::RestartNotStarted;
        return;
    }
    switch (result.ending) {
    case ChildProcess::Exited:
        program.restartResult = result.exitStatus == 0 ? Program::RestartSucceeded : Program::RestartExited;
        program.restartStatus = result.exitStatus;
        break;
    case ChildProcess::Signalled:
        program.restartResult = Program::RestartSignalled;
        program.restartStatus = result.exitSignal;
        break;
    default:
        // Reaped by someone else: it ran, how it ended is not known.
        program.restartResult = Program::RestartSucceeded;
        break;
    }
}

void RuntimePublisher::recordNoPidFile(const QDateTime& when, int intervalMs)
{
    // NeverChecked together with a valid lastCheck means the check ran but found no file;
    // StatusLine::guiPart() tells the two cases apart by that time.
    m_gui.state = Program::NeverChecked;
    m_gui.pidText.clear();
    m_gui.pidTextHidden = false;
    m_gui.pidProblem = Program::NoPidFile;
    m_gui.pidProblemDetail.clear();
    m_gui.probeProblem = Program::NoProbeProblem;
    m_gui.lastCheck = when.toUTC();
    m_gui.intervalMs = intervalMs;
    m_gui.processStart = QDateTime();
}

// Call only after a complete pass: files not reached would count as gone and lose their rows.
// checkDaemons() therefore returns before this call when termination cuts the pass short.
void RuntimePublisher::endPass(Program::Kind kind)
{
    if (kind != Program::Daemon)
        return;
    QSet<QString> names;
    for (auto it = m_daemons.begin(); it != m_daemons.end();) {
        if (m_seen.contains(it.key())) {
            names.insert(nameKey(Program::Daemon, it.value().name));
            ++it;
            continue;
        }
        it = m_daemons.erase(it);
    }
    for (auto it = m_names.begin(); it != m_names.end();) {
        if (!it.key().startsWith(QLatin1String("d:"))) {
            ++it;
            continue;
        }
        // A name whose files are all gone starts afresh when one is back.
        if (!names.contains(it.key())) {
            it = m_names.erase(it);
            continue;
        }
        NameCounts& named = it.value();
        // One failure outweighs passes of the same name: with two files, one failed and one
        // passed, a run of 2 becomes 3. If neither flag is set, as when the files were all
        // invalid, the run stays as it is.
        if (named.failedInPass)
            ++named.consecutive;
        else if (named.passedInPass)
            named.consecutive = 0;
        named.failedInPass = false;
        named.passedInPass = false;
        ++it;
    }
}

void RuntimePublisher::refresh(Program& program, qint64 now) const
{
    // value() adds no entry, so a name without counts simply gives zeros.
    const NameCounts named = m_names.value(nameKey(program.kind, program.name));
    program.restarts = named.restarts;
    program.consecutiveRestarts = named.consecutive;
    // The hour window moves on without restarts too.
    program.restartsLastHour = 0;
    for (const qint64 at : named.times)
        program.restartsLastHour += now - at < HOUR_MS ? 1 : 0;
}

void RuntimePublisher::publish()
{
    const qint64 now = m_clock.isValid() ? m_clock.elapsed() : 0;
    for (NameCounts& named : m_names) {
        while (!named.times.isEmpty() && now - named.times.first() >= HOUR_MS)
            named.times.removeFirst();
    }
    // Rebuilt from the rows at each call, daemons in key order and the GUI last, so dropped rows
    // vanish from the state too.
    m_state.programs.clear();
    for (Program& program : m_daemons) {
        refresh(program, now);
        m_state.programs << program;
    }
    refresh(m_gui, now);
    m_state.programs << m_gui;
    if (!m_begun)
        return;
    m_state.published = QDateTime::currentDateTimeUtc();
    QString error;
    if (RuntimeState::prepareDirectory(m_directory, &error) && m_state.save(m_directory, &error)) {
        // Forgetting the error on success lets the same failure be logged again if it comes back.
        m_lastError.clear();
        return;
    }
    if (error != m_lastError)
        qWarning() << QStringLiteral("Runtime state not published in %1: %2").arg(m_directory, error);
    m_lastError = error;
}

void RuntimePublisher::end()
{
    // stop() also runs when init() failed, for example in a second copy; without this test that
    // copy would go on to the removal without a directory of its own.
    if (!m_begun)
        return;
    QFile::remove(m_directory + QLatin1Char('/') + QLatin1String(RuntimeState::FILE_NAME));
}
