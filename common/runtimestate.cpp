/*
 * Turns the service's state, with a row for each supervised program, into one JSON document kept
 * in a file, and reads it back. On the way out, prepareDirectory() must come first, as save()
 * checks neither owner nor mode; save() then has serialize() build the text and replaces the file.
 * On the way in, load() checks the opened directory and file and hands the text to parse(), which
 * tries a quick direct reader and falls back to Qt's JSON tree. Both readers set members through
 * stateMember() and programMember(), so that a name means the same in either.
 */
#include "runtimestate.h"

#include "jsoncursor.h"
#include "logtext.h"
#include "mappedfile.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Before C++17 a static constexpr array whose address is used, as here by QLatin1String and the
// file calls, needs this definition outside the class, or linking fails.
constexpr char RuntimeState::FILE_NAME[];
constexpr char RuntimeState::SYSTEMD_DIRECTORY[];
constexpr char RuntimeState::FALLBACK_DIRECTORY[];

namespace {

// These tables are indexed with the enumerators' values, and an index found on reading is cast
// back to the enumerator. Their order must therefore follow the enums; a value inserted in one
// place only would shift the meaning of all after it. The file holds the words, not the numbers.
const char* const stateKeys[] = {"never-checked", "passed", "failed", "probe-error", "invalid"};
// The empty key at index 0 stands for "no problem". textOrNull() writes it as null, and null reads
// back as index 0.
const char* const pidProblemKeys[] = {"", "no-pid-file", "unreadable", "not-regular-file", "link-of-other-user",
                                      "invalid-pid-text", "name-not-text"};
const char* const probeProblemKeys[] = {"", "not-started", "timed-out", "no-output"};
const char* const restartResultKeys[] = {"", "succeeded", "exited", "signalled", "not-started"};
const char* const kindKeys[] = {"daemon", "gui"};

// N comes from the table itself, so a longer table needs no change here. A value outside it gives
// an empty string, which the callers that go through textOrNull() write as null.
template<int N>
QString keyOf(const char* const (&keys)[N], int value)
{
    return value >= 0 && value < N ? QString::fromLatin1(keys[value]) : QString();
}

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// ISODate has no milliseconds, so a time read back is the one written cut to whole seconds. For
// UTC it gives the 20 characters ending in Z that utcSeconds() reads without Qt's parser.
QJsonValue timeValue(const QDateTime& when)
{
    if (!when.isValid())
        return QJsonValue(QJsonValue::Null);
    return when.toUTC().toString(Qt::ISODate);
}

// The digits of "YYYY-MM-DDTHH:MM:SSZ", the form this class writes; -1
// for anything else.
template<typename Text>
qint64 utcSeconds(const Text& text)
{
    // "dddd-dd-ddTdd:dd:ddZ"
    if (text.size() != 20 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-')
            || text.at(10) != QLatin1Char('T') || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':')
            || text.at(19) != QLatin1Char('Z'))
        return -1;
    // One flag is shared by all six calls of number() and tested once after them. A character that
    // is no digit still goes into the sum, but with at most four characters a field the int cannot
    // overflow, and the result is thrown away.
    bool digits = true;
    const auto number = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) {
            const ushort c = text.at(i).unicode();
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + int(c - '0');
        }
        return value;
    };
    const int fields[6] = {number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
    if (!digits)
        return -1;
    const int year = fields[0];
    const int month = fields[1];
    const int day = fields[2];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Year 0, 30 February, hour 24 and second 60 all end here with -1, which leaves the text to
    // Qt's parser in timeFrom(). The month is tested before it indexes monthDays.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)
            || fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
        return -1;
    // Days since 1970-01-01 in the proleptic Gregorian calendar, counted
    // from March so that the leap day ends the year.
    const int y = month <= 2 ? year - 1 : year;
    // An era is 400 years, always 146097 days. As year is at least 1, y is at least 0 and the
    // divisions never round a negative number.
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    // March counts as month 0 and February as month 11, and (153 * m + 2) / 5 gives the days
    // before month m. 1 March gives 0; 29 February gives (153 * 11 + 2) / 5 + 28 = 365, the last
    // day of its year.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the number of days from 1 March of year 0 to 1970-01-01. For 2024-03-01, era is 5,
    // yearOfEra 24 and dayOfEra 8760 + 6 - 0 + 0 = 8766, so days is 730485 + 8766 - 719468 =
    // 19783, and midnight is 1709251200.
    const qint64 days = qint64(era) * 146097 + dayOfEra - 719468;
    return days * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5];
}

