/*
 * Builds the status report from whichever source can be believed. A runtime state file that passes
 * the ownership checks and whose process verify() finds running fills the rows through
 * fromRuntime(); otherwise fromRecord() rebuilds them from the saved check times and the PID files
 * on disk. readRuntime() comes first in either case, because it also settles the directories that
 * fromRecord() and probeNow() read. Filtering by name and the optional live probe then work on the
 * finished rows, whatever their source.
 */
#include "statuscollector.h"

#include "statetrust.h"

#include <checkstatefile.h>
#include <piddirectory.h>
#include <pidfile.h>
#include <processprobe.h>
#include <procstat.h>
#include <psverdict.h>
#include <tendwellconfig.h>
#include <tendwellnames.h>
#include <versionmanager.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QVariant>

#include <cerrno>
#include <csignal>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("StatusCollector", text);
}

// The service writes local times as ISO 8601 without offset; anything
// else reads as an invalid time.
QDateTime recordTime(const QString& text)
{
    // The form yyyy-MM-ddTHH:mm:ss has 19 characters with the T at index 10; a trailing Z makes it
    // 20 and is refused.
    if (text.size() != 19 || text.at(10) != QLatin1Char('T'))
        return QDateTime();
    const QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    return when.isValid() && when.timeSpec() == Qt::LocalTime ? when : QDateTime();
}

// A section named "general" in any case is written as "[%General]" and
// reads back as "General".
QString recordValue(const CheckStateSections& sections, const QString& name, const char* key)
{
    QVariant value = sections.value(name, QLatin1String(key));
    if (!value.isValid() && name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        value = sections.value(QStringLiteral("General"), QLatin1String(key));
    return value.toString();
}

ProgramStatus::State stateOf(RuntimeState::Program::State state)
{
    // There is no default label: NeverChecked and any value outside the enumeration leave the
    // switch and read as never checked.
    switch (state) {
    case RuntimeState::Program::Passed:
        return ProgramStatus::Passed;
    case RuntimeState::Program::Failed:
        return ProgramStatus::Failed;
    case RuntimeState::Program::ProbeError:
        return ProgramStatus::ProbeError;
    case RuntimeState::Program::InvalidPidFile:
        return ProgramStatus::Invalid;
    case RuntimeState::Program::NeverChecked:
        break;
    }
    return ProgramStatus::NeverChecked;
}

// A relative path the service resolved against base.
QString resolved(const QString& path, const QString& base)
{
    // With base /srv/dev, run/state becomes /srv/dev/run/state. An absolute path is returned as it
    // is.
    return QDir::isRelativePath(path) ? QDir::cleanPath(base + QLatin1Char('/') + path) : path;
}

StatusCollector::Paths pathsFor(const TendwellConfig& config, const QString& base)
{
    // The order has to match the members of Paths: run, daemons, gui.
    return {resolved(config.runPath(), base), resolved(config.daemonPidsPath(), base),
            resolved(config.guiPidsPath(), base)};
}

// What probing one PID file now found: the number read, and whether ps
// shows it running under searchText.
ProgramStatus::Probe probeFile(const QString& path, const QString& searchText, QString& pidText)
{
    PidFile::Content content;
    // An unreadable file or one without a valid number is skipped before ps is asked, and pidText
    // stays empty, so the caller can tell "not probed" from "not running".
    if (!PidFile::read(path, content, nullptr) || !PidFile::isValid(content))
        return ProgramStatus::ProbeSkipped;
    bool ok = false;
    const int pid = PidFile::pidNumber(content.pidText, &ok);
    if (!ok)
        return ProgramStatus::ProbeSkipped;
    pidText = content.pidText.trimmed();
    return PsVerdict::isRunning(ProcessProbe::psOutput(pid), searchText) ? ProgramStatus::ProbeRunning
                                                                          : ProgramStatus::ProbeNotRunning;
}

// Scripts read the code and its data as the service publishes them.
QString pidErrorOf(ProgramStatus::PidProblem problem, const QString& detail)
{
    if (problem == RuntimeState::Program::NoPidProblem)
        return QString();
    const QString key = RuntimeState::pidProblemKey(problem);
    // Gives the bare key, or the key and its detail as "key: detail".
    return detail.isEmpty() ? key : key + QStringLiteral(": ") + detail;
}

// What the service would publish about this PID file, worked out the
// same way from the file as it is now.
void lookAtPidFile(const QString& path, ProgramStatus& row)
{
    using Program = RuntimeState::Program;
    PidFile::Content content;
    // The checks go from the file to its text: can it be read, may its link be disclosed, is the
    // number valid. Each failure sets Invalid and returns; a valid file leaves the state that
    // fromRecord() took from the record.
    if (!PidFile::read(path, content, nullptr)) {
        row.state = ProgramStatus::Invalid;
        // A known file type means something other than a regular file was found, so the type is
        // named; without one the read error is.
        row.pidProblem = content.fileType != 0 ? Program::NotRegularFile : Program::Unreadable;
        row.pidProblemDetail = content.fileType != 0 ? PidFile::fileTypeName(content.fileType)
                                                     : PidFile::errorName(content.error);
        return;
    }
    const PidFile::Disclosure disclosure = PidFile::disclosure(content);
    if (disclosure == PidFile::HiddenLink) {
        row.state = ProgramStatus::Invalid;
        row.pidProblem = Program::LinkOfOtherUser;
        return;
    }
    if (!PidFile::isValid(content)) {
        row.state = ProgramStatus::Invalid;
        row.pidProblem = Program::InvalidPidText;
        if (disclosure == PidFile::Shown) {
            row.pidProblemDetail = PidFile::shownPidText(content.pidText);
            row.pidText = row.pidProblemDetail;
        }
        return;
    }
    // Content that may not be shown in full is reduced to its parsed number.
    row.pidText = disclosure == PidFile::Shown ? content.pidText : QString::number(PidFile::pidNumber(content.pidText));
}

// A name with several PID files: each row says which file it is.
void markSharedNames(QList<ProgramStatus>& rows)
{
    QHash<QString, int> rowsOfName;
    rowsOfName.reserve(rows.size());
    // Counts first and marks in a second pass, since the first row of a name cannot know whether
    // another follows.
    for (const ProgramStatus& row : qAsConst(rows))
        ++rowsOfName[row.name];
    for (ProgramStatus& row : rows)
        row.nameShared = rowsOfName.value(row.name) > 1;
}

} // namespace

