/*
 * Turns the rows of a status report into columns, each with a key, a heading, a function that
 * appends text for people and a function that gives a typed value for scripts. The text side goes
 * through printable() and the age and duration writers; the value side keeps raw text, numbers,
 * ISO times or null. One columns() call translates the fixed words once and shares them among its
 * lambdas, and its time columns remember their latest instant from row to row, without a lock, so
 * one set of columns is for one thread at a time. The state's text is left out of the columns,
 * because stateText() also needs to know whether the service runs.
 */
#include "statustable.h"

#include "decimaltext.h"

#include <pidfile.h>

#include <QJsonValue>

#include <memory>
#include <ctime>

namespace {

using Value = StatusTable::Value;

// Lets a script tell "nothing known" (null) from a text that was really read.
Value textOrNull(const QString& text)
{
    return text.isEmpty() ? Value() : Value(text);
}

// As of the last check: that the process still runs now nobody has seen.
qint64 uptimeSeconds(const ProgramStatus& row, const QDateTime& now)
{
    // Counts up to the last check, and up to now only for a row without one: a process started at
    // 10:00 and last checked at 10:05 gives 300, even if the report is made at 10:09. A start
    // later than the check, as after a clock change, gives 0. The -1 for an unknown start is never
    // shown, since both column functions test processStart first.
    const QDateTime seen = row.lastCheck.isValid() ? row.lastCheck : now;
    return row.processStart.isValid() ? qMax<qint64>(0, row.processStart.secsTo(seen)) : -1;
}

// A row that was not probed gives null, which differs from "skipped", where a probe was asked for
// but not made.
Value probeValue(ProgramStatus::Probe probe)
{
    switch (probe) {
    case ProgramStatus::ProbeRunning:
        return Value(QStringLiteral("running"));
    case ProgramStatus::ProbeNotRunning:
        return Value(QStringLiteral("not-running"));
    case ProgramStatus::ProbeSkipped:
        return Value(QStringLiteral("skipped"));
    case ProgramStatus::NotProbed:
        break;
    }
    return Value();
}

// The format's %1 (and %2) filled with numbers, as QString::arg fills
// them, without its general machinery, appended to out: three of these a
// row, each a string of its own cost more than the rest of the row.
void appendFilled(QString& out, const QString& format, qint64 first, qint64 second = 0, bool withSecond = false)
{
    // One pass over the format: run is the start of the literal text not yet copied. "%1m %2s"
    // with 2 and 5 appends "2", then "m ", then "5", and the tail "s" after the loop. Since the
    // output is never scanned again, the order of the markers is free and a translation may put %2
    // first.
    const QChar* const text = format.constData();
    const int size = format.size();
    int run = 0;
    for (int i = 0; i < size; ++i) {
        // A marker followed by a further digit, such as %12, is another marker to QString::arg, so
        // it is left as literal text here. %2 counts only when the caller gave a second number.
        const bool marker = text[i] == QLatin1Char('%') && i + 1 < size
                && (text[i + 1] == QLatin1Char('1') || (withSecond && text[i + 1] == QLatin1Char('2')))
                && !(i + 2 < size && text[i + 2].isDigit());
        if (!marker)
            continue;
        out.append(text + run, i - run);
        // Room for the longest qint64, a sign and 19 digits, with one to spare.
        char digits[21];
        out += decimalText(text[i + 1] == QLatin1Char('1') ? first : second, digits);
        // Skips the marker's digit; the loop's own step then moves on to the first character after
        // it, which is where run now points.
        ++i;
        run = i + 1;
    }
    out.append(text + run, size - run);
}

// The text of a column's latest instant: the rows of one pass share their
// check time, and the same instant again is the text made before, not
// another turn of the zone's rules and a string of its own.
class TimeMemo
{
public:
    // An invalid time gives null and leaves the remembered text alone, so gaps between rows do not
    // cost a new conversion. Comparing milliseconds since the epoch is enough, because the text is
    // always in local time, whatever zone the QDateTime carries.
    Value operator()(const QDateTime& when)
    {
        if (!when.isValid())
            return Value();
        const qint64 msecs = when.toMSecsSinceEpoch();
        // m_known is needed because 0 is a real instant, the epoch, and would otherwise match the
        // initial m_msecs and return an empty value.
        if (!m_known || msecs != m_msecs) {
            m_known = true;
            m_msecs = msecs;
            m_value = StatusTable::time(when);
        }
        return m_value;
    }

private:
    bool m_known = false;
    qint64 m_msecs = 0;
    Value m_value;
};

Value keyOrNull(const QString& key)
{
    return key.isEmpty() ? Value() : Value(key);
}

} // namespace