QJsonObject programObject(const RuntimeState::Program& p)
{
    // The keys must match the names in programMember(), which ignores one it does not know. The
    // restart count goes out as a double, exact up to 2^53. The restart status is null when there
    // was no restart or the command never started, so that a 0 there always comes from a command
    // that ran.
    return QJsonObject{
        {QStringLiteral("kind"), p.kind == RuntimeState::Program::Gui ? QStringLiteral("gui") : QStringLiteral("daemon")},
        {QStringLiteral("name"), p.name},
        {QStringLiteral("pidFile"), p.pidFile},
        {QStringLiteral("pidText"), p.pidText},
        {QStringLiteral("pidTextHidden"), p.pidTextHidden},
        {QStringLiteral("pidProblem"), textOrNull(RuntimeState::pidProblemKey(p.pidProblem))},
        {QStringLiteral("pidProblemDetail"), p.pidProblemDetail},
        {QStringLiteral("state"), RuntimeState::stateKey(p.state)},
        {QStringLiteral("probeProblem"), textOrNull(RuntimeState::probeProblemKey(p.probeProblem))},
        {QStringLiteral("restartResult"), textOrNull(RuntimeState::restartResultKey(p.restartResult))},
        {QStringLiteral("restartStatus"), p.restartResult == RuntimeState::Program::NoRestart
                                                  || p.restartResult == RuntimeState::Program::RestartNotStarted
                                                  ? QJsonValue(QJsonValue::Null) : QJsonValue(p.restartStatus)},
        {QStringLiteral("restartMessage"), p.restartMessage},
        {QStringLiteral("restartEnded"), timeValue(p.restartEnded)},
        {QStringLiteral("lastCheck"), timeValue(p.lastCheck)},
        {QStringLiteral("lastError"), timeValue(p.lastError)},
        {QStringLiteral("lastRestart"), timeValue(p.lastRestart)},
        {QStringLiteral("restarts"), double(p.restarts)},
        {QStringLiteral("restartsLastHour"), p.restartsLastHour},
        {QStringLiteral("consecutiveRestarts"), p.consecutiveRestarts},
        {QStringLiteral("processStart"), timeValue(p.processStart)},
        {QStringLiteral("intervalMs"), p.intervalMs},
    };
}

using Scalar = JsonCursor::Scalar;