StatusReport StatusCollector::collect(const QStringList& names, bool probe)
{
    StatusReport report;
    report.now = QDateTime::currentDateTimeUtc();
    report.configPath = InitConfig::effectivePath(QString::fromLatin1(InitConfig::DEVICE_CONFIG));
    // exists() follows links, so a dangling link reads as absent; the isSymLink() test keeps it
    // from being reported as a missing configuration.
    report.configMissing = !QFileInfo::exists(report.configPath) && !QFileInfo(report.configPath).isSymLink();
    readVersion(report);
    RuntimeState state;
    Paths paths;
    // readRuntime() fills paths even when it returns false, and the fallback depends on that. An
    // Unknown service takes the fallback too, not just one that is down.
    if (readRuntime(report, state, paths))
        fromRuntime(report, state);
    else
        fromRecord(report, paths);

    if (!names.isEmpty()) {
        QList<ProgramStatus> kept;
        // A name with several PID files keeps all its rows. Their nameShared marks were set over
        // the full list and stay right after filtering.
        for (const ProgramStatus& row : qAsConst(report.programs)) {
            if (names.contains(row.name))
                kept << row;
        }
        for (const QString& name : names) {
            bool found = false;
            for (const ProgramStatus& row : qAsConst(kept))
                found = found || row.name == name;
            // A name asked for twice is listed as unknown once.
            if (!found && !report.unknownNames.contains(name))
                report.unknownNames << name;
        }
        report.programs = kept;
    }
    // Probing comes after the filter, so ps runs just for the rows that will be reported.
    if (probe)
        probeNow(report.programs, paths);
    return report;
}

