#include "metricsreport.h"

#include "decimaltext.h"
#include "statusreport.h"
#include "statustable.h"
#include "versionlist.h"

#include <QHash>
#include <QPair>
#include <QVector>

#include <cmath>
#include <cstring>

namespace {

double seconds(const QDateTime& when)
{
    return when.toMSecsSinceEpoch() / 1000.0;
}

// Appends with the length known: a thousand programs' samples measured
// again at every append cost more than their digits.
void put(QByteArray& out, QLatin1String text)
{
    out.append(text.data(), text.size());
}

void family(QByteArray& out, QLatin1String name, QLatin1String type, QLatin1String help)
{
    put(out, QLatin1String("# HELP "));
    put(out, name);
    out += ' ';
    put(out, help);
    put(out, QLatin1String("\n# TYPE "));
    put(out, name);
    out += ' ';
    put(out, type);
    out += '\n';
}

// Room for size more bytes at the end of out, written through the
// pointer returned: one step for a sample's pieces, not one a piece, for
// the twelve thousand samples of a thousand programs.
char* grow(QByteArray& out, int size)
{
    const int at = out.size();
    out.resize(at + size);
    return out.data() + at;
}

char* copy(char* to, const char* from, int size)
{
    std::memcpy(to, from, size_t(size));
    return to + size;
}

// "name{labels} " for a sample's value to follow.
void sampleStart(QByteArray& out, QLatin1String name, const QByteArray& labels)
{
    char* p = grow(out, name.size() + labels.size() + 1);
    p = copy(p, name.data(), name.size());
    p = copy(p, labels.constData(), labels.size());
    *p = ' ';
}

// Whether text is ASCII without anything a label value escapes: its
// characters are its UTF-8 bytes as they are.
bool plainLabel(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x80 || u == '\\' || u == '"' || u == '\n')
            return false;
    }
    return true;
}

QByteArray programLabels(const ProgramStatus& row)
{
    const QLatin1String head("{program=\"");
    const QLatin1String tail = row.kind == ProgramStatus::Gui ? QLatin1String("\",kind=\"gui\"}")
                                                              : QLatin1String("\",kind=\"daemon\"}");
    QByteArray out;
    // Most names: one string, their characters copied in.
    if (plainLabel(row.name)) {
        char* p = grow(out, head.size() + row.name.size() + tail.size());
        p = copy(p, head.data(), head.size());
        for (const QChar c : row.name)
            *p++ = char(c.unicode());
        copy(p, tail.data(), tail.size());
        return out;
    }
    put(out, head);
    out += MetricsReport::escapeLabelValue(row.name);
    put(out, tail);
    return out;
}

void sample(QByteArray& out, QLatin1String name, const QByteArray& labels, QLatin1String value)
{
    char* p = grow(out, name.size() + labels.size() + value.size() + 2);
    p = copy(p, name.data(), name.size());
    p = copy(p, labels.constData(), labels.size());
    *p++ = ' ';
    p = copy(p, value.data(), value.size());
    *p = '\n';
}

void sample(QByteArray& out, QLatin1String name, const QByteArray& labels, double value)
{
    sampleStart(out, name, labels);
    MetricsReport::appendNumber(out, value);
    out += '\n';
}

// The families' names and texts are literals, their lengths known here.
template<int N>
QLatin1String literal(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}

template<int N, int M, int K>
void family(QByteArray& out, const char (&name)[N], const char (&type)[M], const char (&help)[K])
{
    family(out, literal(name), literal(type), literal(help));
}

template<int N, typename Value>
void sample(QByteArray& out, const char (&name)[N], const QByteArray& labels, Value value)
{
    sample(out, literal(name), labels, value);
}