// A member as QJsonValue would convert it; both readers share what a
// member means.
Scalar scalarOf(const QJsonValue& value)
{
    Scalar scalar;
    switch (value.type()) {
    case QJsonValue::Bool:
        scalar.type = Scalar::Bool;
        scalar.boolean = value.toBool();
        break;
    case QJsonValue::Double:
        scalar.type = Scalar::Number;
        scalar.number = value.toDouble();
        break;
    case QJsonValue::String:
        scalar.type = Scalar::String;
        scalar.text = value.toString();
        break;
    // Only the type is noted, not the content. parse() sends the "programs" array through here
    // too; stateMember() does not know that name, and the rows are read separately.
    case QJsonValue::Array:
    case QJsonValue::Object:
        scalar.type = Scalar::Other;
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return scalar;
}

QDateTime timeFrom(const Scalar& value)
{
    // Written in UTC with its offset; read back as that instant. The form
    // written is read directly, thousands of times per read; any other
    // ISO form through Qt's parser.
    if (value.type != Scalar::String)
        return QDateTime();
    // A plain value is a view into the document, any other has its own string; the template reads
    // both without a conversion.
    const qint64 seconds = value.isPlain ? utcSeconds(value.plain) : utcSeconds(value.text);
    // Besides text of another form, this passes over times before 1970, whose seconds are
    // negative: 1969-12-31T23:59:59Z gives -1, the same as a failure. Qt's parser then reads it
    // correctly.
    if (seconds >= 0)
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const QString text = value.toString();
    const QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    // A text without Z or an offset parses as local time, whose instant would depend on the
    // reader's time zone, so it counts as no time.
    return when.isValid() && when.timeSpec() != Qt::LocalTime ? when.toUTC() : QDateTime();
}

// The times of a row's members as the rows before it gave them: the rows
// of one pass carry one check time, and a text read again is the time
// read before. Only texts that stay in the document read are kept.
struct TimeCache {
    // Each time member has a slot of its own, because within a row the members usually differ
    // while one member tends to repeat from row to row. Count is no member but the size of both
    // arrays.
    enum Member { LastCheck, LastError, LastRestart, RestartEnded, ProcessStart, Count };
    // Views, not copies: the cache must not outlive the text being parsed. parseDirect() keeps it
    // as a local for that reason.
    QLatin1String text[Count];
    QDateTime when[Count];
};

QDateTime timeFrom(const Scalar& value, TimeCache* cache, TimeCache::Member member)
{
    // Without a cache, as when the row comes from Qt's tree, or for a text that is not a view into
    // the document, nothing may be stored and the time is simply parsed.
    if (!cache || value.type != Scalar::String || !value.isPlain)
        return timeFrom(value);
    QLatin1String& text = cache->text[member];
    // The slot holds only the last text, so a changed time replaces it. A text that gives no valid
    // time is remembered too, with its invalid result. The size test keeps a slot not yet filled
    // from matching an empty text.
    if (text.size() == 0 || text != value.plain) {
        text = value.plain;
        cache->when[member] = timeFrom(value);
    }
    return cache->when[member];
}

// A count or a PID as a whole number; 0 for one no qint64 holds (a
// conversion out of range would be undefined).
qint64 wholeNumber(double value)
{
    // 9.2e18 lies just below 2^63, about 9.223e18, where the conversion is still defined. A
    // fraction is dropped: 3.7 becomes 3.
    return value >= -9.2e18 && value <= 9.2e18 ? qint64(value) : 0;
}

// Which of keys the value is, without a string made for it; -1 for none.
// Codes read an unknown key as their first value: a newer writer's code is
// shown as no code rather than refusing the whole file.
template<int N>
int keyIndex(const char* const (&keys)[N], const Scalar& value)
{
    // null, the form in which an empty code is written, is no string and so gives -1, which the
    // callers for codes turn into index 0.
    if (value.type != Scalar::String)
        return -1;
    for (int i = 0; i < N; ++i) {
        if (value.isPlain ? value.plain == QLatin1String(keys[i]) : value.text == QLatin1String(keys[i]))
            return i;
    }
    return -1;
}

// Returns which member it was, a number of its own per name, or -1 for a
// name it does not know.
int programMember(RuntimeState::Program& p, QLatin1String key, const Scalar& value, bool& stateOk,
                  TimeCache* times = nullptr)
{
    // By length first: a thousand rows of twenty members each, compared
    // against every name in turn, cost more than reading them.
    const auto named = [&key](const char* name) { return key == QLatin1String(name); };
    // A new member belongs under the case of its name's exact length, or it is never found. The
    // number it returns must be unused in this function and below 32, as parseDirect() keeps the
    // members seen as bits of a quint32.
    switch (key.size()) {
    case 4:
        if (named("name")) {
            p.name = value.toString();
            return 0;
        }
        if (named("kind")) {
            // Anything but "gui", a missing or unknown kind included, reads as a daemon.
            p.kind = keyIndex(kindKeys, value) == 1 ? RuntimeState::Program::Gui : RuntimeState::Program::Daemon;
            return 1;
        }
        break;
    case 5:
        if (named("state")) {
            // Unlike the codes, an unknown state is not read as the first value: stateOk stays
            // false and both readers refuse the row, as a program whose check result cannot be
            // told has nothing sensible to show. A row without this member fails too, since the
            // callers start with stateOk false.
            const int state = keyIndex(stateKeys, value);
            stateOk = state >= 0;
            p.state = stateOk ? RuntimeState::Program::State(state) : RuntimeState::Program::NeverChecked;
            return 2;
        }
        break;
    case 7:
        if (named("pidText")) {
            p.pidText = value.toString();
            return 3;
        }
        if (named("pidFile")) {
            p.pidFile = value.toString();
            return 4;
        }
        break;
    case 8:
        if (named("restarts")) {
            p.restarts = wholeNumber(value.toDouble());
            return 5;
        }
        break;
    case 9:
        if (named("lastCheck")) {
            p.lastCheck = timeFrom(value, times, TimeCache::LastCheck);
            return 6;
        }
        if (named("lastError")) {
            p.lastError = timeFrom(value, times, TimeCache::LastError);
            return 7;
        }
        break;
    case 10:
        if (named("pidProblem")) {
            // qMax turns the -1 of an unknown or null key into 0, the value for no problem; cast
            // as it is, -1 would be outside the table.
            p.pidProblem = RuntimeState::Program::PidProblem(qMax(0, keyIndex(pidProblemKeys, value)));
            return 8;
        }
        if (named("intervalMs")) {
            p.intervalMs = value.toInt();
            return 9;
        }
        break;
    case 11:
        if (named("lastRestart")) {
            p.lastRestart = timeFrom(value, times, TimeCache::LastRestart);
            return 10;
        }
        break;
    case 12:
        if (named("probeProblem")) {
            p.probeProblem = RuntimeState::Program::ProbeProblem(qMax(0, keyIndex(probeProblemKeys, value)));
            return 11;
        }
        if (named("restartEnded")) {
            p.restartEnded = timeFrom(value, times, TimeCache::RestartEnded);
            return 12;
        }
        if (named("processStart")) {
            p.processStart = timeFrom(value, times, TimeCache::ProcessStart);
            return 13;
        }
        break;
    case 13:
        if (named("pidTextHidden")) {
            p.pidTextHidden = value.toBool();
            return 14;
        }
        if (named("restartResult")) {
            p.restartResult = RuntimeState::Program::RestartResult(qMax(0, keyIndex(restartResultKeys, value)));
            return 15;
        }
        if (named("restartStatus")) {
            p.restartStatus = value.toInt();
            return 16;
        }
        break;
    case 14:
        if (named("restartMessage")) {
            p.restartMessage = value.toString();
            return 17;
        }
        break;
    case 16:
        if (named("pidProblemDetail")) {
            p.pidProblemDetail = value.toString();
            return 18;
        }
        if (named("restartsLastHour")) {
            p.restartsLastHour = value.toInt();
            return 19;
        }
        break;
    case 19:
        if (named("consecutiveRestarts")) {
            p.consecutiveRestarts = value.toInt();
            return 20;
        }
        break;
    default:
        break;
    }
    return -1;
}

// The top-level members but the rows; format says which format it is.
int stateMember(RuntimeState& state, QLatin1String key, const Scalar& value, int& format, QString& startTicks)
{
    if (key == QLatin1String("format")) {
        // Only noted here. The readers compare it with FORMAT after their pass, since members may
        // come in any order.
        format = value.toInt();
        return 0;
    }
    if (key == QLatin1String("pid")) {
        state.pid = wholeNumber(value.toDouble());
        return 1;
    }
    if (key == QLatin1String("startTicks")) {
        // Kept as text until the end: the ticks are a 64-bit number, and a JSON number, read as a
        // double, would lose digits above 2^53. The callers convert it, and a missing member then
        // fails as an empty text.
        startTicks = value.toString();
        return 2;
    }
    if (key == QLatin1String("started")) {
        state.started = timeFrom(value);
        return 3;
    }
    if (key == QLatin1String("bootId")) {
        state.bootId = value.toString();
        return 4;
    }
    if (key == QLatin1String("executable")) {
        state.executable = value.toString();
        return 5;
    }
    if (key == QLatin1String("runDirectory")) {
        state.runDirectory = value.toString();
        return 6;
    }
    if (key == QLatin1String("logFile")) {
        state.logFile = value.toString();
        return 7;
    }
    if (key == QLatin1String("published")) {
        state.published = timeFrom(value);
        return 8;
    }
    if (key == QLatin1String("omittedPrograms")) {
        state.omittedPrograms = value.toInt();
        return 9;
    }
    return -1;
}

bool programFrom(const QJsonObject& o, RuntimeState::Program& p)
{
    // One pass over the members: a thousand rows of lookups by name cost
    // more than the parse itself.
    bool stateOk = false;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        // The QLatin1String below is only a view, so the bytes need a variable that lives through
        // the call. A character outside Latin-1 becomes '?', which occurs in no known name, so
        // such a key cannot pass for one.
        const QByteArray key = it.key().toLatin1();
        programMember(p, QLatin1String(key), scalarOf(it.value()), stateOk);
    }
    // The name and a known state are what a row must have; other members left out keep their
    // defaults.
    return stateOk && !p.name.isEmpty();
}