QString StatusCollector::serviceBase(const QString& relativeRunPath, const QString& runDirectory)
{
    // For run/state and /srv/dev/run/state the tail is /run/state and the base /srv/dev. For
    // /run/state nothing is left, which means "/". The leading slash in the tail keeps
    // /srv/myrun/state from matching. An empty result means that the two do not belong together.
    const QString tail = QLatin1Char('/') + QDir::cleanPath(relativeRunPath);
    if (QDir::isAbsolutePath(relativeRunPath) || !runDirectory.endsWith(tail))
        return QString();
    const QString base = runDirectory.left(runDirectory.size() - tail.size());
    return base.isEmpty() ? QStringLiteral("/") : base;
}

void StatusCollector::probeNow(QList<ProgramStatus>& rows, const Paths& paths)
{
    // The PID files as they are now, as the service's next pass reads
    // them: a daemon restarted since the last check runs under a new PID.
    QMultiMap<QString, QString> files;
    // Several files can map to one name, hence the multimap: a row without a file of its own is
    // probed through all of them.
    for (const QByteArray& name : PidDirectory::pidFileNames(paths.daemons)) {
        const QString fileName = QFile::decodeName(name);
        files.insert(PidDirectory::appName(fileName), paths.daemons + QLatin1Char('/') + fileName);
    }
    for (ProgramStatus& row : rows) {
        const bool gui = row.kind == ProgramStatus::Gui;
        QStringList pidPaths = gui ? QStringList{paths.gui + QLatin1Char('/') + QLatin1String(TendwellNames::GUI_PID_FILE)}
                                   : QStringList(files.values(row.name));
        // A row of one of the name's PID files probes that file alone.
        const QString ownPath = paths.daemons + QLatin1Char('/') + row.pidFile;
        // The row's own file is used only while it is still in the directory. If it has gone, the
        // row falls back to every file that now carries its name.
        if (!gui && !row.pidFile.isEmpty() && pidPaths.contains(ownPath))
            pidPaths = QStringList{ownPath};
        const QString searchText = gui ? QString::fromLatin1(TendwellNames::GUI_PROGRAM) : row.name;
        row.probe = ProgramStatus::ProbeSkipped;
        QStringList pids;
        for (const QString& path : pidPaths) {
            QString pidText;
            const ProgramStatus::Probe found = probeFile(path, searchText, pidText);
            if (found == ProgramStatus::ProbeSkipped)
                continue;
            // Only files that were really probed add a number. The verdict moves from skipped to
            // running or not running, and not running sticks: running, dead, running ends as not
            // running.
            pids << pidText;
            // One dead process among the name's files is a dead daemon.
            if (row.probe != ProgramStatus::ProbeNotRunning)
                row.probe = found;
        }
        row.probePidText = pids.join(QLatin1Char(' '));
    }
}

