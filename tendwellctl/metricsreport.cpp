#include "metricsreport.h"

#include "decimaltext.h"
#include "statusreport.h"
#include "statustable.h"
#include "versionlist.h"

#include <QHash>
#include <QPair>
#include <QVector>

#include <cmath>

namespace {

double seconds(const QDateTime& when)
{
    return when.toMSecsSinceEpoch() / 1000.0;
}

void family(QByteArray& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

QByteArray programLabels(const ProgramStatus& row)
{
    return "{program=\"" + MetricsReport::escapeLabelValue(row.name) + "\",kind=\""
            + (row.kind == ProgramStatus::Gui ? "gui" : "daemon") + "\"}";
}

void sample(QByteArray& out, const char* name, const QByteArray& labels, const char* value)
{
    out += name;
    out += labels;
    out += ' ';
    out += value;
    out += '\n';
}

void sample(QByteArray& out, const char* name, const QByteArray& labels, double value)
{
    out += name;
    out += labels;
    out += ' ';
    MetricsReport::appendNumber(out, value);
    out += '\n';
}

const char UNKNOWN_STATE[] = "unknown";

// Every verdict a row can carry; the switch below makes the compiler name
// a state added to the enum and missing here.
const ProgramStatus::State programStates[] = {ProgramStatus::NeverChecked, ProgramStatus::Passed,
                                              ProgramStatus::Failed, ProgramStatus::ProbeError,
                                              ProgramStatus::Invalid};

QByteArray programStateKey(ProgramStatus::State state)
{
    switch (state) {
    case ProgramStatus::NeverChecked:
    case ProgramStatus::Passed:
    case ProgramStatus::Failed:
    case ProgramStatus::ProbeError:
    case ProgramStatus::Invalid:
        break;
    }
    return StatusTable::stateKey(state).toLatin1();
}

const StatusReport::ServiceState serviceStates[] = {StatusReport::Running, StatusReport::NotRunning,
                                                    StatusReport::Unknown};

QByteArray serviceStateKey(StatusReport::ServiceState state)
{
    switch (state) {
    case StatusReport::Running:
        return "running";
    case StatusReport::NotRunning:
        return "not-running";
    case StatusReport::Unknown:
        break;
    }
    return UNKNOWN_STATE;
}

// Alive but not getting to its checks (stopped, or stuck in a restart).
bool checksOverdue(const StatusReport& report)
{
    return report.serviceRunning() && report.checksOverdueSince.isValid();
}

// How much a verdict says against the program, for rows of one name.
int weight(ProgramStatus::State state)
{
    switch (state) {
    case ProgramStatus::Passed:
        return 0;
    case ProgramStatus::NeverChecked:
        return 1;
    case ProgramStatus::Invalid:
        return 2;
    case ProgramStatus::ProbeError:
        return 3;
    case ProgramStatus::Failed:
        break;
    }
    return 4;
}

bool restartFailed(const ProgramStatus& row)
{
    return row.restartResult == RuntimeState::Program::RestartExited
            || row.restartResult == RuntimeState::Program::RestartSignalled
            || row.restartResult == RuntimeState::Program::RestartNotStarted;
}

// A restart's exit status is known when the command ran and exited.
bool exitStatusKnown(const ProgramStatus& row)
{
    return row.restartResult == RuntimeState::Program::RestartSucceeded
            || row.restartResult == RuntimeState::Program::RestartExited;
}

// Of two rows' latest restarts, the one that says the most against the
// name: a failed one over a good one, then the later.
bool restartWorse(const ProgramStatus& row, const ProgramStatus& kept)
{
    if (row.restartResult == RuntimeState::Program::NoRestart)
        return false;
    if (restartFailed(row) != restartFailed(kept))
        return restartFailed(row);
    if (kept.restartResult == RuntimeState::Program::NoRestart)
        return true;
    return row.restartEnded.isValid() && (!kept.restartEnded.isValid() || row.restartEnded > kept.restartEnded);
}

void keepLater(QDateTime& kept, const QDateTime& other)
{
    if (other.isValid() && (!kept.isValid() || other > kept))
        kept = other;
}

// One row per program and kind. A name can have several PID files, each a
// row of its own; as series they would repeat one label set, and the node
// exporter drops a file with a repeated series (every text file with it).
// The name is what alerts are about: it failed if it failed anywhere.
QList<ProgramStatus> onePerName(const QList<ProgramStatus>& rows)
{
    QList<ProgramStatus> out;
    QHash<QPair<int, QString>, int> index;
    for (const ProgramStatus& row : rows) {
        const QPair<int, QString> key(row.kind, row.name);
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, out.size());
            out << row;
            continue;
        }
        ProgramStatus& kept = out[found.value()];
        if (weight(row.state) > weight(kept.state)) {
            kept.state = row.state;
            kept.processStart = row.processStart;
        }
        kept.stale = kept.stale || row.stale;
        kept.crashLoop = kept.crashLoop || row.crashLoop;
        keepLater(kept.lastCheck, row.lastCheck);
        keepLater(kept.lastRestart, row.lastRestart);
        kept.restartsKnown = kept.restartsKnown || row.restartsKnown;
        kept.restarts = qMax(kept.restarts, row.restarts);
        kept.restartsLastHour = qMax(kept.restartsLastHour, row.restartsLastHour);
        if (restartWorse(row, kept)) {
            kept.restartResult = row.restartResult;
            kept.restartStatus = row.restartStatus;
            kept.restartEnded = row.restartEnded;
        }
    }
    return out;
}

} // namespace