// The state read straight from the text, without Qt's JSON tree: false
// for any text it does not take or any document that is not a complete
// state, which Qt's reader then reads and words.
bool parseDirect(const QByteArray& text, RuntimeState& state)
{
    // The cursor, and with it key, plain values and the time cache, points into text, which must
    // stay unchanged until this function returns.
    JsonCursor cursor(text.constData(), text.constData() + text.size());
    if (!cursor.enterObject())
        return false;
    int format = 0;
    QString startTicks;
    QLatin1String key;
    Scalar value;
    // A member given twice is left to Qt's reader: which of them its tree
    // keeps is its own affair.
    const auto once = [](quint32& seen, int member) {
        // An unknown name may occur twice, as neither value is used.
        if (member < 0)
            return true;
        // Member 3 has bit 8, for example. The highest number returned, 20 in programMember(),
        // fits well within the 32 bits.
        const quint32 bit = quint32(1) << member;
        const bool first = !(seen & bit);
        seen |= bit;
        return first;
    };
    // This mask covers the top level only; each row has its own, since the numbers of the two
    // member functions overlap.
    quint32 seen = 0;
    bool rowsSeen = false;
    TimeCache times;
    // A name it does not know must still be a key Qt reads the same.
    const auto known = [&cursor, &key](int member) { return member >= 0 || cursor.checkKey(key); };
    while (cursor.nextMember(key)) {
        if (key != QLatin1String("programs")) {
            if (!cursor.scalar(value))
                return false;
            // The member is set before the checks for unknown and repeated names, so a refusal can
            // leave state half filled. parse() therefore passes a scratch object.
            const int member = stateMember(state, key, value, format, startTicks);
            if (!known(member) || !once(seen, member))
                return false;
            continue;
        }
        // A second "programs" is refused like any other repeated member; it needs a flag of its
        // own because it never gets a number.
        if (rowsSeen || !cursor.enterArray())
            return false;
        rowsSeen = true;
        while (cursor.nextElement()) {
            RuntimeState::Program p;
            bool stateOk = false;
            quint32 rowSeen = 0;
            if (!cursor.enterObject())
                return false;
            while (cursor.nextMember(key)) {
                if (!cursor.scalar(value))
                    return false;
                const int member = programMember(p, key, value, stateOk, &times);
                if (!known(member) || !once(rowSeen, member))
                    return false;
            }
            // The member loop ends at the end of the object and on bad text alike, so failed()
            // must be asked before the row is taken.
            if (cursor.failed() || !stateOk || p.name.isEmpty())
                return false;
            state.programs << p;
        }
        if (cursor.failed())
            return false;
    }
    bool ok = false;
    state.startTicks = startTicks.toULongLong(&ok);
    // The format is tested last, so a file of another format is read in vain here once, and then
    // again by Qt's reader, which names the format in its error. A document without "programs"
    // passes as a state with no rows.
    return cursor.finish() && format == RuntimeState::FORMAT && ok && state.pid > 0 && !state.executable.isEmpty();
}