bool StatusCollector::readRuntime(StatusReport& report, RuntimeState& state, Paths& paths)
{
    const TendwellConfig config;
    const StateTrust::Writers writers = StateTrust::writers(config);
    const bool relative = QDir::isRelativePath(config.runPath());
    // Under systemd the service's working directory is "/".
    paths = pathsFor(config, QStringLiteral("/"));
    // Compared below with the directory the service published, which is how an absolute path tells
    // this configuration's service from another.
    const QString runDirectory = RuntimeState::runDirectoryKey(paths.run);
    QStringList refused;
    bool found = false;
    // The first candidate that passes every test wins. The ones refused on the way are collected
    // in refused, which matters only if none passes.
    for (const QString& directory : RuntimeState::candidateDirectories(paths.run)) {
        QString why;
        // A directory that someone else can change says nothing, not even
        // that the service is down: its state may have been moved aside.
        if (!StateTrust::chainTrusted(StateTrust::chain(directory), writers, why)) {
            refused << QStringLiteral("%1: %2").arg(directory, why);
            continue;
        }
        QString error;
        RuntimeState candidate;
        const QString path = directory + QLatin1Char('/') + QLatin1String(RuntimeState::FILE_NAME);
        if (!RuntimeState::load(directory, candidate, &error)) {
            // A file that is simply absent is passed over silently. One that exists but cannot be
            // loaded counts as refused, because it may belong to a running service.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                refused << QStringLiteral("%1: %2").arg(path, error);
            continue;
        }
        // The owner is known only once the file is loaded, so this check cannot come earlier.
        if (!StateTrust::fileTrusted(candidate.fileOwner, writers, why)) {
            refused << QStringLiteral("%1: %2").arg(path, why);
            continue;
        }
        // A service of another device tree publishes there too.
        QString base;
        // A relative run path says nothing about where the service resolved it, so the base is
        // derived from the directory it published.
        if (relative)
            base = serviceBase(config.runPath(), candidate.runDirectory);
        // No base, or another absolute directory, means a different service. That is no reason for
        // doubt, so it is not added to refused.
        if (relative ? base.isEmpty() : candidate.runDirectory != runDirectory)
            continue;
        // Moves the PID directories to the same base; otherwise a later probe would read the files
        // below "/".
        if (relative)
            paths = pathsFor(config, base);
        state = candidate;
        found = true;
        break;
    }
    if (!found) {
        // Not running is claimed only if nothing was refused. One refused candidate is enough for
        // Unknown, since it could have been the live state.
        report.service = refused.isEmpty() ? StatusReport::NotRunning : StatusReport::Unknown;
        report.reason = refused.isEmpty() ? tr("no runtime state of this configuration's service")
                                          : tr("runtime state not trusted: %1").arg(refused.join(QStringLiteral("; ")));
        return false;
    }
    const procstat::Live proc;
    Process process;
    procstat::Stat stat;
    process.exists = proc.stat(state.pid, stat);
    if (!process.exists)
        process.signalError = state.pid > 0 && ::kill(pid_t(state.pid), 0) != 0 ? errno : 0;
    // Stays 0 when the process was not found; verify() looks at exists before comparing it.
    process.startTicks = stat.startTicks;
    process.bootId = proc.bootId();
    uid_t owner = 0;
    process.ownerKnown = proc.owner(state.pid, owner);
    process.owner = owner;
    process.executable = proc.executable(state.pid, &process.executableError);
    report.service = verify(state, process, report.reason);
    // The publishing time is the last sign of life of a service not confirmed as running.
    // fromRecord() moves it forward if a recorded check is later.
    if (report.service != StatusReport::Running)
        report.lastSeen = state.published;
    return report.service == StatusReport::Running;
}

StatusReport::ServiceState StatusCollector::verify(const RuntimeState& state, const Process& process, QString& reason)
{
    // PIDs and start ticks mean something only within one boot, so this comes before any
    // comparison of them. If either boot id is empty, the test is skipped.
    if (!state.bootId.isEmpty() && !process.bootId.isEmpty() && state.bootId != process.bootId) {
        reason = tr("the runtime state is from an earlier boot");
        return StatusReport::NotRunning;
    }
    // A process we may signal we may also see in /proc: absent there it
    // has ended or is a zombie. Only one not ours to signal may be hidden.
    if (!process.exists && process.signalError == EPERM) {
        reason = tr("whether process %1 that published the runtime state runs cannot be told: "
                    "/proc does not show it to this user").arg(state.pid);
        return StatusReport::Unknown;
    }
    // A PID can be given to a new process after the old one ends. Differing start ticks expose
    // that, so a live process under the same number is not enough.
    if (!process.exists || process.startTicks != state.startTicks) {
        reason = tr("process %1 that published the runtime state has ended").arg(state.pid);
        return StatusReport::NotRunning;
    }
    // A state file owned by root is accepted for a process of any user; any other owner must be
    // the process's own user.
    if (state.fileOwner != 0 && (!process.ownerKnown || process.owner != state.fileOwner)) {
        reason = tr("process %1 does not belong to the runtime state's owner").arg(state.pid);
        return StatusReport::Unknown;
    }
    // Another user's executable link cannot be read; the file's owner and
    // the process's start time already tie the two together.
    if (process.executableError == EACCES || process.executableError == EPERM)
        return StatusReport::Running;
    if (process.executableError != 0) {
        reason = tr("the program of process %1 cannot be read").arg(state.pid);
        return StatusReport::Unknown;
    }
    // The published path may lead through links while /proc names the resolved program, so a match
    // with either form is enough.
    const QString recorded = QFileInfo(state.executable).canonicalFilePath();
    if (process.executable != state.executable && process.executable != recorded) {
        reason = tr("process %1 runs %2, not the service").arg(state.pid).arg(process.executable);
        return StatusReport::NotRunning;
    }
    return StatusReport::Running;
}