QByteArray MetricsReport::escapeLabelValue(const QString& value)
{
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray MetricsReport::render(const StatusReport& report, const VersionList& versions)
{
    QByteArray out;
    const bool running = report.serviceRunning();
    const QList<ProgramStatus> programs = onePerName(report.programs);
    // About 1.3 KB a program: grown once, not by doubling copies.
    out.reserve(4096 + programs.size() * 1400);
    // Each row's labels appear in every family: escaped once.
    QHash<const ProgramStatus*, QByteArray> labelsOf;
    labelsOf.reserve(programs.size());
    for (const ProgramStatus& row : programs)
        labelsOf.insert(&row, programLabels(row));
    const auto labelsFor = [&](const ProgramStatus& row) -> const QByteArray& { return *labelsOf.constFind(&row); };

    // A state that cannot be trusted says nothing about up or down: no
    // tendwell_service_up then, so that an alert on 0 stays quiet; the
    // one-hot state family carries "unknown" instead.
    family(out, "tendwell_service_up", "gauge",
           "Whether the service runs (1) or not (0); absent while its state cannot be trusted.");
    if (report.service != StatusReport::Unknown)
        sample(out, "tendwell_service_up", QByteArray(), running ? "1" : "0");
    family(out, "tendwell_service_state", "gauge",
           "The service's state, one series per state: 1 for the current one, 0 for the others.");
    for (const StatusReport::ServiceState state : serviceStates)
        sample(out, "tendwell_service_state", "{state=\"" + serviceStateKey(state) + "\"}",
               report.service == state ? "1" : "0");
    family(out, "tendwell_service_checks_overdue", "gauge",
           "1 when the service runs but a program's check is more than one period overdue.");
    sample(out, "tendwell_service_checks_overdue", QByteArray(), checksOverdue(report) ? "1" : "0");
    if (running) {
        family(out, "tendwell_service_start_time_seconds", "gauge", "Start of the running service, Unix time.");
        sample(out, "tendwell_service_start_time_seconds", QByteArray(), seconds(report.serviceStarted));
    }

    // Every program has every state series at all times, so that a change
    // of state, the service's stop included, never makes a series vanish:
    // what the service does not vouch for now is "unknown".
    QVector<QByteArray> stateKeys;
    for (const ProgramStatus::State state : programStates)
        stateKeys << programStateKey(state);
    stateKeys << QByteArray(UNKNOWN_STATE);
    family(out, "tendwell_program_state", "gauge",
           "The state of the program's last check, one series per state: 1 for the current one, 0 for the others;"
           " unknown while the service does not run.");
    for (const ProgramStatus& row : programs) {
        const QByteArray& labels = labelsFor(row);
        const QByteArray current = running ? programStateKey(row.state) : QByteArray(UNKNOWN_STATE);
        // The series are written piece by piece: six a row, a thousand rows.
        const auto stateSample = [&](const QByteArray& key) {
            out += "tendwell_program_state";
            out.append(labels.constData(), labels.size() - 1);
            out += ",state=\"";
            out += key;
            out += "\"} ";
            out += key == current ? '1' : '0';
            out += '\n';
        };
        for (const QByteArray& key : qAsConst(stateKeys))
            stateSample(key);
    }

    // Only the running service's word is current: with the service down, no
    // verdict series says anything about now.
    if (running) {
        family(out, "tendwell_program_up", "gauge",
               "Verdict of the service's last check: 1 passed, 0 failed or invalid PID file.");
        for (const ProgramStatus& row : programs) {
            if (row.state == ProgramStatus::Passed || row.state == ProgramStatus::Failed
                    || row.state == ProgramStatus::Invalid)
                sample(out, "tendwell_program_up", labelsFor(row), row.state == ProgramStatus::Passed ? "1" : "0");
        }
        family(out, "tendwell_program_problem", "gauge",
               "1 when the program counts as a problem: failed, probe error, invalid PID file or check overdue.");
        for (const ProgramStatus& row : programs)
            sample(out, "tendwell_program_problem", labelsFor(row), row.isProblem() ? "1" : "0");
        family(out, "tendwell_program_check_overdue", "gauge",
               "1 when the program's last check is more than one period overdue.");
        for (const ProgramStatus& row : programs)
            sample(out, "tendwell_program_check_overdue", labelsFor(row), row.stale ? "1" : "0");
        family(out, "tendwell_program_crash_loop", "gauge", "1 when the program was restarted at each of its latest checks.");
        for (const ProgramStatus& row : programs)
            sample(out, "tendwell_program_crash_loop", labelsFor(row), row.crashLoop ? "1" : "0");
        family(out, "tendwell_program_restart_failed", "gauge",
               "1 when the program's latest restart failed: a non-zero exit, ended by a signal, or not run at all.");
        for (const ProgramStatus& row : programs)
            sample(out, "tendwell_program_restart_failed", labelsFor(row), restartFailed(row) ? "1" : "0");
        family(out, "tendwell_program_restart_exit_status", "gauge",
               "Exit status of the program's latest restart command; absent when it did not exit (no restart yet,"
               " ended by a signal, not run).");
        for (const ProgramStatus& row : programs) {
            if (exitStatusKnown(row))
                sample(out, "tendwell_program_restart_exit_status", labelsFor(row),
                       double(row.restartStatus));
        }
    }
    family(out, "tendwell_program_last_check_timestamp_seconds", "gauge", "Time of the last check, Unix time.");
    for (const ProgramStatus& row : programs) {
        if (row.lastCheck.isValid())
            sample(out, "tendwell_program_last_check_timestamp_seconds", labelsFor(row), seconds(row.lastCheck));
    }
    family(out, "tendwell_program_last_restart_timestamp_seconds", "gauge",
           "Time of the last failed check, which restarted the program, Unix time.");
    for (const ProgramStatus& row : programs) {
        if (row.lastRestart.isValid())
            sample(out, "tendwell_program_last_restart_timestamp_seconds", labelsFor(row), seconds(row.lastRestart));
    }
    family(out, "tendwell_program_restarts_total", "counter", "Restarts since the service started.");
    for (const ProgramStatus& row : programs) {
        if (row.restartsKnown)
            sample(out, "tendwell_program_restarts_total", labelsFor(row), double(row.restarts));
    }
    family(out, "tendwell_program_restarts_last_hour", "gauge", "Restarts in the last hour.");
    for (const ProgramStatus& row : programs) {
        if (row.restartsKnown)
            sample(out, "tendwell_program_restarts_last_hour", labelsFor(row),
                   double(row.restartsLastHour));
    }
    family(out, "tendwell_program_start_time_seconds", "gauge", "Start of the program's process, Unix time.");
    for (const ProgramStatus& row : programs) {
        if (row.processStart.isValid())
            sample(out, "tendwell_program_start_time_seconds", labelsFor(row), seconds(row.processStart));
    }
    family(out, "tendwell_version_info", "gauge", "One entry of the version registry.");
    for (const VersionEntry& entry : versions.entries) {
        sample(out, "tendwell_version_info",
               "{application=\"" + escapeLabelValue(entry.application) + "\",version=\""
                       + escapeLabelValue(entry.version) + "\",build=\"" + escapeLabelValue(entry.build) + "\"}",
               "1");
    }
    return out;
}

void MetricsReport::appendNumber(QByteArray& out, double value)
{
    // Whole seconds and counts are most samples; the general conversion
    // runs a big-number algorithm for each. Below 1e15 a whole value has
    // the same digits as its integer, with no exponent; minus zero keeps
    // its sign only in the general form.
    const double limit = 1e15;
    if (!(value > -limit && value < limit && value == std::trunc(value) && !(value == 0 && std::signbit(value)))) {
        out += QByteArray::number(value, 'g', 17);
        return;
    }
    char digits[21];
    const QLatin1String whole = decimalText(qint64(value), digits);
    out.append(whole.data(), whole.size());
}

QByteArray MetricsReport::number(double value)
{
    QByteArray out;
    appendNumber(out, value);
    return out;
}