QString errnoText(const char* step, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(step), qt_error_string(error));
}

void setError(QString* errorString, const QString& text)
{
    if (errorString)
        *errorString = text;
}

// Group and others may not write; the owner is the caller or root.
bool directoryTrusted(const struct stat& st, uid_t owner, QString* errorString)
{
    // prepareDirectory() passes an lstat() result, so a symbolic link, even one to a directory,
    // ends here.
    if (!S_ISDIR(st.st_mode)) {
        setError(errorString, QStringLiteral("not a directory"));
        return false;
    }
    if (st.st_uid != owner && st.st_uid != 0) {
        setError(errorString, QStringLiteral("directory owned by user %1").arg(st.st_uid));
        return false;
    }
    // Whoever can write to the directory can swap the file in it, whatever the file's own mode.
    // 0755 passes; 0775 does not, nor does 01777, as the sticky bit is not considered.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        setError(errorString, QStringLiteral("directory writable by others"));
        return false;
    }
    return true;
}

} // namespace

QString RuntimeState::stateKey(Program::State state)
{
    return QString::fromLatin1(stateKeys[state]);
}

QString RuntimeState::pidProblemKey(Program::PidProblem problem)
{
    return keyOf(pidProblemKeys, problem);
}

QString RuntimeState::probeProblemKey(Program::ProbeProblem problem)
{
    return keyOf(probeProblemKeys, problem);
}