// Adds the PID file's name only where several rows share the program's name, as it is then the one
// thing that tells them apart.
QString StatusTable::nameText(const ProgramStatus& row)
{
    if (!row.nameShared || row.pidFile.isEmpty())
        return printable(row.name);
    // Both texts go into a single arg() call: with chained calls, a "%2" inside the program's name
    // would be taken for the second marker.
    return tr("%1 (%2)").arg(printable(row.name), printable(row.pidFile));
}

// Up to three reasons, in a fixed order: PID file, probe, restart. The three codes are
// independent, so one row can give several; a row without problems gives an empty list.
QStringList StatusTable::reasons(const ProgramStatus& row)
{
    using Program = RuntimeState::Program;
    QStringList out;
    const QString detail = printable(row.pidProblemDetail);
    switch (row.pidProblem) {
    case Program::Unreadable:
        out << tr("PID file unreadable (%1)").arg(detail);
        break;
    case Program::NotRegularFile: {
        QString type = tr("other file type");
        // Compared with the raw detail, which is a fixed key here, so that the type can be
        // translated. An unlisted key gets the general wording.
        if (row.pidProblemDetail == QLatin1String("directory"))
            type = tr("directory");
        else if (row.pidProblemDetail == QLatin1String("fifo"))
            type = tr("FIFO");
        else if (row.pidProblemDetail == QLatin1String("character-device"))
            type = tr("character device");
        else if (row.pidProblemDetail == QLatin1String("block-device"))
            type = tr("block device");
        else if (row.pidProblemDetail == QLatin1String("socket"))
            type = tr("socket");
        out << tr("PID file is not a regular file but a %1; not opened").arg(type);
        break;
    }
    case Program::LinkOfOtherUser:
        out << tr("PID file reached through another user's link; not read");
        break;
    case Program::InvalidPidText:
        out << (row.pidProblemDetail.isEmpty() ? tr("invalid PID text (not shown)")
                                               : tr("invalid PID text \"%1\"").arg(detail));
        break;
    case Program::NameNotText:
        out << tr("PID file name is not text");
        break;
    case Program::NoPidFile:
        // The GUI's wrapper has not started yet: nothing wrong to tell.
    case Program::NoPidProblem:
        break;
    }
    switch (row.probeProblem) {
    case Program::ProbeNotStarted:
        out << tr("probe error: ps could not be started");
        break;
    case Program::ProbeTimedOut:
        out << tr("probe error: ps did not finish and was stopped");
        break;
    case Program::ProbeNoOutput:
        out << tr("probe error: ps printed nothing");
        break;
    case Program::NoProbeProblem:
        break;
    }
    const QString message = printable(row.restartMessage);
    switch (row.restartResult) {
    case Program::RestartExited:
        // The message is filled in last, so a "%1" within a program's error output stays as it is.
        out << (message.isEmpty() ? tr("restart failed (%1)").arg(row.restartStatus)
                                  : tr("restart failed (%1): %2").arg(row.restartStatus).arg(message));
        break;
    case Program::RestartSignalled:
        out << (message.isEmpty() ? tr("restart ended by signal %1").arg(row.restartStatus)
                                  : tr("restart ended by signal %1: %2").arg(row.restartStatus).arg(message));
        break;
    case Program::RestartNotStarted:
        out << (message.isEmpty() ? tr("restart could not be run")
                                  : tr("restart could not be run: %1").arg(message));
        break;
    case Program::RestartSucceeded:
    case Program::NoRestart:
        break;
    }
    return out;
}

// Untranslated keys for scripts, so they must stay the same in every language. They tell only the
// last verdict: staleness and crash loops have columns of their own.
QString StatusTable::stateKey(ProgramStatus::State state)
{
    switch (state) {
    case ProgramStatus::Passed:
        return QStringLiteral("passed");
    case ProgramStatus::Failed:
        return QStringLiteral("failed");
    case ProgramStatus::ProbeError:
        return QStringLiteral("probe-error");
    case ProgramStatus::Invalid:
        return QStringLiteral("invalid");
    case ProgramStatus::NeverChecked:
        break;
    }
    return QStringLiteral("never-checked");
}