// A 0/1 gauge's value.
QLatin1String flag(bool on)
{
    return on ? QLatin1String("1") : QLatin1String("0");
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

// The rows of a report one per name and kind, pointing into the report
// or, for a name merged from several rows, into copies.
struct OnePerName {
    QVector<const ProgramStatus*> rows;
    QList<ProgramStatus> copies;          // QList: its elements stay in place
    QHash<int, ProgramStatus*> copyOf;    // by index into rows
};

// One row per program and kind. A name can have several PID files, each a
// row of its own; as series they would repeat one label set, and the node
// exporter drops a file with a repeated series (every text file with it).
// The name is what alerts are about: it failed if it failed anywhere.
OnePerName onePerName(const QList<ProgramStatus>& rows)
{
    // Most names have one PID file: their rows are shown as they are, and
    // only a name met again gets a copy of its own to merge into.
    OnePerName out;
    out.rows.reserve(rows.size());
    QHash<QPair<int, QString>, int> index;
    index.reserve(rows.size());
    for (const ProgramStatus& row : rows) {
        const QPair<int, QString> key(row.kind, row.name);
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, out.rows.size());
            out.rows << &row;
            continue;
        }
        const int at = found.value();
        if (!out.copyOf.contains(at)) {
            out.copies << *out.rows.at(at);
            out.copyOf.insert(at, &out.copies.last());
            out.rows[at] = out.copyOf.value(at);
        }
        ProgramStatus& kept = *out.copyOf.value(at);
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
    const QByteArray utf8 = value.toUtf8();
    // Names rarely hold anything to escape: their bytes as they are.
    bool plain = true;
    for (const char c : utf8)
        plain = plain && c != '\\' && c != '"' && c != '\n';
    if (plain)
        return utf8;
    QByteArray out;
    out.reserve(utf8.size() + 8);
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

QByteArray MetricsReport::render(const StatusReport& report, const VersionList& versions, const ChunkSink& sink)
{
    QByteArray out;
    const bool running = report.serviceRunning();
    const OnePerName merged = onePerName(report.programs);
    const QVector<const ProgramStatus*>& programs = merged.rows;
    // About 1.3 KB a program: grown once, not by doubling copies; a
    // family's rows at most when handed on in pieces.
    out.reserve(sink ? CHUNK_BYTES + 64 * 1024 : 4096 + programs.size() * 1400);
    // Each row's labels appear in every family: escaped once.
    QVector<QByteArray> labels;
    labels.reserve(programs.size());
    for (const ProgramStatus* row : programs)
        labels << programLabels(*row);

    // A state that cannot be trusted says nothing about up or down: no
    // tendwell_service_up then, so that an alert on 0 stays quiet; the
    // one-hot state family carries "unknown" instead.
    family(out, "tendwell_service_up", "gauge",
           "Whether the service runs (1) or not (0); absent while its state cannot be trusted.");
    if (report.service != StatusReport::Unknown)
        sample(out, "tendwell_service_up", QByteArray(), flag(running));
    family(out, "tendwell_service_state", "gauge",
           "The service's state, one series per state: 1 for the current one, 0 for the others.");
    for (const StatusReport::ServiceState state : serviceStates)
        sample(out, "tendwell_service_state", "{state=\"" + serviceStateKey(state) + "\"}",
               flag(report.service == state));
    family(out, "tendwell_service_checks_overdue", "gauge",
           "1 when the service runs but a program's check is more than one period overdue.");
    sample(out, "tendwell_service_checks_overdue", QByteArray(), flag(checksOverdue(report)));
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
    for (int i = 0; i < programs.size(); ++i) {
        const ProgramStatus& row = *programs.at(i);
        const QByteArray& rowLabels = labels.at(i);
        // The key of the row's state, or unknown.
        int current = stateKeys.size() - 1;
        for (int k = 0; running && k < int(sizeof programStates / sizeof *programStates); ++k) {
            if (programStates[k] == row.state)
                current = k;
        }
        // Six series a row, a thousand rows: each written in one step.
        const QLatin1String name("tendwell_program_state");
        const QLatin1String keyStart(",state=\"");
        const QLatin1String keyEnd("\"} ");
        for (int k = 0; k < stateKeys.size(); ++k) {
            const QByteArray& key = stateKeys.at(k);
            char* p = grow(out, name.size() + rowLabels.size() - 1 + keyStart.size() + key.size() + keyEnd.size() + 2);
            p = copy(p, name.data(), name.size());
            p = copy(p, rowLabels.constData(), rowLabels.size() - 1);
            p = copy(p, keyStart.data(), keyStart.size());
            p = copy(p, key.constData(), key.size());
            p = copy(p, keyEnd.data(), keyEnd.size());
            *p++ = k == current ? '1' : '0';
            *p = '\n';
        }
        passOn(out, sink);
    }

    // Only the running service's word is current: with the service down, no
    // verdict series says anything about now.
    if (running) {
        family(out, "tendwell_program_up", "gauge",
               "Verdict of the service's last check: 1 passed, 0 failed or invalid PID file.");
        for (int i = 0; i < programs.size(); ++i) {
            const ProgramStatus& row = *programs.at(i);
            if (row.state == ProgramStatus::Passed || row.state == ProgramStatus::Failed
                    || row.state == ProgramStatus::Invalid)
                sample(out, "tendwell_program_up", labels.at(i), flag(row.state == ProgramStatus::Passed));
        }
        passOn(out, sink);
        family(out, "tendwell_program_problem", "gauge",
               "1 when the program counts as a problem: failed, probe error, invalid PID file or check overdue.");
        for (int i = 0; i < programs.size(); ++i)
            sample(out, "tendwell_program_problem", labels.at(i), flag(programs.at(i)->isProblem()));
        passOn(out, sink);
        family(out, "tendwell_program_check_overdue", "gauge",
               "1 when the program's last check is more than one period overdue.");
        for (int i = 0; i < programs.size(); ++i)
            sample(out, "tendwell_program_check_overdue", labels.at(i), flag(programs.at(i)->stale));
        passOn(out, sink);
        family(out, "tendwell_program_crash_loop", "gauge", "1 when the program was restarted at each of its latest checks.");
        for (int i = 0; i < programs.size(); ++i)
            sample(out, "tendwell_program_crash_loop", labels.at(i), flag(programs.at(i)->crashLoop));
        passOn(out, sink);
        family(out, "tendwell_program_restart_failed", "gauge",
               "1 when the program's latest restart failed: a non-zero exit, ended by a signal, or not run at all.");
        for (int i = 0; i < programs.size(); ++i)
            sample(out, "tendwell_program_restart_failed", labels.at(i), flag(restartFailed(*programs.at(i))));
        passOn(out, sink);
        family(out, "tendwell_program_restart_exit_status", "gauge",
               "Exit status of the program's latest restart command; absent when it did not exit (no restart yet,"
               " ended by a signal, not run).");
        for (int i = 0; i < programs.size(); ++i) {
            const ProgramStatus& row = *programs.at(i);
            if (exitStatusKnown(row))
                sample(out, "tendwell_program_restart_exit_status", labels.at(i),
                       double(row.restartStatus));
        }
    }
    passOn(out, sink);
    family(out, "tendwell_program_last_check_timestamp_seconds", "gauge", "Time of the last check, Unix time.");
    for (int i = 0; i < programs.size(); ++i) {
        const ProgramStatus& row = *programs.at(i);
        if (row.lastCheck.isValid())
            sample(out, "tendwell_program_last_check_timestamp_seconds", labels.at(i), seconds(row.lastCheck));
    }
    passOn(out, sink);
    family(out, "tendwell_program_last_restart_timestamp_seconds", "gauge",
           "Time of the last failed check, which restarted the program, Unix time.");
    for (int i = 0; i < programs.size(); ++i) {
        const ProgramStatus& row = *programs.at(i);
        if (row.lastRestart.isValid())
            sample(out, "tendwell_program_last_restart_timestamp_seconds", labels.at(i), seconds(row.lastRestart));
    }
    passOn(out, sink);
    family(out, "tendwell_program_restarts_total", "counter", "Restarts since the service started.");
    for (int i = 0; i < programs.size(); ++i) {
        const ProgramStatus& row = *programs.at(i);
        if (row.restartsKnown)
            sample(out, "tendwell_program_restarts_total", labels.at(i), double(row.restarts));
    }
    passOn(out, sink);
    family(out, "tendwell_program_restarts_last_hour", "gauge", "Restarts in the last hour.");
    for (int i = 0; i < programs.size(); ++i) {
        const ProgramStatus& row = *programs.at(i);
        if (row.restartsKnown)
            sample(out, "tendwell_program_restarts_last_hour", labels.at(i),
                   double(row.restartsLastHour));
    }
    passOn(out, sink);
    family(out, "tendwell_program_start_time_seconds", "gauge", "Start of the program's process, Unix time.");
    for (int i = 0; i < programs.size(); ++i) {
        const ProgramStatus& row = *programs.at(i);
        if (row.processStart.isValid())
            sample(out, "tendwell_program_start_time_seconds", labels.at(i), seconds(row.processStart));
    }
    passOn(out, sink);
    family(out, "tendwell_version_info", "gauge", "One entry of the version registry.");
    for (const VersionEntry& entry : versions.entries) {
        sample(out, "tendwell_version_info",
               "{application=\"" + escapeLabelValue(entry.application) + "\",version=\""
                       + escapeLabelValue(entry.version) + "\",build=\"" + escapeLabelValue(entry.build) + "\"}",
               QLatin1String("1"));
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