QString RuntimeState::restartResultKey(Program::RestartResult result)
{
    return keyOf(restartResultKeys, result);
}

QString RuntimeState::restartMessageFrom(const QByteArray& errorOutput)
{
    // Only the first line is kept; without a newline that is the whole output. If the output
    // starts with an empty line, the message is empty.
    const int newline = errorOutput.indexOf('\n');
    QByteArray line = newline < 0 ? errorOutput : errorOutput.left(newline);
    if (line.endsWith('\r'))
        line.chop(1);
    // A reader shows it on one line of a table: nothing in it may end or
    // reorder that line.
    QString text = LogText::escaped(QString::fromUtf8(line).trimmed());
    // The limit counts the escaped text, which is what gets stored, so escapes use up some of it.
    if (text.size() > MAX_RESTART_MESSAGE_CHARS) {
        int length = MAX_RESTART_MESSAGE_CHARS;
        // The last character kept would be the first half of a surrogate pair whose second half is
        // cut off. Dropping it makes the message one shorter instead of leaving half a character.
        if (text.at(length - 1).isHighSurrogate())
            --length;
        text.truncate(length);
    }
    return text;
}

QByteArray RuntimeState::serialize() const
{
    QJsonObject root{
        {QStringLiteral("format"), FORMAT},
        {QStringLiteral("pid"), double(pid)},
        {QStringLiteral("startTicks"), QString::number(startTicks)},
        {QStringLiteral("started"), timeValue(started)},
        {QStringLiteral("bootId"), bootId},
        {QStringLiteral("executable"), executable},
        {QStringLiteral("runDirectory"), runDirectory},
        {QStringLiteral("logFile"), logFile},
        {QStringLiteral("published"), timeValue(published)},
    };
    // Rows beyond the bound are counted, not written: the file stays one
    // small read whatever the PID directory holds.
    QByteArray head = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // The 64 bytes cover what is added after this count: ,"omittedPrograms": with ten digits is 29
    // bytes, ,"programs":[] is 14 and the final newline 1, together 44. A longer or further member
    // added below must still fit in them.
    qint64 size = head.size() + 64;
    // Each row is written once, its text both measured and kept: the state
    // is published after every pass and GUI check, with a row a program.
    QByteArray rows;
    int omitted = omittedPrograms;
    for (const Program& p : programs) {
        const QByteArray row = QJsonDocument(programObject(p)).toJson(QJsonDocument::Compact);
        // One more for the comma between rows; the first row has none, so the count errs on the
        // large side by a byte.
        const qint64 rowSize = row.size() + 1;
        // Once one row is left out, all after it are too, even if they would fit. With 100 bytes
        // left, a row of 300 is omitted, and so is one of 80 behind it; the rows written are thus
        // the beginning of the list, without gaps.
        if (omitted > 0 || size + rowSize > MAX_BYTES) {
            ++omitted;
            continue;
        }
        size += rowSize;
        if (!rows.isEmpty())
            rows += ',';
        rows += row;
    }
    root.insert(QStringLiteral("omittedPrograms"), omitted);
    root.insert(QStringLiteral("programs"), QJsonArray());
    QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // The rows go into the empty array as Qt would have written them there.
    // Qt escapes every quote inside a string, so only the key itself reads
    // "programs":[] with bare quotes.
    const QByteArray emptyRows = "\"programs\":[]";
    const int at = text.indexOf(emptyRows);
    // The empty text tells save() that nothing usable was built, so it leaves the existing file
    // alone.
    if (at < 0)
        return QByteArray();
    // The pattern is 13 characters long, so at + 12 is the place between the two brackets.
    text.insert(at + emptyRows.size() - 1, rows);
    return text + '\n';
}