// Copies the published rows and works out what depends on the present moment, such as whether
// checks are late. It is called only after verify() returned Running, so the data is that of a
// live service.
void StatusCollector::fromRuntime(StatusReport& report, const RuntimeState& state)
{
    report.servicePid = state.pid;
    report.serviceStarted = state.started;
    report.logFile = state.logFile;
    report.omittedPrograms = state.omittedPrograms;
    report.programs.reserve(state.programs.size());
    for (const RuntimeState::Program& p : state.programs) {
        ProgramStatus row;
        row.kind = p.kind == RuntimeState::Program::Gui ? ProgramStatus::Gui : ProgramStatus::Daemon;
        row.name = p.name;
        row.pidFile = p.pidFile;
        row.pidText = p.pidText;
        // An invalid PID text is the problem's detail; shown as the down
        // view shows it, in the PID column.
        if (p.pidProblem == RuntimeState::Program::InvalidPidText && row.pidText.isEmpty())
            row.pidText = p.pidProblemDetail;
        row.pidProblem = p.pidProblem;
        row.pidProblemDetail = p.pidProblemDetail;
        row.pidError = pidErrorOf(p.pidProblem, p.pidProblemDetail);
        row.probeProblem = p.probeProblem;
        row.restartResult = p.restartResult;
        row.restartStatus = p.restartStatus;
        row.restartMessage = p.restartMessage;
        row.restartEnded = p.restartEnded;
        row.state = stateOf(p.state);
        row.lastCheck = p.lastCheck;
        row.lastRestart = p.lastRestart;
        // Set here because the service publishes its own counts; rows built by fromRecord() leave
        // it alone.
        row.restartsKnown = true;
        row.restarts = p.restarts;
        row.restartsLastHour = p.restartsLastHour;
        row.crashLoop = p.consecutiveRestarts >= ProgramStatus::CRASH_LOOP_RESTARTS;
        row.processStart = p.processStart;
        // Overdue by more than one period: the service is not getting to
        // its checks.
        row.stale = p.lastCheck.isValid() && p.intervalMs > 0
                && p.lastCheck.msecsTo(report.now) > 2 * qint64(p.intervalMs);
        // With an interval of 60000 ms a row turns stale once its last check is more than 120 s
        // old, but overdueSince is 60 s after that check, the moment the next one was due.
        if (row.stale) {
            row.overdueSince = p.lastCheck.addMSecs(p.intervalMs);
            // Keeps the earliest due time over all stale rows.
            if (!report.checksOverdueSince.isValid() || row.overdueSince < report.checksOverdueSince)
                report.checksOverdueSince = row.overdueSince;
        }
        report.programs << row;
    }
    markSharedNames(report.programs);
}