// Looks up all the fixed words at once, so that a table of many rows does not repeat the lookup
// for each cell. The formats are filled by appendFilled(), so a translation has to keep %1 and %2
// and must not put a digit directly behind them.
StatusTable::Words StatusTable::Words::translated()
{
    Words w;
    w.seconds = tr("%1s");
    w.minutesSeconds = tr("%1m %2s");
    w.hoursMinutes = tr("%1h %2m");
    w.daysHours = tr("%1d %2h");
    w.future = tr("future");
    w.secondsAgo = tr("%1s ago");
    w.minutesAgo = tr("%1m ago");
    w.hoursAgo = tr("%1h ago");
    w.daysAgo = tr("%1d ago");
    w.restartsPerHour = tr("%1 (%2/h)");
    w.restartsUnknown = tr("unknown");
    w.crashLoop = tr("crash loop");
    w.stale = tr("stale");
    w.passed = tr("passed");
    w.failed = tr("failed");
    w.probeError = tr("probe error");
    w.invalid = tr("invalid");
    w.unchecked = tr("unchecked");
    return w;
}

// For a single text; it translates the whole set of words at each call, so loops over rows should
// pass their own.
QString StatusTable::stateText(const ProgramStatus& row, bool serviceRunning)
{
    return stateText(row, serviceRunning, Words::translated());
}

QString StatusTable::stateText(const ProgramStatus& row, bool serviceRunning, const Words& words)
{
    // The crash loop comes before staleness, so an overdue row that kept failing still shows the
    // graver word. It needs a failed last check: once the program passes, the row reads "passed"
    // even with crashLoop set.
    if (row.crashLoop && row.state == ProgramStatus::Failed)
        return words.crashLoop;
    // With the service down, the rows come from its check record and are marked stale, so the word
    // would say nothing new; the recorded verdict is shown instead.
    if (row.stale && serviceRunning)
        return words.stale;
    switch (row.state) {
    case ProgramStatus::Passed:
        return words.passed;
    case ProgramStatus::Failed:
        return words.failed;
    case ProgramStatus::ProbeError:
        return words.probeError;
    case ProgramStatus::Invalid:
        return words.invalid;
    case ProgramStatus::NeverChecked:
        break;
    }
    return words.unchecked;
}

QString StatusTable::relativeAge(qint64 secondsAgo)
{
    return relativeAge(secondsAgo, Words::translated());
}

QString StatusTable::relativeAge(qint64 secondsAgo, const Words& words)
{
    QString out;
    appendRelativeAge(out, secondsAgo, words);
    return out;
}

void StatusTable::appendRelativeAge(QString& out, qint64 secondsAgo, const Words& words)
{
    // Whole units, rounded down: 119 s is "1m ago". Hours run up to 48, so 86400 s is "24h ago"
    // and 172800 s is "2d ago"; "1d ago" never appears. A negative age means the time lies after
    // now, as when the clock was set back.
    if (secondsAgo < 0)
        out += words.future;
    else if (secondsAgo < 60)
        appendFilled(out, words.secondsAgo, secondsAgo);
    else if (secondsAgo < 3600)
        appendFilled(out, words.minutesAgo, secondsAgo / 60);
    else if (secondsAgo < 48 * 3600)
        appendFilled(out, words.hoursAgo, secondsAgo / 3600);
    else
        appendFilled(out, words.daysAgo, secondsAgo / 86400);
}

QString StatusTable::duration(qint64 seconds)
{
    return duration(seconds, Words::translated());
}

QString StatusTable::duration(qint64 seconds, const Words& words)
{
    QString out;
    appendDuration(out, seconds, words);
    return out;
}

void StatusTable::appendDuration(QString& out, qint64 seconds, const Words& words)
{
    // Shows the two largest units and drops the rest: 93784 s, which is 1 day, 2 hours, 3 minutes
    // and 4 seconds, gives "1d 2h". Unlike the relative age, days start at 24 hours, since the
    // hours are still shown beside them. A negative value would land in the seconds branch;
    // uptimeSeconds() keeps it from arising for a known start.
    if (seconds < 60)
        appendFilled(out, words.seconds, seconds);
    else if (seconds < 3600)
        appendFilled(out, words.minutesSeconds, seconds / 60, seconds % 60, true);
    else if (seconds < 86400)
        appendFilled(out, words.hoursMinutes, seconds / 3600, seconds % 3600 / 60, true);
    else
        appendFilled(out, words.daysHours, seconds / 86400, seconds % 86400 / 3600, true);
}