bool RuntimeState::parse(const QByteArray& text, RuntimeState& state, QString* errorString)
{
    {
        // A fresh object, so that a failed attempt leaves nothing behind in the caller's state.
        RuntimeState direct;
        if (parseDirect(text, direct)) {
            state = direct;
            return true;
        }
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (!document.isObject()) {
        // This covers text that is no JSON as well as valid JSON whose top level is an array. The
        // caller's state is still untouched here; on the later failures it is left partly filled
        // and must not be used.
        setError(errorString, QStringLiteral("not a state document: %1").arg(parseError.errorString()));
        return false;
    }
    const QJsonObject root = document.object();
    // Members that the document lacks must get their defaults, not values left from an earlier
    // read into the same object.
    state = RuntimeState();
    int format = 0;
    QString startTicks;
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        const QByteArray key = it.key().toLatin1();
        stateMember(state, QLatin1String(key), scalarOf(it.value()), format, startTicks);
    }
    if (format != FORMAT) {
        setError(errorString, QStringLiteral("unknown format %1").arg(format));
        return false;
    }
    bool ok = false;
    state.startTicks = startTicks.toULongLong(&ok);
    if (!ok || state.pid <= 0 || state.executable.isEmpty()) {
        setError(errorString, QStringLiteral("incomplete state document"));
        return false;
    }
    // An absent "programs", or one that is not an array, gives no rows and no error. An element
    // that is not an object becomes an empty one, and programFrom() refuses it for want of a
    // state.
    for (const QJsonValue& value : root.value(QStringLiteral("programs")).toArray()) {
        Program p;
        if (!programFrom(value.toObject(), p)) {
            setError(errorString, QStringLiteral("malformed program entry"));
            return false;
        }
        state.programs << p;
    }
    return true;
}

QString RuntimeState::runDirectoryKey(const QString& runPath)
{
    const QFileInfo info(runPath);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() resolves links, so different spellings of one directory give one key,
    // but it is empty for a path that does not exist. Then the path is only made absolute and
    // tidied as text, links unresolved, so the key can change once the directory exists.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString RuntimeState::directoryFor(const QByteArray& runtimeDirectoryEnv, const QString& runPath)
{
    // systemd may list several directories, separated by colons; ours is
    // the only one the unit asks for.
    const QByteArray first = runtimeDirectoryEnv.split(':').value(0);
    // "/run/a:/run/b" gives "/run/a". An unset or empty variable, or one starting with a colon,
    // leads to the fallback below runPath.
    if (!first.isEmpty())
        return QFile::decodeName(first);
    return runPath + QLatin1Char('/') + QLatin1String(FALLBACK_DIRECTORY);
}

QStringList RuntimeState::candidateDirectories(const QString& runPath)
{
    // The empty variable makes directoryFor() give its fallback, so both places a state may be in
    // are listed, systemd's first.
    return {QString::fromLatin1(SYSTEMD_DIRECTORY), directoryFor(QByteArray(), runPath)};
}

bool RuntimeState::prepareDirectory(const QString& directory, QString* errorString)
{
    const QByteArray path = QFile::encodeName(directory);
    // Only the last part of the path is created; a missing parent is an error. EEXIST says nothing
    // about what is there, so the checks below apply to an existing entry as much as to a new
    // directory. An existing directory's mode is not changed.
    if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) {
        setError(errorString, errnoText("mkdir", errno));
        return false;
    }
    struct stat st;
    // lstat rather than stat, so that a symbolic link under this name is seen as a link and
    // refused instead of followed.
    if (::lstat(path.constData(), &st) != 0) {
        setError(errorString, errnoText("lstat", errno));
        return false;
    }
    return directoryTrusted(st, ::geteuid(), errorString);
}