ProgramStatus::State StatusCollector::recordedVerdict(const QDateTime& lastCheck, const QDateTime& lastError)
{
    // Without a check time an error time alone proves nothing, so the row counts as never checked.
    // An error stamped one second before the check gives -1 and reads as Passed; one later than
    // the check by more than the window does as well.
    if (!lastCheck.isValid())
        return ProgramStatus::NeverChecked;
    // Only an error time of the same check makes it a failure: an older
    // one may lie ahead of the check time after the clock stepped back.
    if (lastError.isValid() && lastCheck.secsTo(lastError) >= 0 && lastCheck.secsTo(lastError) <= SAME_CHECK_WINDOW_S)
        return ProgramStatus::Failed;
    return ProgramStatus::Passed;
}

void StatusCollector::fromRecord(StatusReport& report, const Paths& paths)
{
    CheckStateSections sections;
    // A failed load may leave part of the sections filled, so they are cleared. The rows are still
    // built from the PID files, each as never checked unless its file is invalid, and stateError
    // carries the cause.
    if (!CheckStateFile::load(paths.run + QLatin1Char('/') + QLatin1String(CheckStateFile::FILE_NAME), sections,
                              report.stateError))
        sections = CheckStateSections();
    QList<QPair<ProgramStatus, QString>> rows;
    for (const QFileInfo& file : PidDirectory::pidFiles(paths.daemons)) {
        ProgramStatus row;
        row.name = PidDirectory::appName(file);
        row.pidFile = file.fileName();
        rows << qMakePair(row, file.absoluteFilePath());
    }
    ProgramStatus gui;
    gui.kind = ProgramStatus::Gui;
    gui.name = QString::fromLatin1(TendwellNames::GUI_SECTION);
    gui.pidFile = QString::fromLatin1(TendwellNames::GUI_PID_FILE);
    QString guiPidFile;
    for (const QFileInfo& file : PidDirectory::pidFiles(paths.gui)) {
        if (file.fileName() == QLatin1String(TendwellNames::GUI_PID_FILE))
            guiPidFile = file.absoluteFilePath();
    }
    // The GUI row is added even without a PID file. Its path is then empty, which becomes
    // NoPidFile below.
    rows << qMakePair(gui, guiPidFile);
    for (auto& pair : rows) {
        ProgramStatus& row = pair.first;
        // Both times stay local for the verdict and are converted to UTC for the report, in which
        // now is UTC too.
        const QDateTime lastCheck = recordTime(recordValue(sections, row.name, CheckStateFile::LAST_CHECK_KEY));
        const QDateTime lastError = recordTime(recordValue(sections, row.name, CheckStateFile::LAST_ERROR_KEY));
        row.lastCheck = lastCheck.toUTC();
        if (row.lastCheck.isValid() && (!report.lastSeen.isValid() || row.lastCheck > report.lastSeen))
            report.lastSeen = row.lastCheck;
        row.state = recordedVerdict(lastCheck, lastError);
        if (row.state == ProgramStatus::Failed)
            row.lastRestart = lastError.toUTC();
        // With no confirmed service, every recorded verdict is out of date. This must precede
        // lookAtPidFile(), which can turn the state into Invalid: a program never checked would
        // then be marked stale.
        row.stale = row.state != ProgramStatus::NeverChecked;
        if (!pair.second.isEmpty())
            lookAtPidFile(pair.second, row);
        else if (row.kind == ProgramStatus::Gui)
            row.pidProblem = RuntimeState::Program::NoPidFile;
        row.pidError = pidErrorOf(row.pidProblem, row.pidProblemDetail);
        report.programs << row;
    }
    markSharedNames(report.programs);
}

void StatusCollector::readVersion(StatusReport& report)
{
    QMap<QString, QVariant> values;
    // If no version record can be loaded, both fields stay empty and the report goes on without
    // them.
    if (VersionManager::loadVersion(QString::fromLatin1(TendwellNames::SERVICE), values)) {
        report.serviceVersion = values.value(QStringLiteral("version")).toString();
        report.serviceBuild = values.value(QStringLiteral("build")).toString();
    }
}