QJsonValue StatusTable::Value::toJson() const
{
    switch (type) {
    case Bool:
        return QJsonValue(boolean);
    case Number:
        return QJsonValue(number);
    case Text:
        return QJsonValue(text);
    case Null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

StatusTable::Value StatusTable::time(const QDateTime& when)
{
    if (!when.isValid())
        return Value();
    // Qt's ISO text of the local time with its offset, written directly
    // for the thousands of times of one report: one localtime_r each.
    const qint64 seconds = when.toSecsSinceEpoch();
    const time_t t = time_t(seconds);
    struct tm local;
    // The direct way takes only what its fixed fields can hold: whole seconds, a year of exactly
    // four digits and an offset of whole minutes. Anything else, or a failed localtime_r, goes to
    // Qt below.
    if (when.time().msec() == 0 && ::localtime_r(&t, &local) && local.tm_year + 1900 >= 1000
            && local.tm_year + 1900 <= 9999 && local.tm_gmtoff % 60 == 0) {
        char buffer[32];
        int length = 0;
        // Writes from the right and pads with zeros: 7 in two places gives "07". Digits beyond
        // count would be lost, hence the year's limits above.
        const auto digits = [&](int value, int count) {
            for (int i = count - 1; i >= 0; --i, value /= 10)
                buffer[length + i] = char('0' + value % 10);
            length += count;
        };
        const auto fieldOf = [&](int value, int count, char after) {
            digits(value, count);
            if (after)
                buffer[length++] = after;
        };
        fieldOf(local.tm_year + 1900, 4, '-');
        fieldOf(local.tm_mon + 1, 2, '-');
        fieldOf(local.tm_mday, 2, 'T');
        fieldOf(local.tm_hour, 2, ':');
        fieldOf(local.tm_min, 2, ':');
        fieldOf(local.tm_sec, 2, 0);
        const long offset = local.tm_gmtoff;
        if (offset == 0) {
            buffer[length++] = 'Z';
        } else {
            // The sign is split off first, because division and remainder of a negative offset
            // would give negative digits. An offset of -12600 s becomes "-03:30".
            const long magnitude = offset < 0 ? -offset : offset;
            buffer[length++] = offset < 0 ? '-' : '+';
            fieldOf(int(magnitude / 3600), 2, ':');
            fieldOf(int(magnitude % 3600 / 60), 2, 0);
        }
        // At most 25 characters are used, and the buffer has no terminating zero, so the length
        // must be passed.
        return Value(QString::fromLatin1(buffer, length));
    }
    // Qt writes no offset for a plain local time in ISO format, so the time is first converted to
    // one with a fixed offset, the one valid at that instant.
    const QDateTime inZone = when.toLocalTime();
    return Value(inZone.toOffsetFromUtc(inZone.offsetFromUtc()).toString(Qt::ISODate));
}

QString StatusTable::printable(const QString& text)
{
    // Most names are plain ASCII and are shown as they are.
    const QChar* const begin = text.constData();
    const QChar* const end = begin + text.size();
    const QChar* p = begin;
    // The backslash ends the quick scan although it is printable: it must be doubled, or a name
    // holding a backslash and an "n" would look the same as one holding a newline.
    while (p < end && p->unicode() >= 0x20 && p->unicode() < 0x7f && p->unicode() != '\\')
        ++p;
    if (p == end)
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Looks at one UTF-16 unit at a time. Halves of a surrogate pair have a category of their
        // own, not listed below, so pairs are copied intact.
        const QChar::Category category = c.category();
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (category == QChar::Other_Control || category == QChar::Other_Format
                 || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QVector<StatusTable::Column> StatusTable::columns()
{
    using Row = const ProgramStatus&;
    using Now = const QDateTime&;
    using Out = QString&;
    // For columns without text from here; the value function still works.
    const auto none = [](Out, Row, Now) {};
    // Shared ownership, as the lambdas that capture it outlive this call and may be copied with
    // their columns.
    const auto words = std::make_shared<const Words>(Words::translated());
    // The memos are held by shared pointers too: a lambda's captured members are const when it is
    // called, but what the pointer refers to can still change. Each time column has its own memo,
    // because check, start and restart times in one row differ and would keep displacing each
    // other.
    return {
        {"name", tr("NAME"), [](Out out, Row r, Now) { out += nameText(r); }, [](Row r, Now) { return Value(r.name); }},
        {"kind", QString(), none,
         [](Row r, Now) { return Value(r.kind == ProgramStatus::Gui ? QStringLiteral("gui") : QStringLiteral("daemon")); }},
        // The text column is filled by the renderer, which knows whether
        // the service runs and whether to colour.
        {"state", tr("STATE"), none, [](Row r, Now) { return Value(stateKey(r.state)); }},
        {"pid", tr("PID"),
         [](Out out, Row r, Now) {
             // Invalid text is shown in quotes and untrimmed, so that stray blanks, perhaps the
             // very reason it was refused, can be seen. Otherwise the line end usual in PID files
             // is cut off.
             if (r.pidText.isEmpty())
                 out += QLatin1Char('-');
             else if (r.state == ProgramStatus::Invalid)
                 out += QLatin1Char('"') + printable(r.pidText) + QLatin1Char('"');
             else
                 out += printable(r.pidText.trimmed());
         },
         [](Row r, Now) {
             // The number is given only if the text parses and the service did not call it
             // invalid; the raw text remains available under pidText.
             bool ok = false;
             const int pid = PidFile::pidNumber(r.pidText, &ok);
             return ok && r.state != ProgramStatus::Invalid ? Value(pid) : Value();
         }},
        {"uptimeSeconds", tr("UPTIME"),
         [words](Out out, Row r, Now now) {
             // Tested before the call, so that an unknown start shows a dash and not the -1 of
             // uptimeSeconds().
             if (r.processStart.isValid())
                 appendDuration(out, uptimeSeconds(r, now), *words);
             else
                 out += QLatin1Char('-');
         },
         [](Row r, Now now) { return r.processStart.isValid() ? Value(double(uptimeSeconds(r, now))) : Value(); }},
        {"lastCheck", tr("LAST CHECK"),
         [words](Out out, Row r, Now now) {
             if (r.lastCheck.isValid())
                 appendRelativeAge(out, r.lastCheck.secsTo(now), *words);
             else
                 out += QLatin1Char('-');
         },
         [memo = std::make_shared<TimeMemo>()](Row r, Now) { return (*memo)(r.lastCheck); }},
        {"restarts", tr("RESTARTS"),
         [words](Out out, Row r, Now) {
             // The hourly count appears only when it is not zero: 7 restarts with 2 in the last
             // hour give "7 (2/h)", with none just "7". An unknown count is worded as such, never
             // as 0.
             char digits[21];
             if (!r.restartsKnown)
                 out += words->restartsUnknown;
             else if (r.restartsLastHour > 0)
                 appendFilled(out, words->restartsPerHour, r.restarts, r.restartsLastHour, true);
             else
                 out += decimalText(r.restarts, digits);
         },
         [](Row r, Now) { return r.restartsKnown ? Value(double(r.restarts)) : Value(); }},
        {"restartsLastHour", QString(), none,
         [](Row r, Now) { return r.restartsKnown ? Value(r.restartsLastHour) : Value(); }},
        {"lastRestart", QString(), none, [memo = std::make_shared<TimeMemo>()](Row r, Now) { return (*memo)(r.lastRestart); }},
        {"crashLoop", QString(), none, [](Row r, Now) { return Value(r.crashLoop); }},
        {"stale", QString(), none, [](Row r, Now) { return Value(r.stale); }},
        {"processStart", QString(), none, [memo = std::make_shared<TimeMemo>()](Row r, Now) { return (*memo)(r.processStart); }},
        {"pidText", QString(), none, [](Row r, Now) { return textOrNull(r.pidText); }},
        {"pidError", QString(), none, [](Row r, Now) { return textOrNull(r.pidError); }},
        {"checkNow", QString(), none, [](Row r, Now) { return probeValue(r.probe); }},
        {"checkNowPid", QString(), none,
         [](Row r, Now) { return r.probe == ProgramStatus::NotProbed ? Value() : textOrNull(r.probePidText); }},
        {"pidFile", QString(), none, [](Row r, Now) { return textOrNull(r.pidFile); }},
        {"pidProblem", QString(), none, [](Row r, Now) { return keyOrNull(RuntimeState::pidProblemKey(r.pidProblem)); }},
        {"pidProblemDetail", QString(), none, [](Row r, Now) { return Value(r.pidProblemDetail); }},
        {"probeProblem", QString(), none, [](Row r, Now) { return keyOrNull(RuntimeState::probeProblemKey(r.probeProblem)); }},
        {"restartResult", QString(), none, [](Row r, Now) { return keyOrNull(RuntimeState::restartResultKey(r.restartResult)); }},
        {"restartStatus", QString(), none,
         [](Row r, Now) {
             // Only these three results come with an exit status or signal number. For the others
             // the field's default 0 would read as a successful exit, so they give null.
             const bool known = r.restartResult == RuntimeState::Program::RestartSucceeded
                     || r.restartResult == RuntimeState::Program::RestartExited
                     || r.restartResult == RuntimeState::Program::RestartSignalled;
             return known ? Value(r.restartStatus) : Value();
         }},
        {"restartMessage", QString(), none, [](Row r, Now) { return Value(r.restartMessage); }},
        {"restartEnded", QString(), none, [memo = std::make_shared<TimeMemo>()](Row r, Now) { return (*memo)(r.restartEnded); }},
    };
}