bool RuntimeState::save(const QString& directory, QString* errorString) const
{
    const QByteArray path = QFile::encodeName(directory);
    // The file is replaced relative to this descriptor, so it lands in the directory opened here
    // even if the path is renamed meanwhile. O_NOFOLLOW refuses a link as the last part of the
    // path.
    const posixio::ScopedFd dir(posixio::safeOpen(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.isOpen()) {
        setError(errorString, errnoText("open", errno));
        return false;
    }
    const QByteArray text = serialize();
    if (text.isEmpty()) {
        setError(errorString, QStringLiteral("the state could not be put into text"));
        return false;
    }
    posixio::ReplaceOptions options;
    // Other users may read the state, as a tool run by one of them needs to; only the owner may
    // write it.
    options.mode = 0644;
    options.durable = false;
    const int error = posixio::replaceFileAt(dir.get(), FILE_NAME, text.constData(), size_t(text.size()), options);
    if (error != 0) {
        setError(errorString, errnoText("replace", error));
        return false;
    }
    return true;
}

bool RuntimeState::load(const QString& directory, RuntimeState& state, QString* errorString)
{
    const QByteArray path = QFile::encodeName(directory);
    const posixio::ScopedFd dir(posixio::safeOpen(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.isOpen()) {
        setError(errorString, errnoText("open", errno));
        return false;
    }
    struct stat dirStat;
    if (::fstat(dir.get(), &dirStat) != 0) {
        setError(errorString, errnoText("stat", errno));
        return false;
    }
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the type check
    // below then refuses it. All checks use the opened descriptors, so they hold for the very file
    // that is read.
    const posixio::ScopedFd file(posixio::safeOpenAt(dir.get(), FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        setError(errorString, errnoText("open", errno));
        return false;
    }
    struct stat fileStat;
    if (::fstat(file.get(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode)) {
        setError(errorString, QStringLiteral("not a regular file"));
        return false;
    }
    // The file must be root's or of the same owner as its directory. With a directory of user
    // 1000, files of 1000 and of root pass and one of 1001 does not; in root's directory only
    // root's pass. The reading user plays no part, so anyone may read another user's state.
    if (fileStat.st_uid != 0 && fileStat.st_uid != dirStat.st_uid) {
        setError(errorString, QStringLiteral("file owned by user %1, directory by user %2")
                         .arg(fileStat.st_uid).arg(dirStat.st_uid));
        return false;
    }
    // A file of root's is as good as the directory owner's own.
    if (!directoryTrusted(dirStat, fileStat.st_uid == 0 ? dirStat.st_uid : fileStat.st_uid, errorString))
        return false;
    // Tested before mapping, so an oversized file costs nothing. It is the bound within which
    // serialize() fits its rows, so raising it for a writer calls for readers that have the new
    // value too.
    if (qint64(fileStat.st_size) > MAX_BYTES) {
        setError(errorString, QStringLiteral("larger than %1 bytes").arg(MAX_BYTES));
        return false;
    }
    const MappedFile mapped(file.get(), size_t(fileStat.st_size));
    if (!mapped.isValid()) {
        setError(errorString, errnoText("mmap", errno));
        return false;
    }
    const QByteArray text = mapped.text();
    if (!parse(text, state, errorString))
        return false;
    // Set after parse(), which replaces the whole state and would wipe it out. The owner comes
    // from the file system, not from the document, so the content cannot claim another one.
    state.fileOwner = fileStat.st_uid;
    return true;
}
