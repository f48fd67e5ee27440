// tendwellctl's reading and rendering pieces: the runtime state the
// service publishes and the rules that decide whether to trust it, the
// stale verdicts of the check record, and the outputs' escaping and shape.

#include "jsonreport.h"
#include "metricsreport.h"
#include "statetrust.h"
#include "statuscollector.h"
#include "statusreport.h"
#include "statustable.h"
#include "textfilewriter.h"
#include "textreport.h"
#include "versionlist.h"

#include <posixio.h>
#include <procstat.h>
#include <runtimestate.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Opening with WriteOnly truncates an existing file, and the handle closes when file goes out of
// scope, so a reader can open the path once the call has returned. Empty content counts as
// success, as write() gives 0 and the size is 0; the "empty" row of runtimeStateFileBounds depends
// on that.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Tests address the two rows by index: programs[0] is the failed daemon and programs[1] the GUI
// with a probe error. PID, start ticks, boot ID and executable are also the baseline that
// verifyService compares its process against, so a change here must be matched in
// verifyService_data. Fields not set keep the defaults of the struct.
RuntimeState sampleState()
{
    RuntimeState state;
    state.pid = 4242;
    state.startTicks = 987654321;
    state.started = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    state.bootId = QStringLiteral("b1");
    state.executable = QStringLiteral("/usr/sbin/tendwell");
    state.runDirectory = QStringLiteral("/var/lib/x/run");
    state.logFile = QStringLiteral("/var/log/x/tendwell_20260301-100000.log");
    RuntimeState::Program daemon;
    // Quotes, a newline and U+2028 in one name make each round trip through serialize() and
    // parse() also a test of the string escaping.
    daemon.name = QStringLiteral("it's \"q\"\n\u2028");
    daemon.pidText = QStringLiteral("17");
    daemon.state = RuntimeState::Program::Failed;
    daemon.lastCheck = QDateTime(QDate(2026, 3, 1), QTime(10, 6, 0), Qt::UTC);
    // The error is a second after the check, 10:06:01, and the restart below shares that instant.
    // rowFactsWorded and pidFilesOfOneName add their own seconds to lastRestart to get the end of
    // a restart.
    daemon.lastError = daemon.lastCheck.addSecs(1);
    daemon.lastRestart = daemon.lastError;
    daemon.restarts = 25;
    daemon.restartsLastHour = 4;
    daemon.consecutiveRestarts = 3;
    daemon.intervalMs = 120000;
    RuntimeState::Program gui;
    gui.kind = RuntimeState::Program::Gui;
    gui.name = QStringLiteral("GUI");
    gui.state = RuntimeState::Program::ProbeError;
    state.programs << daemon << gui;
    return state;
}

// Times in the form the service writes, valid and not, and in others.
const std::initializer_list<const char*>& timeTexts()
{
    // The list has to be static: an initializer_list only points at its elements, and that array
    // lives as long as the list object it was made for. Among the dates, 2000 is a leap year
    // because 400 divides it and 2100 is not, so 29 February is valid in the first and not in the
    // second. The last text has no offset and is local time to Qt.
    static const std::initializer_list<const char*> texts{
        "1970-01-01T00:00:00Z", "2026-03-01T10:06:00Z", "2024-02-29T23:59:59Z",
        "2000-02-29T12:00:00Z", "2100-02-28T00:00:01Z", "2100-02-29T00:00:00Z",
        "2023-02-29T00:00:00Z", "2026-12-31T23:59:59Z", "2026-13-01T00:00:00Z",
        "2026-04-31T00:00:00Z", "2026-04-30T24:00:00Z", "9999-12-31T23:59:59Z",
        "1969-12-31T23:59:59Z", "2026-03-01T11:06:00+01:00", "2026-03-01T10:06:00"};
    return texts;
}

// The values are wide ones, a seven-digit PID, 12345 restarts and 400 days of uptime, which
// tableFitsEightyColumns needs to fill its columns. The process start is counted back from
// lastCheck, so the uptime as of the check is 400 * 86400 = 34560000 seconds whatever time a test
// sets as now.
ProgramStatus row(const QString& name, ProgramStatus::State state)
{
    ProgramStatus r;
    r.name = name;
    r.state = state;
    r.pidText = QStringLiteral("1234567");
    r.restartsKnown = true;
    r.restarts = 12345;
    r.restartsLastHour = 12;
    r.lastCheck = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    r.processStart = r.lastCheck.addDays(-400);
    return r;
}

} // namespace

// QTest keeps column values in QVariant-like storage by type, so addColumn and QFETCH need these
// enums registered. The macro specializes a template and has to stand at global scope, ahead of
// the functions that use the types.
Q_DECLARE_METATYPE(StatusReport::ServiceState)
Q_DECLARE_METATYPE(ProgramStatus::State)

class TestCtlReading : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs private slots in the order declared here. Before a slot it looks for one of the
    // same name ending in _data, calls it to fill the table, and then runs the slot once for each
    // row. The pairing is by name alone, so both halves have to be renamed together.
    void runtimeStateRoundTrip();
    void runtimeStateBounded();
    void runtimeStateTextIsQtsOwn();
    void runtimeStateReadAsQtReadsIt_data();
    void runtimeStateReadAsQtReadsIt();
    void runtimeStateRowsGivenTwice();
    void runtimeStateTimesAsQtReadsThem_data();
    void runtimeStateTimesAsQtReadsThem();
    void runtimeStateTimesOfManyRows();
    void runtimeStateTrust_data();
    void runtimeStateTrust();
    void runtimeStateFileBounds_data();
    void runtimeStateFileBounds();
    void runtimeStateNamesItsTree();

    void verifyService_data();
    void verifyService();
    void stateChain_data();
    void stateChain();
    void stateFileWriter_data();
    void stateFileWriter();
    void relativeWorkDir_data();
    void relativeWorkDir();
    void overdueChecksAreSaid();
    void recordedVerdict_data();
    void recordedVerdict();

    void procStat_data();
    void procStat();
    void ownEntryAsAnotherProcessSeesIt();

    void printable_data();
    void printable();
    void labelEscaping_data();
    void labelEscaping();
    void metricsLabelsOfNames_data();
    void metricsLabelsOfNames();
    void metricsNumber_data();
    void metricsNumber();
    void relativeAge_data();
    void relativeAge();
    void duration_data();
    void duration();
    void jsonTimeAsQt_data();
    void jsonTimeAsQt();
    void tableFitsEightyColumns();
    void jsonHasEveryColumn();
    void jsonTimesOfManyRows();
    void longReportsInPieces_data();
    void longReportsInPieces();
    void statusTextInPieces();
    void exitStatus_data();
    void exitStatus();
    void rowFactsWorded_data();
    void rowFactsWorded();
    void pidFilesOfOneName();

    void textfileDirectoryRules_data();
    void textfileDirectoryRules();
    void textfileRefusesForeignLink();

private:
    // Declared outside the slots section, so QTest does not run it as a test. QVERIFY and QCOMPARE
    // leave only the function they stand in: after a failure in here the calling slot would carry
    // on, which is why both callers make this call their last step.
    static void compareWithQtReading(const QByteArray& text, const QString& name);
};

// Writes the sample with serialize(), reads it back with parse() and compares field by field. The
// rows must come back in their order, as the checks below take the daemon at index 0 and the GUI
// at index 1.
void TestCtlReading::runtimeStateRoundTrip()
{
    const RuntimeState state = sampleState();
    RuntimeState read;
    QString error;
    QVERIFY2(RuntimeState::parse(state.serialize(), read, &error), qPrintable(error));
    QCOMPARE(read.pid, state.pid);
    QCOMPARE(read.startTicks, state.startTicks);
    QCOMPARE(read.started, state.started);
    QCOMPARE(read.bootId, state.bootId);
    QCOMPARE(read.executable, state.executable);
    QCOMPARE(read.runDirectory, state.runDirectory);
    QCOMPARE(read.logFile, state.logFile);
    QCOMPARE(read.programs.size(), 2);
    const RuntimeState::Program& d = read.programs.at(0);
    QCOMPARE(d.name, state.programs.at(0).name);
    QCOMPARE(d.state, RuntimeState::Program::Failed);
    QCOMPARE(d.lastCheck, state.programs.at(0).lastCheck);
    QCOMPARE(d.lastRestart, state.programs.at(0).lastRestart);
    // QCOMPARE wants the same type on both sides, and the restart count is 64 bits wide while the
    // hourly and consecutive counts are plain int.
    QCOMPARE(d.restarts, qint64(25));
    QCOMPARE(d.restartsLastHour, 4);
    QCOMPARE(d.consecutiveRestarts, 3);
    QCOMPARE(d.intervalMs, 120000);
    QCOMPARE(read.programs.at(1).kind, RuntimeState::Program::Gui);
    QCOMPARE(read.programs.at(1).state, RuntimeState::Program::ProbeError);
    // Times are stored in UTC with their offset, so no reader's zone moves them.
    QVERIFY(state.serialize().contains("\"lastCheck\":\"2026-03-01T10:06:00Z\""));

    // Four ways to be no state: an object cut short, one with format 99 and nothing else, an array
    // at the top, and a PID of 0. Only the return value matters here; read still holds the earlier
    // result or whatever the refused call left.
    for (const QByteArray& bad : {QByteArray("{"), QByteArray("{\"format\":99}"), QByteArray("[]"),
                                  QByteArray("{\"format\":1,\"pid\":0}")})
        QVERIFY2(!RuntimeState::parse(bad, read, &error), bad.constData());
}

// Each name has 31 fixed characters, one to five digits and 60 times x, so at least 92. Over 20000
// rows the names alone come to more than 1.8 million bytes, and the test counts on that being too
// much for MAX_BYTES.
void TestCtlReading::runtimeStateBounded()
{
    RuntimeState state = sampleState();
    const RuntimeState::Program model = state.programs.first();
    state.programs.clear();
    for (int i = 0; i < 20000; ++i) {
        RuntimeState::Program p = model;
        p.name = QStringLiteral("daemon-with-a-rather-long-name-%1").arg(i) + QString(60, QLatin1Char('x'));
        state.programs << p;
    }
    // serialize() has to keep to the bound by leaving rows out, since load() refuses a file even
    // one byte longer. The text must stay a whole document after the cut, which the parse() below
    // proves.
    const QByteArray text = state.serialize();
    QVERIFY2(text.size() <= RuntimeState::MAX_BYTES, qPrintable(QString::number(text.size())));
    RuntimeState read;
    // The error argument may be null. compareWithQtReading relies on the same when it reads Qt's
    // copy of a text, where the call may also be refused.
    QVERIFY(RuntimeState::parse(text, read, nullptr));
    QVERIFY(read.omittedPrograms > 0);
    // Rows kept and rows left out must add up to the number given, so that a reader can say how
    // many programs it is not showing. A row dropped without being counted would fail here.
    QCOMPARE(read.programs.size() + read.omittedPrograms, 20000);
}

// Serializes the state with no rows, one and two, then compares the bytes with what Qt prints for
// the same document. serialize() can therefore be used wherever Qt's compact form is expected.
void TestCtlReading::runtimeStateTextIsQtsOwn()
{
    // Values that read like the rows' key must not draw the rows to them.
    RuntimeState state = sampleState();
    state.executable = QStringLiteral("/opt/\"programs\":[]/tendwell");
    state.logFile = QStringLiteral("\"programs\":[");
    state.programs[1].name = QStringLiteral("\"programs\":[]");
    for (int rows : {0, 1, 2}) {
        RuntimeState shown = state;
        // The look-alike name is in the second row, so it is written only when rows is 2. The
        // passes with 0 and 1 test the top-level strings alone, and the one with 0 also an empty
        // array.
        shown.programs = state.programs.mid(0, rows);
        const QByteArray text = shown.serialize();
        const QJsonDocument document = QJsonDocument::fromJson(text);
        QVERIFY2(document.isObject(), text.constData());
        // Qt's tree keeps the members of an object sorted by key, so equal bytes also fix the
        // order in which serialize() writes them. A new member has to go to its sorted place or
        // this comparison fails. The final newline is the one byte Qt does not write.
        QCOMPARE(text, document.toJson(QJsonDocument::Compact) + '\n');
        QCOMPARE(document.object().value(QStringLiteral("programs")).toArray().size(), rows);
        QCOMPARE(document.object().value(QStringLiteral("executable")).toString(), state.executable);
    }
}

void TestCtlReading::runtimeStateReadAsQtReadsIt_data()
{
    // The state is read straight from its text, not through Qt's tree: any
    // spelling of a document means what it means to Qt's reader, and one
    // Qt refuses is refused.
    QTest::addColumn<QByteArray>("text");
    // A null string here means that no name is compared. The helper looks at the name only after
    // the text has been accepted, and then it also wants exactly one row.
    QTest::addColumn<QString>("name");   // of the first row, when read
    const QByteArray head = "{\"format\":2,\"pid\":812,\"startTicks\":\"99\",\"executable\":\"/usr/sbin/tendwell\",";
    // The name argument is raw JSON with its own quotes, so a row can hold any escape or broken
    // byte. The second argument is put in ahead of the rows and must end in a comma, as "programs"
    // follows it directly.
    const auto doc = [&](const QByteArray& name, const QByteArray& more = QByteArray()) {
        return head + more + "\"programs\":[{\"name\":" + name + ",\"state\":\"passed\",\"pidText\":\"17\","
                "\"lastCheck\":\"2026-03-01T10:06:00Z\",\"restarts\":25,\"restartStatus\":3}]}";
    };
    QTest::newRow("as written") << doc("\"alpha\"") << QStringLiteral("alpha");
    // The NUL is appended as QChar(0) and is part of the expected name. A reader that stopped at
    // it would give a name one character short.
    QTest::newRow("escapes") << doc("\"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t\\u00e9\\u0000\"")
                             << QStringLiteral("q\"b\\s/\b\f\n\r\t\u00e9") + QChar(0);
    // The pair has to be joined into one code point: 0x10000 + (0xd83d - 0xd800) * 0x400 + (0xde00
    // - 0xdc00) = 0x1f600, which is the four UTF-8 bytes on the right.
    QTest::newRow("surrogate pair escaped") << doc("\"\\ud83d\\ude00\"") << QString::fromUtf8("\xf0\x9f\x98\x80");
    // Characters of two, three and four bytes: U+00E9, U+2028 and U+1F600. They stand in the text
    // unescaped.
    QTest::newRow("UTF-8 of every length") << doc("\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\"")
                                           << QString::fromUtf8("\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80");
    // The state comes before the name in this row, so the reader may not count on the order of
    // members either.
    QTest::newRow("white space everywhere")
            << QByteArray(" {\n \"format\" : 2 ,\t\"pid\":812,\"startTicks\":\"99\",\"executable\":\"/x\",\r\n"
                          "\"programs\" : [ { \"state\" : \"failed\" , \"name\" : \"b\" } ] }\n ")
            << QStringLiteral("b");
    // To pass over a member it does not know, the reader has to follow the brackets inside it and
    // end exactly at the comma before "programs". A skip that stopped at the first closing brace
    // would go on reading in the middle of the value.
    QTest::newRow("unknown members, nested") << doc("\"c\"", "\"future\":{\"a\":[1,{\"b\":null}],\"c\":true},")
                                             << QStringLiteral("c");
    // Members given twice are read as Qt's tree keeps them (rows given
    // twice: runtimeStateRowsGivenTwice()).
    QTest::newRow("a member given twice")
            << QByteArray(head + "\"startTicks\":\"2Z\",\"startTicks\":\"98\",\"startTicks\":\"9876.log\","
                                 "\"startTicks\":\"7\",\"programs\":[{\"name\":\"o\",\"name\":\"p\",\"state\":\"passed\"}]}")
            << QString();
    // 1.5e1 is the whole number 15, spelled with a fraction and an exponent. Qt's copy of the text
    // spells it 15, and both spellings must lead to the same count.
    QTest::newRow("numbers Qt reads as doubles") << doc("\"e\"", "\"omittedPrograms\":1.5e1,\"extra\":-0.25,")
                                                 << QStringLiteral("e");
    QTest::newRow("a fraction where a count belongs")
            << QByteArray(head + "\"programs\":[{\"name\":\"f\",\"state\":\"passed\",\"restartStatus\":2.5}]}")
            << QStringLiteral("f");
    // 4294967296 is 2 to the power of 32, so keeping just the low 32 bits would turn it into 0
    // without notice.
    QTest::newRow("a number beyond int") << doc("\"g\"", "\"omittedPrograms\":4294967296,") << QStringLiteral("g");
    // Beyond what a qint64 holds: no conversion out of range (the fuzzer's
    // find), a PID of 0 refused, a count of 0.
    QTest::newRow("a PID beyond any number")
            << QByteArray("{\"format\":2,\"pid\":1.5e32,\"startTicks\":\"9\",\"executable\":\"/x\",\"programs\":[]}")
            << QString();
    // The largest qint64, 9223372036854775807, has 19 digits as well, so the number of digits
    // alone does not tell whether a count fits.
    QTest::newRow("a count of 19 digits") << doc("\"n\"", "\"omittedPrograms\":9999999999999999999,") << QStringLiteral("n");
    QTest::newRow("restarts beyond any number")
            << QByteArray(head + "\"programs\":[{\"name\":\"m\",\"state\":\"passed\",\"restarts\":-1e300}]}")
            << QStringLiteral("m");
    // Qt's conversions give a default for a value of another type: toString() of the number 17 is
    // empty and toInt() of the string "9" is 0. The reader has to do the same and may not turn "9"
    // into nine restarts.
    QTest::newRow("wrong types read as Qt converts them")
            << QByteArray(head + "\"programs\":[{\"name\":\"h\",\"state\":\"passed\",\"pidText\":17,"
                                 "\"pidTextHidden\":\"yes\",\"restarts\":\"9\",\"lastCheck\":[]}]}")
            << QStringLiteral("h");
    // Keys are matched as the bytes between their quotes; one that is not
    // a known name as such is read as Qt reads it, or refused with it.
    QTest::newRow("a known key spelled with an escape")
            << QByteArray(head + "\"programs\":[{\"na\\u006de\":\"r\",\"state\":\"passed\"}]}") << QStringLiteral("r");
    // The key contains an escaped quote, a colon and a 1. A scan that ended the key at the first
    // quote would take what follows for the colon and the value, and lose its place in the
    // document.
    QTest::newRow("a key with an escaped quote") << doc("\"s\"", "\"x\\\":1\":2,") << QStringLiteral("s");
    QTest::newRow("a key of UTF-8") << doc("\"u\"", "\"\xc3\xa9\":2,") << QStringLiteral("u");
    QTest::newRow("a raw control character in a key") << doc("\"t\"", "\"x\x01\":2,") << QString();
    QTest::newRow("invalid UTF-8 in a nested key") << doc("\"v\"", "\"x\":{\"\xc0\xaf\":1},") << QString();
    // 0xd800 opens a surrogate pair, but an x follows where the second half belongs, so there is
    // no character to form.
    QTest::newRow("lone surrogate escaped") << doc("\"\\ud800x\"") << QString();
    // 0xc0 0xaf is the slash spread over two bytes, a form UTF-8 forbids. A decoder that just
    // joins the bits would accept it.
    QTest::newRow("invalid UTF-8") << doc("\"\xc0\xaf\"") << QString();
    // These three bytes decode by plain arithmetic to U+D800, half of a surrogate pair, which
    // UTF-8 may not carry.
    QTest::newRow("UTF-8 of a surrogate") << doc("\"\xed\xa0\x80\"") << QString();
    QTest::newRow("raw control character") << doc("\"a\x01b\"") << QString();
    QTest::newRow("a leading zero") << doc("\"i\"", "\"omittedPrograms\":01,") << QString();
    QTest::newRow("a trailing comma") << doc("\"j\"", "\"x\":[1,],") << QString();
    QTest::newRow("text after the document") << doc("\"k\"") + " {}" << QString();
    // The head has 53 bytes up to the value of "executable", so 60 bytes end within that string,
    // after its opening quote and /usr/s.
    QTest::newRow("cut short") << doc("\"l\"").left(60) << QString();
    // The document is sound JSON, so Qt gives an object for it. What happens to a row that is a
    // number is decided by comparing the reading of this text with that of Qt's copy.
    QTest::newRow("a row that is no object") << QByteArray(head + "\"programs\":[7]}") << QString();
}

void TestCtlReading::runtimeStateReadAsQtReadsIt()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, name);
    compareWithQtReading(text, name);
}

void TestCtlReading::runtimeStateRowsGivenTwice()
{
    // Qt 5.15's JSON parser loses the first value of a member given twice
    // when it is an array or an object (about 100 bytes a document, in Qt's
    // own code): not a fault of the reader, so not one the leak check of
    // the sanitizer build may report. Everything else it checks here.
#ifdef __SANITIZE_ADDRESS__
    __lsan::ScopedDisabler qtLosesTheFirstCopy;
#endif
    const QByteArray head = "{\"format\":2,\"pid\":812,\"startTicks\":\"99\",\"executable\":\"/usr/sbin/tendwell\",";
    // The second array has to replace the first, not add to it. The helper expects exactly one row
    // and the name d, so a reader that appended would show x and d and fail.
    compareWithQtReading(head + "\"programs\":[{\"name\":\"x\",\"state\":\"passed\"}],"
                                "\"programs\":[{\"name\":\"d\",\"state\":\"passed\",\"pidText\":\"17\","
                                "\"lastCheck\":\"2026-03-01T10:06:00Z\",\"restarts\":25,\"restartStatus\":3}]}",
                         QStringLiteral("d"));
}

// Uses Qt as the judge in two steps. What Qt does not read as an object must be refused with a
// message. Otherwise Qt prints its tree in compact form, the same reader reads that plain
// spelling, and both readings must agree in verdict and content. It follows that an error parse()
// makes on both spellings alike is not seen here; the name argument and the round-trip test are
// there for that.
void TestCtlReading::compareWithQtReading(const QByteArray& text, const QString& name)
{
    RuntimeState read;
    QString error;
    const bool ok = RuntimeState::parse(text, read, &error);
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject()) {
        QVERIFY2(!ok, text.constData());
        QVERIFY(!error.isEmpty());
        return;
    }
    // Qt's own compact text of what it read, read again: the same state.
    RuntimeState canonical;
    const bool canonicalOk = RuntimeState::parse(document.toJson(QJsonDocument::Compact), canonical, nullptr);
    QCOMPARE(ok, canonicalOk);
    if (!ok)
        return;
    // Comparing the serialized texts covers each field that serialize() writes, so a new field is
    // included without a change here.
    QCOMPARE(read.serialize(), canonical.serialize());
    // The test is for null, not for empty: an empty but non-null name would still be compared.
    if (!name.isNull()) {
        QCOMPARE(read.programs.size(), 1);
        QCOMPARE(read.programs.first().name, name);
    }
}

void TestCtlReading::runtimeStateTimesAsQtReadsThem_data()
{
    // The form written is read by arithmetic of its own, not Qt's.
    QTest::addColumn<QString>("text");
    for (const char* text : timeTexts())
        QTest::newRow(text) << QString::fromLatin1(text);
}

// Puts the time into a minimal state and expects from parse() what QDateTime makes of the same
// text, turned into UTC.
void TestCtlReading::runtimeStateTimesAsQtReadsThem()
{
    QFETCH(QString, text);
    const QByteArray document = "{\"format\":2,\"pid\":812,\"startTicks\":\"99\",\"executable\":\"/x\","
                                "\"programs\":[{\"name\":\"a\",\"state\":\"passed\",\"lastCheck\":\""
            + text.toLatin1() + "\"}]}";
    RuntimeState read;
    // A time that cannot be read is no reason to refuse the state. The parse succeeds for each
    // text in the table, and just the one field stays invalid.
    QVERIFY(RuntimeState::parse(document, read, nullptr));
    const QDateTime qt = QDateTime::fromString(text, Qt::ISODate);
    // A time without an offset would mean something else in each reader's zone, so it counts as no
    // time. "2026-03-01T11:06:00+01:00" gives 10:06:00 UTC, while "2026-03-01T10:06:00" is valid
    // to Qt but local, and an invalid QDateTime is expected.
    const QDateTime expected = qt.isValid() && qt.timeSpec() != Qt::LocalTime ? qt.toUTC() : QDateTime();
    QCOMPARE(read.programs.first().lastCheck, expected);
}

void TestCtlReading::runtimeStateFileBounds_data()
{
    // The file is read whole up to its bound, white space after the
    // document included; one byte more, or nothing at all, is refused.
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("empty") << 0 << false;
    // -1 is no size but stands for the serialized text without padding. The positive sizes are
    // filled up with spaces to exactly that many bytes.
    QTest::newRow("as written") << -1 << true;
    QTest::newRow("at the bound") << int(RuntimeState::MAX_BYTES) << true;
    QTest::newRow("a byte beyond") << int(RuntimeState::MAX_BYTES) + 1 << false;
}

void TestCtlReading::runtimeStateFileBounds()
{
    QFETCH(int, size);
    QFETCH(bool, read);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/rt");
    QVERIFY(QDir().mkdir(dir));
    // mkdir() goes through the umask: with 002 the directory would come out as 0775, and load()
    // refuses one its group may write. Without the explicit mode the rows expected to be read
    // would depend on the shell that runs the test.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
    QByteArray text = size == 0 ? QByteArray() : sampleState().serialize();
    if (size > 0)
        text += QByteArray(size - text.size(), ' ');
    QVERIFY(writeFile(dir + QLatin1Char('/') + QLatin1String(RuntimeState::FILE_NAME), text));
    RuntimeState state;
    QString error;
    // load() checks directory and file, reads the bytes and parses them. Its result must match the
    // column, and the branches below look at what it left in state and error.
    QCOMPARE(RuntimeState::load(dir, state, &error), read);
    if (read) {
        QCOMPARE(state.serialize(), sampleState().serialize());
    } else {
        QVERIFY(!error.isEmpty());
        // A refused file must leave no rows behind, so a caller that still looks at the state has
        // nothing half-read to show.
        QCOMPARE(state.programs.size(), 0);
    }
}

// Builds one document in which neighbouring rows repeat, change and break their times, and checks
// all of them against Qt. It would catch a reader that remembers the last text with its result and
// hands that result to the wrong row or field.
void TestCtlReading::runtimeStateTimesOfManyRows()
{
    // Rows read one after another each keep their own times, whether the
    // row before gave the same text, another one, or one in another form
    // (an escape in it, an invalid time).
    QList<QByteArray> texts;
    for (const char* text : timeTexts())
        texts << QByteArray(text);
    // The escape stands for a hyphen, so the second text means the same time as its neighbours but
    // has other bytes. The last one is no time at all.
    texts << "2026-03-01T10:06:00Z" << "2026\\u002d03-01T10:06:00Z" << "2026-03-01T10:06:00Z" << "x";
    QByteArray rows;
    QList<QDateTime> expected;
    // With 15 shared texts and four more there are 19, so 57 rows and 171 times. Three rounds are
    // needed for the slowest index, i / 3, to reach the last text: 56 / 3 is 18.
    for (int i = 0; i < 3 * texts.size(); ++i) {
        // The three times of a row shifted against each other.
        const QByteArray check = texts.at(i % texts.size());
        // The start moves on every second row and the end every third, while the check moves on
        // each row. Row 7, for example, has texts 7, 3 and 2, so the fields meet in many
        // combinations of same and different.
        const QByteArray start = texts.at((i / 2) % texts.size());
        const QByteArray ended = texts.at((i / 3) % texts.size());
        if (!rows.isEmpty())
            rows += ',';
        rows += "{\"lastCheck\":\"" + check + "\",\"name\":\"a\",\"processStart\":\"" + start
                + "\",\"restartEnded\":\"" + ended + "\",\"state\":\"passed\"}";
        for (const QByteArray& text : {check, start, ended}) {
            // The text goes through a small JSON array first, so that Qt resolves the escape
            // before the date is read. Given the raw bytes, fromString() would see a backslash and
            // call the time invalid.
            const QDateTime qt = QDateTime::fromString(QJsonDocument::fromJson("[\"" + text + "\"]").array().first()
                                                               .toString(), Qt::ISODate);
            expected << (qt.isValid() && qt.timeSpec() != Qt::LocalTime ? qt.toUTC() : QDateTime());
        }
    }
    const QByteArray document = "{\"format\":2,\"pid\":812,\"startTicks\":\"99\",\"executable\":\"/x\","
                                "\"programs\":[" + rows + "]}";
    RuntimeState read;
    QVERIFY(RuntimeState::parse(document, read, nullptr));
    QCOMPARE(read.programs.size() * 3, expected.size());
    for (int i = 0; i < read.programs.size(); ++i) {
        // Three times were appended for each row in the order check, start, end, so those of row i
        // begin at index 3 * i.
        QCOMPARE(read.programs.at(i).lastCheck, expected.at(3 * i));
        QCOMPARE(read.programs.at(i).processStart, expected.at(3 * i + 1));
        QCOMPARE(read.programs.at(i).restartEnded, expected.at(3 * i + 2));
    }
}

// Gives the owner and mode of the directory, the owner of the file, and whether the file is a
// link. The state counts if nobody but the directory's owner can write there and the file belongs
// to that owner or to root. The IDs 4001 and 4002 need no account, as chown() takes bare numbers.
void TestCtlReading::runtimeStateTrust_data()
{
    QTest::addColumn<uint>("dirOwner");
    QTest::addColumn<int>("dirMode");
    QTest::addColumn<uint>("fileOwner");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("service's own directory and file") << 4001u << 0755 << 4001u << false << true;
    QTest::newRow("root's file in the service's directory") << 4001u << 0755 << 0u << false << true;
    QTest::newRow("another user's file") << 4001u << 0755 << 4002u << false << false;
    QTest::newRow("directory writable by group") << 4001u << 0775 << 4001u << false << false;
    QTest::newRow("directory writable by all") << 4001u << 0777 << 4001u << false << false;
    // In a sticky directory open to all, anyone can create a file of this name first, so one that
    // belongs to 4002 must not pass for the service's state.
    QTest::newRow("sticky world-writable directory") << 0u << 01777 << 4002u << false << false;
    QTest::newRow("file is a link") << 4001u << 0755 << 4001u << true << false;
}

void TestCtlReading::runtimeStateTrust()
{
    QFETCH(uint, dirOwner);
    QFETCH(int, dirMode);
    QFETCH(uint, fileOwner);
    QFETCH(bool, link);
    QFETCH(bool, trusted);
    if (::geteuid() != 0)
        QSKIP("needs to give files to other users");
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/rt");
    QVERIFY(QDir().mkdir(dir));
    const QString file = dir + QLatin1Char('/') + QLatin1String(RuntimeState::FILE_NAME);
    // The link leads to a sound state, so a refusal here is about the link and not the content.
    // fileOwner is not used in this branch, since chown() would follow the link and change the
    // target.
    if (link) {
        QVERIFY(writeFile(tmp.path() + QStringLiteral("/elsewhere"), sampleState().serialize()));
        QVERIFY(QFile::link(tmp.path() + QStringLiteral("/elsewhere"), file));
    } else {
        QVERIFY(writeFile(file, sampleState().serialize()));
        QCOMPARE(::chown(QFile::encodeName(file).constData(), fileOwner, fileOwner), 0);
    }
    QCOMPARE(::chown(QFile::encodeName(dir).constData(), dirOwner, dirOwner), 0);
    // The mode is set explicitly because mkdir() applies the umask, and modes such as 0775 or
    // 01777 would not reliably come out of it.
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(dirMode)), 0);
    RuntimeState read;
    QString error;
    // A trusted load also has to report the owner of the file in fileOwner.
    // StatusCollector::verify() later compares the owner of the running process with it, so it
    // must come from the file itself and not from the published text.
    QCOMPARE(RuntimeState::load(dir, read, &error), trusted);
    if (trusted)
        QCOMPARE(read.fileOwner, uid_t(fileOwner));
    else
        QVERIFY(!error.isEmpty());
}

void TestCtlReading::runtimeStateNamesItsTree()
{
    // Spelt differently, the same run directory is the same tree.
    QTemporaryDir tmp;
    QVERIFY(QDir().mkdir(tmp.path() + QStringLiteral("/run")));
    // The alias points back at the directory it lies in, so alias/./run/ and run are one
    // directory. The key has to resolve the link, the dot and the trailing slash to see that.
    QVERIFY(QFile::link(tmp.path(), tmp.path() + QStringLiteral("/alias")));
    QCOMPARE(RuntimeState::runDirectoryKey(tmp.path() + QStringLiteral("/alias/./run/")),
             RuntimeState::runDirectoryKey(tmp.path() + QStringLiteral("/run")));
    // The directory called other does not exist. A key must still be made for it, and a different
    // one, or two trees could be taken for one.
    QVERIFY(RuntimeState::runDirectoryKey(tmp.path() + QStringLiteral("/other"))
            != RuntimeState::runDirectoryKey(tmp.path() + QStringLiteral("/run")));
    // The first argument is a colon-separated list, the form in which systemd passes on runtime
    // directories, and its first entry is used. If the list is empty, the state goes into a
    // tendwell directory below the run directory.
    QCOMPARE(RuntimeState::directoryFor("/run/tendwell:/run/other", QStringLiteral("/x/run")), QStringLiteral("/run/tendwell"));
    QCOMPARE(RuntimeState::directoryFor(QByteArray(), QStringLiteral("/x/run")), QStringLiteral("/x/run/tendwell"));
    // systemd's directory first: a state left in the run directory by a
    // start outside systemd is older than the one systemd's service writes.
    QCOMPARE(RuntimeState::candidateDirectories(QStringLiteral("/x/run")),
             (QStringList{QStringLiteral("/run/tendwell"), QStringLiteral("/x/run/tendwell")}));
}

// The first row agrees with sampleState() in everything, and the others mostly change one fact of
// it. A changed start time, boot or program means the recorded service has ended; a wrong owner or
// a hidden process leaves the question open, which is Unknown and not NotRunning.
void TestCtlReading::verifyService_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<quint64>("ticks");
    QTest::addColumn<QString>("bootId");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<int>("exeError");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<StatusReport::ServiceState>("expected");
    QTest::addColumn<int>("signalError");  // kill(pid, 0) where /proc shows nothing
    const QString exe = QStringLiteral("/usr/sbin/tendwell");
    const quint64 t = 987654321;
    QTest::newRow("the service") << true << t << "b1" << 4001u << 0 << exe << StatusReport::Running << 0;
    QTest::newRow("gone") << false << quint64(0) << "b1" << 4001u << 0 << QString() << StatusReport::NotRunning << int(ESRCH);
    // No live entry, yet the signal could be sent: a zombie.
    QTest::newRow("a zombie") << false << quint64(0) << "b1" << 4001u << 0 << QString() << StatusReport::NotRunning << 0;
    // /proc mounted with hidepid: no entry, yet the kernel says the
    // process exists and is not ours to signal.
    QTest::newRow("hidden from this user") << false << quint64(0) << "b1" << 4001u << 0 << QString()
                                           << StatusReport::Unknown << int(EPERM);
    // A PID alone does not identify a process, as the kernel gives it out again. PID, start ticks
    // and boot ID together do, so a difference of a single tick means another process.
    QTest::newRow("PID reused") << true << t + 1 << "b1" << 4001u << 0 << exe << StatusReport::NotRunning << 0;
    QTest::newRow("earlier boot") << true << t << "b2" << 4001u << 0 << exe << StatusReport::NotRunning << 0;
    QTest::newRow("another user's process") << true << t << "b1" << 4002u << 0 << exe << StatusReport::Unknown << 0;
    QTest::newRow("another binary, same argv") << true << t << "b1" << 4001u << 0 << "/tmp/evil"
                                               << StatusReport::NotRunning << 0;
    // Linux adds this suffix to the exe link once the file behind it has been removed or replaced.
    // The text then differs from the recorded path, and the expected verdict is NotRunning.
    QTest::newRow("binary replaced by an upgrade") << true << t << "b1" << 4001u << 0 << exe + " (deleted)"
                                                   << StatusReport::NotRunning << 0;
    // The kernel does not let an ordinary user read the exe link of another user's process. If
    // that alone spoiled the verdict, only root and the service's user would ever see it running,
    // so matching ticks, boot and owner are enough.
    QTest::newRow("exe unreadable for the caller") << true << t << "b1" << 4001u << int(EACCES) << QString()
                                                   << StatusReport::Running << 0;
}

// verify() gets what was seen of the process as plain data, so cases such as a reused PID or an
// earlier boot are tested without any process.
void TestCtlReading::verifyService()
{
    QFETCH(bool, exists);
    QFETCH(quint64, ticks);
    QFETCH(QString, bootId);
    QFETCH(uint, owner);
    QFETCH(int, exeError);
    QFETCH(QString, exe);
    QFETCH(StatusReport::ServiceState, expected);
    QFETCH(int, signalError);
    RuntimeState state = sampleState();
    // sampleState() leaves the owner unset because in real use load() fills it in from the file.
    // It has to match the 4001 in the data rows.
    state.fileOwner = 4001;
    StatusCollector::Process process;
    process.exists = exists;
    process.signalError = signalError;
    process.startTicks = ticks;
    process.bootId = bootId;
    process.ownerKnown = true;
    process.owner = owner;
    process.executableError = exeError;
    process.executable = exe;
    QString reason;
    QCOMPARE(StatusCollector::verify(state, process, reason), expected);
    // A reason has to be given for each verdict but Running, and none for that, so a caller can
    // print it whenever it is not empty.
    QCOMPARE(reason.isEmpty(), expected == StatusReport::Running);
}

namespace {

// The mode includes the type bits, S_IFDIR or S_IFREG, as in st_mode. For a step with an error,
// owner and mode are passed as 0 and mean nothing.
StateTrust::Step step(const char* path, uint owner, int mode, int error = 0)
{
    StateTrust::Step s;
    s.path = QString::fromLatin1(path);
    s.owner = owner;
    s.mode = mode_t(mode);
    s.error = error;
    return s;
}

// Describes who may write the state besides root. stateFileWriter clears userKnown afterwards to
// get a system that lacks the account.
StateTrust::Writers serviceUser(uid_t uid)
{
    StateTrust::Writers writers;
    writers.userName = QStringLiteral("tendwell");
    writers.userKnown = true;
    writers.userId = uid;
    return writers;
}

} // namespace

Q_DECLARE_METATYPE(QVector<StateTrust::Step>)

void TestCtlReading::stateChain_data()
{
    QTest::addColumn<QVector<StateTrust::Step>>("steps");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("blamed");   // the path the reason names

    // The chain goes from the root directory down to the one that holds the state, in that order,
    // with 998 as the service's user. Each row replaces one step, or cuts the chain short at a bad
    // one, so the path in the blamed column is the sole cause.
    const StateTrust::Step root = step("/", 0, S_IFDIR | 0755);
    const StateTrust::Step var = step("/var", 0, S_IFDIR | 0755);
    const StateTrust::Step run = step("/var/run", 998, S_IFDIR | 0755);
    const StateTrust::Step state = step("/var/run/tendwell", 998, S_IFDIR | 0755);
    using Steps = QVector<StateTrust::Step>;
    QTest::newRow("root's and the service's") << Steps{root, var, run, state} << true << QString();
    // The attack: a user who owns the run directory moves the state aside
    // or puts his own there.
    QTest::newRow("run directory of another user")
            << Steps{root, var, step("/var/run", 1000, S_IFDIR | 0755), state} << false << "/var/run";
    QTest::newRow("group may write on the way")
            << Steps{root, step("/var", 0, S_IFDIR | 0775), run, state} << false << "/var";
    // In a sticky directory a user can rename or delete only his own entries, so he cannot move
    // away the part of the path that belongs to root or the service. The same bits without the
    // sticky one are refused in the next row.
    QTest::newRow("sticky world-writable on the way")
            << Steps{root, step("/var", 0, S_IFDIR | 01777), run, state} << true << QString();
    QTest::newRow("world-writable, not sticky")
            << Steps{root, var, run, step("/var/run/tendwell", 998, S_IFDIR | 0757)} << false << "/var/run/tendwell";
    // A directory that does not exist yet holds nothing to distrust, so ENOENT ends the chain
    // without blame. EACCES in the next row is different: something is there, and its owner is not
    // known.
    QTest::newRow("not yet made") << Steps{root, var, run, step("/var/run/tendwell", 0, 0, ENOENT)} << true << QString();
    QTest::newRow("cannot be looked at")
            << Steps{root, var, step("/var/run", 0, 0, EACCES)} << false << "/var/run";
    // Owner and permissions would pass for a directory here, so the file type has to be looked at
    // as well.
    QTest::newRow("a file where a directory belongs")
            << Steps{root, var, step("/var/run", 998, S_IFREG | 0644)} << false << "/var/run";
}

void TestCtlReading::stateChain()
{
    QFETCH(QVector<StateTrust::Step>, steps);
    QFETCH(bool, trusted);
    QFETCH(QString, blamed);
    QString reason;
    QCOMPARE(StateTrust::chainTrusted(steps, serviceUser(998), reason), trusted);
    // The space after the path matters: without it, a reason about /var/run would also satisfy a
    // row that blames /var.
    if (trusted)
        QCOMPARE(reason, QString());
    else
        QVERIFY2(reason.startsWith(blamed + QLatin1Char(' ')), qPrintable(reason));
}

void TestCtlReading::stateFileWriter_data()
{
    QTest::addColumn<bool>("userKnown");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("root") << true << 0u << true;
    QTest::newRow("the service's user") << true << 998u << true;
    QTest::newRow("another user") << true << 1000u << false;
    // A device without the package's user: only root is believed.
    QTest::newRow("no such service user, root") << false << 0u << true;
    // A number without an account is nobody's: it may be given to some other user later. Files of
    // the former service user are therefore not believed.
    QTest::newRow("no such service user, its former uid") << false << 998u << false;
}

void TestCtlReading::stateFileWriter()
{
    QFETCH(bool, userKnown);
    QFETCH(uint, owner);
    QFETCH(bool, trusted);
    // The user ID stays 998 even where the row says that the user is not known, so fileTrusted()
    // has to look at userKnown before it compares the number.
    StateTrust::Writers writers = serviceUser(998);
    writers.userKnown = userKnown;
    QString reason;
    QCOMPARE(StateTrust::fileTrusted(uid_t(owner), writers, reason), trusted);
    QCOMPARE(reason.isEmpty(), trusted);
}

// The base is what is left of the published directory after the configured path is taken off its
// end: /home/op/var/kelto/run without /var/kelto/run gives /home/op. If nothing is left, the base
// is the root directory.
void TestCtlReading::relativeWorkDir_data()
{
    QTest::addColumn<QString>("runPath");        // as the configuration gives it
    QTest::addColumn<QString>("runDirectory");   // as the service published it
    QTest::addColumn<QString>("base");           // its working directory; empty: no match
    QTest::newRow("under systemd") << "var/kelto/run" << "/var/kelto/run" << "/";
    QTest::newRow("started from a shell") << "var/kelto/run" << "/home/op/var/kelto/run" << "/home/op";
    // The configured path is cleaned before it is compared, so ./var//kelto/run counts as
    // var/kelto/run and the base is /srv.
    QTest::newRow("cleaned like the service") << "./var//kelto/run" << "/srv/var/kelto/run" << "/srv";
    QTest::newRow("another tree") << "var/kelto/run" << "/var/other/run" << QString();
    // As plain text /var/xkelto/run does end in kelto/run. The match has to begin at a slash, or a
    // directory of another name would be taken for this one.
    QTest::newRow("only the end of a name") << "kelto/run" << "/var/xkelto/run" << QString();
    QTest::newRow("absolute workDir") << "/var/kelto/run" << "/var/kelto/run" << QString();
}

void TestCtlReading::relativeWorkDir()
{
    QFETCH(QString, runPath);
    QFETCH(QString, runDirectory);
    QFETCH(QString, base);
    QCOMPARE(StatusCollector::serviceBase(runPath, runDirectory), base);
}

void TestCtlReading::overdueChecksAreSaid()
{
    // A service alive but stuck: one daemon's check is four minutes old on a
    // two-minute period, the GUI's is fresh.
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 10, 0), Qt::UTC);
    report.service = StatusReport::Running;
    report.servicePid = 812;
    report.serviceStarted = report.now.addSecs(-3600);
    RuntimeState state = sampleState();
    // Two periods are 240 seconds, so a check 241 seconds old is just past them. The overdue time
    // expected below is when the next check was due: 241 - 120 = 121 seconds before now.
    state.programs[0].lastCheck = report.now.addSecs(-241);
    state.programs[0].intervalMs = 120000;
    // The process started 841 seconds ago and was last seen 241 seconds ago, which makes 600
    // seconds or 10m 0s. Counted up to now it would be 14m 1s, a claim nobody has checked.
    state.programs[0].processStart = report.now.addSecs(-841);
    state.programs[1].lastCheck = report.now.addSecs(-10);
    state.programs[1].intervalMs = 30000;
    // Adds the published rows to the report and judges their age against report.now, so time and
    // service state have to be set before the call.
    StatusCollector::fromRuntime(report, state);

    QCOMPARE(report.programs.at(0).stale, true);
    QCOMPARE(report.programs.at(1).stale, false);
    QCOMPARE(report.checksOverdueSince, report.now.addSecs(-121));
    // The service process is alive, yet the exit status is that of one not running: a monitor that
    // goes by the status alone must not take old verdicts for current ones.
    QCOMPARE(report.exitStatus(), CtlExit::NotRunning);
    const QString text = TextReport::status(report, TextReport::Style());
    QVERIFY2(text.startsWith(QStringLiteral("Service: running, checks overdue since ")), qPrintable(text));
    // Uptime as of the last check: ten minutes, not fourteen.
    QVERIFY2(text.contains(QStringLiteral("10m 0s")) && !text.contains(QStringLiteral("14m")), qPrintable(text));

    // A period and a half late is not yet overdue.
    state.programs[0].lastCheck = report.now.addSecs(-180);
    // A new report is needed because the first one already holds its rows and its overdue time.
    StatusReport fresh;
    fresh.now = report.now;
    fresh.service = StatusReport::Running;
    StatusCollector::fromRuntime(fresh, state);
    QVERIFY(!fresh.checksOverdueSince.isValid());
    QVERIFY(TextReport::status(fresh, TextReport::Style()).startsWith(QStringLiteral("Service: running (PID")));
}

// A verdict has to be drawn from two times alone, the last check and the last error. An error from
// the moment of the check up to a short while after it belongs to that check; an older one is
// past, and a much later one is put down to the clock.
void TestCtlReading::recordedVerdict_data()
{
    QTest::addColumn<QDateTime>("check");
    QTest::addColumn<QDateTime>("error");
    QTest::addColumn<ProgramStatus::State>("expected");
    const QDateTime t(QDate(2026, 3, 1), QTime(10, 0, 0));
    QTest::newRow("never checked") << QDateTime() << QDateTime() << ProgramStatus::NeverChecked;
    QTest::newRow("passed, never failed") << t << QDateTime() << ProgramStatus::Passed;
    QTest::newRow("failed in this check") << t << t.addSecs(2) << ProgramStatus::Failed;
    // Times to the second make a quick failure look simultaneous with its check, so equality has
    // to count as failed.
    QTest::newRow("failed, same second") << t << t << ProgramStatus::Failed;
    // The error is recorded only when ps has ended, so 95 seconds after the check must still count
    // as part of it. With the last row this sets the limits: the window has to be longer than 95
    // seconds and shorter than an hour.
    QTest::newRow("failed after the longest ps wait") << t << t.addSecs(95) << ProgramStatus::Failed;
    QTest::newRow("passed after an older failure") << t << t.addSecs(-120) << ProgramStatus::Passed;
    // The clock stepped back an hour after the error: the check that
    // passed since is earlier by the clock, yet no failure.
    QTest::newRow("clock stepped back after an error") << t << t.addSecs(3600) << ProgramStatus::Passed;
}

void TestCtlReading::recordedVerdict()
{
    QFETCH(QDateTime, check);
    QFETCH(QDateTime, error);
    QFETCH(ProgramStatus::State, expected);
    QCOMPARE(StatusCollector::recordedVerdict(check, error), expected);
}

void TestCtlReading::procStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<char>("state");
    QTest::addColumn<quint64>("start");
    // The tail starts at the fourth field of /proc/PID/stat, the parent's PID. The start time is
    // field 22 and so the 19th number here, 123456. Two more numbers follow it, as in the kernel's
    // text, where it is not the last.
    const QByteArray tail = " 1 1 0 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 123456 1000 100";
    QTest::newRow("plain") << QByteArray("42 (tendwell) S" + tail) << true << 'S' << quint64(123456);
    // The kernel does not escape the name, which here is "a) Z 1 (b". Only the last closing
    // parenthesis ends it; stopping at the first would give state Z and shift each field after it.
    QTest::newRow("name with spaces and parentheses")
            << QByteArray("42 (a) Z 1 (b) R" + tail) << true << 'R' << quint64(123456);
    QTest::newRow("zombie") << QByteArray("42 (tendwell) Z" + tail) << true << 'Z' << quint64(123456);
    // The text breaks off after field 5, so there is no start time. The state S could have been
    // read, but a refused text must leave the defaults, a question mark and 0, and no half-filled
    // result.
    QTest::newRow("truncated") << QByteArray("42 (tendwell) S 1 1") << false << '?' << quint64(0);
    QTest::newRow("no name") << QByteArray("42 tendwell S" + tail) << false << '?' << quint64(0);
}

void TestCtlReading::procStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(bool, ok);
    QFETCH(char, state);
    QFETCH(quint64, start);
    procstat::Stat parsed;
    QCOMPARE(procstat::parseStat(stat, parsed), ok);
    QCOMPARE(parsed.state, state);
    QCOMPARE(parsed.startTicks, start);
}

// What the service records of itself is what tendwellctl, another
// process, reads of it: the start ticks and the program. Under a user-mode
// emulator a process's own paths are answered by the emulator and differ;
// the running service was then taken for ended. The child reads with bare
// system calls, as any other reader would.
void TestCtlReading::ownEntryAsAnotherProcessSeesIt()
{
    // The process looks at itself twice, once through procstat and once through a child that reads
    // the same two /proc entries, and both answers must match.
    const qint64 self = ::getpid();
    const procstat::Live proc;
    procstat::Stat own;
    QVERIFY(proc.stat(self, own));
    int error = -1;
    const QString ownExecutable = proc.executable(self, &error);
    QCOMPARE(error, 0);

    // Both paths are built before fork(), because building them allocates memory and the child
    // should not do that. Only the bytes already there are used after it.
    const QByteArray statPath = "/proc/" + QByteArray::number(self) + "/stat";
    const QByteArray exePath = "/proc/" + QByteArray::number(self) + "/exe";
    int fds[2];
    // The parent has to drop its copy of the write end after the fork. As long as one is open,
    // readAll() would wait for an end of file that does not come.
    QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
    const pid_t child = ::fork();
    QVERIFY2(child >= 0, strerror(errno));
    // The child leaves through _exit() on each path, so the buffers, exit handlers and destructors
    // it inherited from the test program do not run a second time.
    if (child == 0) {
        // Only async-signal-safe calls: stat's text, a NUL, the link.
        char buffer[8192];
        const int fd = ::open(statPath.constData(), O_RDONLY | O_CLOEXEC);
        // One byte less than the buffer is read, which leaves room for the NUL between the two
        // parts.
        const ssize_t n = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer - 1);
        // The link goes in after the NUL, so the layout is n bytes of stat, one NUL and m bytes of
        // path. readlink() does not end its text with a NUL; m alone tells where the path stops.
        const ssize_t m = n < 0 ? -1 : ::readlink(exePath.constData(), buffer + n + 1, sizeof buffer - size_t(n) - 1);
        if (m < 0)
            ::_exit(1);
        buffer[n] = '\0';
        const bool written = ::write(fds[1], buffer, size_t(n + 1 + m)) == n + 1 + m;
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    QByteArray seen;
    // The pipe is read to its end before the child is waited for. In the other order a child
    // blocked on a full pipe would keep the parent waiting.
    const bool read = posixio::readAll(fds[0], seen, 64 * 1024);
    ::close(fds[0]);
    int status = 0;
    // The child is collected before the results are checked, as a failing QVERIFY returns at once
    // and would leave it behind as a zombie.
    QCOMPARE(posixio::safeWaitPid(child, &status, 0), child);
    QVERIFY(read);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The text of stat contains no NUL, so the first one found is the separator the child put in.
    const int nul = seen.indexOf('\0');
    QVERIFY(nul > 0);
    procstat::Stat other;
    QVERIFY(procstat::parseStat(seen.left(nul), other));
    QCOMPARE(own.startTicks, other.startTicks);
    QCOMPARE(ownExecutable, QFile::decodeName(seen.mid(nul + 1)));
}

// Characters that would break a row, drive the terminal or change the direction of the text come
// out as visible escapes. Other non-ASCII letters stay as they are, so the rule cannot simply be
// to escape everything beyond ASCII.
void TestCtlReading::printable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("beta") << QStringLiteral("beta");
    QTest::newRow("newline") << QStringLiteral("a\nb") << QStringLiteral("a\\nb");
    // With its first character escaped, the sequence that would clear the screen becomes harmless
    // text.
    QTest::newRow("escape") << QStringLiteral("\x1b[2J") << QStringLiteral("\\u001b[2J");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\\u2028b");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a\\u2029b");
    QTest::newRow("next line") << QStringLiteral("a\u0085b") << QStringLiteral("a\\u0085b");
    // U+202E makes a terminal show what follows from right to left, so one name could garble the
    // rest of its row.
    QTest::newRow("bidi override") << QStringLiteral("a\u202eb") << QStringLiteral("a\\u202eb");
    QTest::newRow("UTF-8 kept") << QStringLiteral("Grüße-日本") << QStringLiteral("Grüße-日本");
}

void TestCtlReading::printable()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(StatusTable::printable(name), shown);
}

void TestCtlReading::labelEscaping_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringLiteral("foo") << QByteArray("foo");
    QTest::newRow("backslash") << QStringLiteral("50%\\off") << QByteArray("50%\\\\off");
    QTest::newRow("quote") << QStringLiteral("it's \"q\"") << QByteArray("it's \\\"q\\\"");
    QTest::newRow("newline") << QStringLiteral("a\nb") << QByteArray("a\\nb");
    // The value is a backslash and the letter n, the expected text two backslashes and n. The row
    // above turns a real newline into one backslash and n, so the two stay apart for a reader only
    // if backslashes are doubled too.
    QTest::newRow("backslash before n stays two characters") << QStringLiteral("a\\n") << QByteArray("a\\\\n");
    // The literal is split before the e because that is a hexadecimal digit: written together,
    // \x9f would take it in as part of the escape. The names with "ber" below are split for the
    // same reason.
    QTest::newRow("UTF-8 as it is") << QStringLiteral("Grüße") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e");
}

void TestCtlReading::labelEscaping()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(MetricsReport::escapeLabelValue(value), expected);
}

void TestCtlReading::metricsLabelsOfNames_data()
{
    // A row's labels as every one of its samples carries them: plain names
    // as they are, others escaped and in UTF-8.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("gui");
    QTest::addColumn<QByteArray>("labels");
    QTest::newRow("plain") << QStringLiteral("beta-2.x") << false << QByteArray("{program=\"beta-2.x\",kind=\"daemon\"}");
    QTest::newRow("the GUI") << QStringLiteral("GUI") << true << QByteArray("{program=\"GUI\",kind=\"gui\"}");
    QTest::newRow("to escape") << QStringLiteral("a\"b\\c\nd") << false
                               << QByteArray("{program=\"a\\\"b\\\\c\\nd\",kind=\"daemon\"}");
    QTest::newRow("UTF-8") << QString::fromUtf8("\xc3\xbc" "ber\xe2\x9c\x93") << false
                           << QByteArray("{program=\"\xc3\xbc" "ber\xe2\x9c\x93\",kind=\"daemon\"}");
    // The name fits into Latin-1 with one byte for each character, but the output is UTF-8, where
    // U+00E9 takes two. Code with a short path for narrow strings must limit it to ASCII.
    QTest::newRow("Latin-1 beyond ASCII") << QString::fromLatin1("\xe9t\xe9") << false
                                          << QByteArray("{program=\"\xc3\xa9t\xc3\xa9\",kind=\"daemon\"}");
}

void TestCtlReading::metricsLabelsOfNames()
{
    QFETCH(QString, name);
    QFETCH(bool, gui);
    QFETCH(QByteArray, labels);
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 1, 0), Qt::UTC);
    report.service = StatusReport::Running;
    ProgramStatus r = row(name, ProgramStatus::Failed);
    r.kind = gui ? ProgramStatus::Gui : ProgramStatus::Daemon;
    report.programs << r;
    const QByteArray text = MetricsReport::render(report, VersionList());
    // The newline in front ties the match to the start of a line, so neither a comment line nor a
    // longer metric name can satisfy it.
    QVERIFY2(text.contains("\ntendwell_program_problem" + labels + " 1\n"), text.constData());
    // The state metric carries one label more. The closing brace is cut off the expected labels
    // and the state added after them, which also fixes the order of the labels.
    QVERIFY(text.contains("\ntendwell_program_state" + labels.left(labels.size() - 1) + ",state=\"failed\"} 1\n"));
}

// Values around 1e15 come in pairs on both sides of the limit, since number() must give the same
// text whichever way it formats a value. With 17 digits in the general format, 1e16 is still
// written out in full while 1e17 takes an exponent.
void TestCtlReading::metricsNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("minus zero") << -0.0;
    QTest::newRow("one") << 1.0;
    QTest::newRow("minus one") << -1.0;
    QTest::newRow("whole seconds") << 1772359200.0;
    QTest::newRow("milliseconds") << 1772359200.123;
    QTest::newRow("a half") << 0.5;
    QTest::newRow("below the limit") << 999999999999999.0;
    QTest::newRow("at the limit") << 1e15;
    QTest::newRow("negative at the limit") << -1e15;
    QTest::newRow("negative below the limit") << -999999999999999.0;
    QTest::newRow("1e16") << 1e16;
    QTest::newRow("1e17") << 1e17;
    QTest::newRow("2^53") << 9007199254740992.0;
    QTest::newRow("largest") << std::numeric_limits<double>::max();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("tiny") << std::numeric_limits<double>::denorm_min();
}

void TestCtlReading::metricsNumber()
{
    QFETCH(double, value);
    // Seventeen significant digits are enough to tell any two doubles apart. Qt's own formatting
    // sets the expected text, also for infinity and not-a-number.
    const QByteArray expected = QByteArray::number(value, 'g', 17);
    QCOMPARE(MetricsReport::number(value), expected);
    // Appended after what the text holds already, as the renderers use it.
    QByteArray text("tendwell_x ");
    MetricsReport::appendNumber(text, value);
    QCOMPARE(text, "tendwell_x " + expected);
}

void TestCtlReading::relativeAge_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("seconds") << qint64(59) << QStringLiteral("59s ago");
    // Only the largest unit is shown and the rest is cut off, not rounded: 150 seconds are two and
    // a half minutes and give 2m.
    QTest::newRow("minutes") << qint64(150) << QStringLiteral("2m ago");
    QTest::newRow("hours") << qint64(3 * 3600 + 59) << QStringLiteral("3h ago");
    QTest::newRow("days") << qint64(3 * 86400) << QStringLiteral("3d ago");
    // A negative age means that the event lies ahead of the present clock, so a word is shown
    // instead of a negative number.
    QTest::newRow("clock set back") << qint64(-5) << QStringLiteral("future");
}

void TestCtlReading::duration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("seconds") << qint64(59) << QStringLiteral("59s");
    QTest::newRow("minutes and seconds") << qint64(10 * 60 + 7) << QStringLiteral("10m 7s");
    // 86399 seconds, one short of a day. The two largest units are shown and the 59 seconds
    // dropped, with no rounding up to 24 hours.
    QTest::newRow("hours and minutes") << qint64(23 * 3600 + 59 * 60 + 59) << QStringLiteral("23h 59m");
    QTest::newRow("days and hours") << qint64(400 * 86400 + 5 * 3600) << QStringLiteral("400d 5h");
}

void TestCtlReading::duration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(StatusTable::duration(seconds), expected);
}

void TestCtlReading::relativeAge()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(StatusTable::relativeAge(seconds), expected);
}

void TestCtlReading::jsonTimeAsQt_data()
{
    QTest::addColumn<QDateTime>("when");
    const QTime time(10, 0, 0);
    QTest::newRow("UTC") << QDateTime(QDate(2026, 3, 1), time, Qt::UTC);
    QTest::newRow("local, summer") << QDateTime(QDate(2026, 7, 1), time, Qt::LocalTime);
    QTest::newRow("milliseconds") << QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1772359200123), Qt::UTC);
    // The early date matters under other zones: before standard time, many places kept an offset
    // that was not a whole number of minutes. The years 999 and 10000 below lie on either side of
    // the four digits the ISO form has room for.
    QTest::newRow("early history") << QDateTime(QDate(1890, 1, 1), time, Qt::UTC);
    QTest::newRow("year 999") << QDateTime(QDate(999, 6, 15), time, Qt::UTC);
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 6, 15), time, Qt::UTC);
}

// Run also under other system zones (TZ=Asia/Kolkata, America/St_Johns):
// the direct form must stay Qt's own text of the local time with offset.
void TestCtlReading::jsonTimeAsQt()
{
    QFETCH(QDateTime, when);
    const QDateTime local = when.toLocalTime();
    // Qt's ISO text of a plain local time has no offset. Converting it to a time with a fixed
    // offset first makes toString() add one, and that is the text time() has to match.
    QCOMPARE(StatusTable::time(when).toString(), local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
}

void TestCtlReading::tableFitsEightyColumns()
{
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 1, 0), Qt::UTC);
    report.service = StatusReport::Running;
    report.servicePid = 1234567;
    report.serviceStarted = report.now.addDays(-30);
    report.serviceVersion = QStringLiteral("1.2.3");
    const QList<ProgramStatus::State> states{ProgramStatus::Passed, ProgramStatus::Failed, ProgramStatus::ProbeError,
                                             ProgramStatus::Invalid, ProgramStatus::NeverChecked};
    // One row for each state, in this order, as the lines below pick rows by index: 1 is the
    // failed one and becomes a crash loop, 4 is the one never checked.
    for (const ProgramStatus::State state : states)
        report.programs << row(QStringLiteral("ordinary-name-20chr"), state);
    report.programs[1].crashLoop = true;
    report.programs << row(QStringLiteral("late"), ProgramStatus::Passed);
    report.programs.last().stale = true;
    // A check an hour ahead of now brings the case of a clock set back into the table.
    report.programs[4].lastCheck = report.now.addSecs(3600);
    for (const bool colour : {false, true}) {
        TextReport::Style style;
        style.colour = colour;
        const QString text = TextReport::status(report, style);
        for (QString line : text.split(QLatin1Char('\n'))) {
            // Colour codes take no room on the screen, so they are removed before the line is
            // measured. Without that the coloured pass would count characters nobody sees.
            line.remove(QRegularExpression(QStringLiteral("\033\\[[0-9;]*m")));
            QVERIFY2(line.size() <= 80, qPrintable(QString::number(line.size()) + QLatin1Char(' ') + line));
        }
        // The escape character must be there exactly when colour was asked for, so output meant
        // for a file or pipe stays plain.
        QCOMPARE(text.contains(QLatin1Char('\033')), colour);
        QVERIFY(text.contains(QStringLiteral("crash loop")));
        QVERIFY(text.contains(QStringLiteral("probe error")));
        QVERIFY(text.contains(QStringLiteral("stale")));
        QVERIFY(text.contains(QStringLiteral("12345 (12/h)")));
        QVERIFY(text.contains(QStringLiteral("400d 0h")));
    }
}

void TestCtlReading::jsonHasEveryColumn()
{
    // Text and JSON come from one column table: each shown column is a
    // member, with the same state key the metrics use.
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 1, 0), Qt::UTC);
    report.service = StatusReport::Running;
    report.programs << row(QStringLiteral("beta"), ProgramStatus::ProbeError);
    const QJsonObject program = QJsonDocument::fromJson(JsonReport::status(report)).object()
            .value(QStringLiteral("programs")).toArray().first().toObject();
    // The columns are taken from the table itself, so a column added there and left out of the
    // JSON fails here without any change to the test.
    for (const StatusTable::Column& column : StatusTable::columns())
        QVERIFY2(program.contains(QLatin1String(column.key)), column.key);
    QCOMPARE(program.value(QStringLiteral("state")).toString(), QStringLiteral("probe-error"));
    // As of the last check, a minute before now: only then was it seen.
    QCOMPARE(program.value(QStringLiteral("uptimeSeconds")).toDouble(), double(400 * 86400));
    QCOMPARE(program.value(QStringLiteral("restartsLastHour")).toInt(), 12);
    QVERIFY(MetricsReport::render(report, VersionList()).contains(
            "tendwell_program_state{program=\"beta\",kind=\"daemon\",state=\"probe-error\"} 1"));
    // A probe error is no verdict on the program: no up sample at all.
    QVERIFY(!MetricsReport::render(report, VersionList()).contains("tendwell_program_up{"));
}

void TestCtlReading::jsonTimesOfManyRows()
{
    // Each row's times are its own, whether the row before had the same
    // instant, another, none, or one a millisecond apart.
    const QDateTime a(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    // Neighbours are equal, an hour apart, missing, a millisecond apart and 200 days apart. The
    // last one can also fall under another offset in zones with summer time, so a remembered
    // offset may not be reused blindly.
    const QList<QDateTime> times{a, a, a.addSecs(-3600), a, QDateTime(), a, a.addMSecs(1), a, a.addDays(-200)};
    StatusReport report;
    report.now = a.addSecs(60);
    report.service = StatusReport::Running;
    for (int i = 0; i < times.size(); ++i) {
        ProgramStatus r = row(QStringLiteral("d%1").arg(i), ProgramStatus::Passed);
        r.lastCheck = times.at(i);
        // The list is taken backwards here and at half speed for the restart, so the three times
        // of a row mostly differ. Row 1, for example, has times 1, 7 and 0.
        r.processStart = times.at(times.size() - 1 - i);
        r.lastRestart = times.at(i / 2);
        report.programs << r;
    }
    const QJsonArray programs = QJsonDocument::fromJson(JsonReport::status(report)).object()
            .value(QStringLiteral("programs")).toArray();
    QCOMPARE(programs.size(), times.size());
    for (int i = 0; i < times.size(); ++i) {
        const QJsonObject program = programs.at(i).toObject();
        QCOMPARE(program.value(QStringLiteral("lastCheck")), StatusTable::time(times.at(i)).toJson());
        QCOMPARE(program.value(QStringLiteral("processStart")), StatusTable::time(times.at(times.size() - 1 - i)).toJson());
        QCOMPARE(program.value(QStringLiteral("lastRestart")), StatusTable::time(times.at(i / 2)).toJson());
    }
}

void TestCtlReading::longReportsInPieces_data()
{
    // Written out in pieces as they grow, the documents of many programs
    // are the same bytes as written whole, pieces of at least a chunk.
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("running");
    QTest::newRow("metrics") << false << true;
    QTest::newRow("metrics, service down") << false << false;
    QTest::newRow("status --json") << true << true;
}

// Renders the same report twice, once in one go and once with a sink, and puts the pieces
// together. The 1500 rows have to make a document of several chunks, which the count below
// confirms.
void TestCtlReading::longReportsInPieces()
{
    QFETCH(bool, json);
    QFETCH(bool, running);
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 1, 0), Qt::UTC);
    report.service = running ? StatusReport::Running : StatusReport::NotRunning;
    const ProgramStatus::State states[] = {ProgramStatus::Passed, ProgramStatus::Failed, ProgramStatus::Invalid};
    for (int i = 0; i < 1500; ++i)
        report.programs << row(QStringLiteral("d%1").arg(i), states[i % 3]);
    const auto render = [&](const ChunkSink& sink) {
        return json ? JsonReport::status(report, sink) : MetricsReport::render(report, VersionList(), sink);
    };
    // An empty sink means that nothing is handed on and the whole document is returned. With a
    // real sink the return value is only what was left over after the last piece, and the caller
    // still has to write it.
    const QByteArray whole = render(ChunkSink());
    QByteArray pieces;
    int count = 0;
    const QByteArray rest = render([&](const QByteArray& piece) {
        // QVERIFY returns just from the lambda here. The piece is then not added, so the final
        // comparison fails as well.
        QVERIFY(piece.size() >= CHUNK_BYTES);
        pieces += piece;
        ++count;
    });
    QVERIFY2(count > 1, qPrintable(QString::number(whole.size())));
    QVERIFY(rest.size() < whole.size());
    // Order matters as well as content: the pieces in the sequence of the calls, then the rest.
    QCOMPARE(pieces + rest, whole);
}

void TestCtlReading::statusTextInPieces()
{
    // The table of many programs, handed on in whole lines as it grows, is
    // the text written whole, with or without colours and the probe column.
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 1, 0), Qt::UTC);
    report.service = StatusReport::Running;
    const ProgramStatus::State states[] = {ProgramStatus::Passed, ProgramStatus::Failed, ProgramStatus::Invalid};
    for (int i = 0; i < 3000; ++i)
        report.programs << row(QStringLiteral("d%1").arg(i), states[i % 3]);
    for (const bool colour : {false, true}) {
        TextReport::Style style;
        style.colour = colour;
        // The probe column goes along with colour, so two passes cover the plain narrow table and
        // the coloured wide one.
        style.withProbe = colour;
        const QString whole = TextReport::status(report, style);
        QString pieces;
        int count = 0;
        const QString rest = TextReport::status(report, style, [&](const QString& piece) {
            // A piece may end only at the end of a line, so whoever writes it out never leaves
            // half a row or an open colour code on the screen.
            QVERIFY(piece.endsWith(QLatin1Char('\n')));
            pieces += piece;
            ++count;
        });
        QVERIFY2(count > 1, qPrintable(QString::number(whole.size())));
        QCOMPARE(pieces + rest, whole);
    }
}

// Each row gives the facts of a program, the one line expected for it below the table and some
// JSON members. The enums travel as int because they are not registered as column types. Only the
// members listed are compared, and a default QJsonValue() stands for null.
void TestCtlReading::rowFactsWorded_data()
{
    using P = RuntimeState::Program;
    QTest::addColumn<int>("pidProblem");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("probeProblem");
    QTest::addColumn<int>("restartResult");
    QTest::addColumn<int>("restartStatus");
    QTest::addColumn<QString>("restartMessage");
    QTest::addColumn<QString>("line");      // below the table; empty: none
    QTest::addColumn<QJsonObject>("json");
    const QString unitMissing = QStringLiteral("Failed to restart deltad.service: Unit deltad.service not found.");
    QTest::newRow("restart exited")
            << int(P::NoPidProblem) << QString() << int(P::NoProbeProblem) << int(P::RestartExited) << 5 << unitMissing
            << QStringLiteral("deltad: restart failed (5): ") + unitMissing
            << QJsonObject{{"restartResult", "exited"}, {"restartStatus", 5}, {"restartMessage", unitMissing},
                           {"pidProblem", QJsonValue()}};
    // For a restart ended by a signal the status is the number of the signal, not an exit code,
    // and the line is worded differently. With no message, it also ends without a colon.
    QTest::newRow("restart signalled, no message")
            << int(P::NoPidProblem) << QString() << int(P::NoProbeProblem) << int(P::RestartSignalled) << 9 << QString()
            << QStringLiteral("deltad: restart ended by signal 9")
            << QJsonObject{{"restartResult", "signalled"}, {"restartStatus", 9}, {"restartMessage", ""}};
    // A command that did not start has no exit status. The JSON gives null instead of the stored
    // 0, which would read as success.
    QTest::newRow("restart not run")
            << int(P::NoPidProblem) << QString() << int(P::NoProbeProblem) << int(P::RestartNotStarted) << 0
            << QStringLiteral("sudo: not found") << QStringLiteral("deltad: restart could not be run: sudo: not found")
            << QJsonObject{{"restartResult", "not-started"}, {"restartStatus", QJsonValue()}};
    QTest::newRow("restart succeeded: nothing to say")
            << int(P::NoPidProblem) << QString() << int(P::NoProbeProblem) << int(P::RestartSucceeded) << 0 << QString()
            << QString() << QJsonObject{{"restartResult", "succeeded"}, {"restartStatus", 0}, {"probeProblem", QJsonValue()}};
    // A message cannot break the lines below the table.
    QTest::newRow("restart message escaped")
            << int(P::NoPidProblem) << QString() << int(P::NoProbeProblem) << int(P::RestartExited) << 1
            << QStringLiteral("a\u2028b") << QStringLiteral("deltad: restart failed (1): a\\u2028b")
            << QJsonObject{{"restartMessage", "a\u2028b"}};
    QTest::newRow("invalid PID text")
            << int(P::InvalidPidText) << QStringLiteral("x") << int(P::NoProbeProblem) << int(P::NoRestart) << 0
            << QString() << QStringLiteral("deltad: invalid PID text \"x\"")
            << QJsonObject{{"pidProblem", "invalid-pid-text"}, {"pidProblemDetail", "x"}, {"pidError", "invalid-pid-text: x"},
                           {"restartResult", QJsonValue()}, {"restartEnded", QJsonValue()}};
    // An empty detail with this problem means that the text was held back, and the line says so
    // where it would otherwise show empty quotes.
    QTest::newRow("invalid PID text hidden")
            << int(P::InvalidPidText) << QString() << int(P::NoProbeProblem) << int(P::NoRestart) << 0 << QString()
            << QStringLiteral("deltad: invalid PID text (not shown)")
            << QJsonObject{{"pidProblem", "invalid-pid-text"}, {"pidProblemDetail", ""}};
    QTest::newRow("unreadable")
            << int(P::Unreadable) << QStringLiteral("EACCES") << int(P::NoProbeProblem) << int(P::NoRestart) << 0
            << QString() << QStringLiteral("deltad: PID file unreadable (EACCES)")
            << QJsonObject{{"pidProblem", "unreadable"}, {"pidProblemDetail", "EACCES"}};
    QTest::newRow("a FIFO")
            << int(P::NotRegularFile) << QStringLiteral("fifo") << int(P::NoProbeProblem) << int(P::NoRestart) << 0
            << QString() << QStringLiteral("deltad: PID file is not a regular file but a FIFO; not opened")
            << QJsonObject{{"pidProblem", "not-regular-file"}, {"pidProblemDetail", "fifo"}};
    QTest::newRow("another user's link")
            << int(P::LinkOfOtherUser) << QString() << int(P::NoProbeProblem) << int(P::NoRestart) << 0 << QString()
            << QStringLiteral("deltad: PID file reached through another user's link; not read")
            << QJsonObject{{"pidProblem", "link-of-other-user"}};
    // A failed ps says nothing about the PID file, so pidError stays null and only probeProblem is
    // set.
    QTest::newRow("ps stopped")
            << int(P::NoPidProblem) << QString() << int(P::ProbeTimedOut) << int(P::NoRestart) << 0 << QString()
            << QStringLiteral("deltad: probe error: ps did not finish and was stopped")
            << QJsonObject{{"probeProblem", "timed-out"}, {"pidError", QJsonValue()}};
}

void TestCtlReading::rowFactsWorded()
{
    QFETCH(int, pidProblem);
    QFETCH(QString, detail);
    QFETCH(int, probeProblem);
    QFETCH(int, restartResult);
    QFETCH(int, restartStatus);
    QFETCH(QString, restartMessage);
    QFETCH(QString, line);
    QFETCH(QJsonObject, json);
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 7, 0), Qt::UTC);
    report.service = StatusReport::Running;
    RuntimeState state = sampleState();
    // The reference points into the list and holds only as long as no row is added or removed, so
    // the list is left alone until the state is serialized.
    RuntimeState::Program& p = state.programs[0];
    p.name = QStringLiteral("deltad");
    p.pidFile = QStringLiteral("deltad.pid");
    p.pidProblem = RuntimeState::Program::PidProblem(pidProblem);
    p.pidProblemDetail = detail;
    p.probeProblem = RuntimeState::Program::ProbeProblem(probeProblem);
    p.restartResult = RuntimeState::Program::RestartResult(restartResult);
    p.restartStatus = restartStatus;
    p.restartMessage = restartMessage;
    // The end is set only where there was a restart, two seconds after its start, here 10:06:03.
    // The check of restartEnded at the end of the test expects null in all other cases.
    if (p.restartResult != RuntimeState::Program::NoRestart)
        p.restartEnded = p.lastRestart.addSecs(2);
    // Through the published text, as tendwellctl reads it.
    RuntimeState read;
    QString error;
    QVERIFY2(RuntimeState::parse(state.serialize(), read, &error), qPrintable(error));
    StatusCollector::fromRuntime(report, read);

    const QString text = TextReport::status(report, TextReport::Style());
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Lines below the table start with the name and a colon, while the table's own row has no
    // colon after the name. Comparing the whole filtered list also catches a second line for the
    // same program.
    const QStringList reasons = lines.filter(QRegularExpression(QStringLiteral("^deltad: ")));
    QCOMPARE(reasons, line.isEmpty() ? QStringList() : QStringList{line});
    const QByteArray document = JsonReport::status(report);
    const QJsonObject program = QJsonDocument::fromJson(document).object()
            .value(QStringLiteral("programs")).toArray().first().toObject();
    // A missing key gives an undefined value, which is not equal to null. Rows that expect
    // QJsonValue() therefore demand that the member is there and null.
    for (auto it = json.constBegin(); it != json.constEnd(); ++it)
        QVERIFY2(program.value(it.key()) == it.value(), qPrintable(it.key() + QLatin1Char(' ') + document));
    QCOMPARE(program.value(QStringLiteral("pidFile")).toString(), QStringLiteral("deltad.pid"));
    QCOMPARE(program.value(QStringLiteral("restartEnded")).isNull(), restartResult == RuntimeState::Program::NoRestart);
    // The new members come after every older one.
    QVERIFY(document.indexOf("\"checkNowPid\"") < document.indexOf("\"pidFile\""));
}

void TestCtlReading::pidFilesOfOneName()
{
    // alpha.pid names a dead process, alpha.x.pid a live one: both rows
    // are seen, each with its file, and the metrics keep one series set for
    // the name with its worst verdict and its failed restart.
    StatusReport report;
    report.now = QDateTime(QDate(2026, 3, 1), QTime(10, 7, 0), Qt::UTC);
    report.service = StatusReport::Running;
    RuntimeState state = sampleState();
    const RuntimeState::Program gui = state.programs[1];
    RuntimeState::Program dead = state.programs[0];
    dead.name = QStringLiteral("alpha");
    dead.pidFile = QStringLiteral("alpha.pid");
    dead.restartResult = RuntimeState::Program::RestartExited;
    dead.restartStatus = 5;
    dead.restartEnded = dead.lastRestart.addSecs(1);
    // Copied only after the failed restart has been filled in, so the two rows differ just in what
    // is set below. Both keep the name alpha.
    RuntimeState::Program live = dead;
    live.pidFile = QStringLiteral("alpha.x.pid");
    live.state = RuntimeState::Program::Passed;
    live.restartResult = RuntimeState::Program::RestartSucceeded;
    live.restartStatus = 0;
    // The success ended a minute after the failure. The metrics still have to report exit status
    // 5, so the worst result is chosen and not the latest.
    live.restartEnded = dead.restartEnded.addSecs(60);
    RuntimeState::Program other = live;
    other.name = QStringLiteral("beta");
    other.pidFile = QStringLiteral("beta.pid");
    other.consecutiveRestarts = 0;
    // The failed file after the good one, and before it: the worst wins.
    for (const bool failedFirst : {true, false}) {
        state.programs = failedFirst ? QList<RuntimeState::Program>{dead, live, other, gui}
                                     : QList<RuntimeState::Program>{live, dead, other, gui};
        // Each pass starts from a fresh copy, as fromRuntime() would otherwise add the rows of the
        // second order to those of the first.
        StatusReport r = report;
        StatusCollector::fromRuntime(r, state);
        const QString text = TextReport::status(r, TextReport::Style());
        QVERIFY2(text.contains(QStringLiteral("alpha (alpha.pid)")) && text.contains(QStringLiteral("alpha (alpha.x.pid)")),
                 qPrintable(text));
        // The reason line names the file as well as the program, since alpha alone would not tell
        // which of the two failed.
        QVERIFY2(text.contains(QStringLiteral("alpha (alpha.pid): restart failed (5)\n")), qPrintable(text));
        // A name of one file keeps its plain name.
        QVERIFY2(!text.contains(QStringLiteral("beta.pid")), qPrintable(text));
        const QByteArray metrics = MetricsReport::render(r, VersionList());
        // Prometheus does not allow two samples with the same name and labels in one exposition,
        // and the labels hold no file name. Two rows called alpha therefore have to become one
        // series.
        QCOMPARE(metrics.count("tendwell_program_restart_failed{program=\"alpha\""), 1);
        QVERIFY2(metrics.contains("tendwell_program_restart_failed{program=\"alpha\",kind=\"daemon\"} 1\n")
                         && metrics.contains("tendwell_program_restart_exit_status{program=\"alpha\",kind=\"daemon\"} 5\n")
                         && metrics.contains("tendwell_program_state{program=\"alpha\",kind=\"daemon\",state=\"failed\"} 1\n")
                         && metrics.contains("tendwell_program_restart_failed{program=\"beta\",kind=\"daemon\"} 0\n")
                         && metrics.contains("tendwell_program_restart_exit_status{program=\"beta\",kind=\"daemon\"} 0\n"),
                 metrics.constData());
        // The GUI never restarted: no exit status to give.
        QVERIFY2(metrics.contains("tendwell_program_restart_failed{program=\"GUI\",kind=\"gui\"} 0\n")
                         && !metrics.contains("tendwell_program_restart_exit_status{program=\"GUI\""),
                 metrics.constData());
    }
}

// 0 stands for a running service with nothing wrong, 3 for a problem that is known, and 4 for a
// question that could not be answered. A program never checked yet counts as fine, so a service
// that has just started raises no alarm.
void TestCtlReading::exitStatus_data()
{
    QTest::addColumn<StatusReport::ServiceState>("service");
    QTest::addColumn<ProgramStatus::State>("state");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("unknownName");
    QTest::addColumn<int>("expected");
    QTest::newRow("all passed") << StatusReport::Running << ProgramStatus::Passed << false << false << 0;
    QTest::newRow("never checked yet") << StatusReport::Running << ProgramStatus::NeverChecked << false << false << 0;
    QTest::newRow("failed") << StatusReport::Running << ProgramStatus::Failed << false << false << 3;
    QTest::newRow("invalid PID file") << StatusReport::Running << ProgramStatus::Invalid << false << false << 3;
    QTest::newRow("probe error") << StatusReport::Running << ProgramStatus::ProbeError << false << false << 3;
    // The last verdict was good but is too old to rely on, so a stale row counts like a failed
    // one.
    QTest::newRow("check overdue") << StatusReport::Running << ProgramStatus::Passed << true << false << 3;
    QTest::newRow("service down") << StatusReport::NotRunning << ProgramStatus::Passed << false << false << 3;
    QTest::newRow("service unknown") << StatusReport::Unknown << ProgramStatus::Passed << false << false << 4;
    // A name that was asked for and not found gives 4 even though the programs shown have passed;
    // otherwise a typing error in a monitoring command would look like success.
    QTest::newRow("no such program") << StatusReport::Running << ProgramStatus::Passed << false << true << 4;
}

void TestCtlReading::exitStatus()
{
    QFETCH(StatusReport::ServiceState, service);
    QFETCH(ProgramStatus::State, state);
    QFETCH(bool, stale);
    QFETCH(bool, unknownName);
    QFETCH(int, expected);
    StatusReport report;
    report.service = service;
    ProgramStatus r = row(QStringLiteral("a"), state);
    r.stale = stale;
    report.programs << r;
    if (unknownName)
        report.unknownNames << QStringLiteral("nosuch");
    QCOMPARE(int(report.exitStatus()), expected);
}

// The caller is user 4001. The directory must not be open to everyone unless the sticky bit is set
// and the caller owns it, because the owner of a sticky directory may still rename and delete what
// others put there.
void TestCtlReading::textfileDirectoryRules_data()
{
    QTest::addColumn<uint>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("acceptable");
    const uint me = 4001;
    QTest::newRow("own 0755") << me << 0755 << true;
    // The mode used is 0775. Write permission for the group is accepted in another user's
    // directory, unlike in the directory of the runtime state, as this one is meant to be shared
    // with the program that collects the files.
    QTest::newRow("root's 0755 with group write for us") << 0u << 0775 << true;
    QTest::newRow("anyone may write") << 0u << 0777 << false;
    QTest::newRow("sticky, another user's") << 0u << 01777 << false;
    QTest::newRow("sticky and ours") << me << 01777 << true;
    QTest::newRow("anyone may write, ours") << me << 0777 << false;
}

void TestCtlReading::textfileDirectoryRules()
{
    QFETCH(uint, owner);
    QFETCH(int, mode);
    QFETCH(bool, acceptable);
    // The type bit is added because the rule gets a complete st_mode, as stat() delivers it.
    QCOMPARE(TextfileWriter::directoryAcceptable(owner, mode_t(mode) | S_IFDIR, 4001), acceptable);
}

// Tries the same link twice, first as our own and then as another user's, so the owner of the link
// is the one difference between success and refusal.
void TestCtlReading::textfileRefusesForeignLink()
{
    if (::geteuid() != 0)
        QSKIP("needs to give a link to another user");
    QTemporaryDir tmp;
    const QString target = tmp.path() + QStringLiteral("/target");
    const QString link = tmp.path() + QStringLiteral("/textfile");
    QVERIFY(QDir().mkdir(target));
    QVERIFY(QFile::link(target, link));
    QString error;
    // Our own link is followed.
    QVERIFY2(TextfileWriter::write(link, QStringLiteral("tendwell.prom"), "a 1\n", error), qPrintable(error));
    QVERIFY(QFile::exists(target + QStringLiteral("/tendwell.prom")));
    // Removed so that the checks after the next write show whether that one created the file.
    QVERIFY(QFile::remove(target + QStringLiteral("/tendwell.prom")));
    // Another user's is not, and nothing lands in its target.
    QCOMPARE(::lchown(QFile::encodeName(link).constData(), 4002, 4002), 0);
    QVERIFY(!TextfileWriter::write(link, QStringLiteral("tendwell.prom"), "a 1\n", error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(target + QStringLiteral("/tendwell.prom")));
    // Hidden entries are listed too, so a temporary file left behind by the refused write would
    // show up as well.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // A directory that anyone may write is refused as it is.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0777), 0);
    // Given the directory itself this time, so that the refusal comes from its mode and not from
    // the link.
    QVERIFY(!TextfileWriter::write(target, QStringLiteral("tendwell.prom"), "a 1\n", error));
    QVERIFY(!QFile::exists(target + QStringLiteral("/tendwell.prom")));
}

// Supplies a main() with a QCoreApplication only, so the tests run without a display. The moc file
// has to be included below because a class with Q_OBJECT defined in a .cpp file has no header from
// which its meta-object code would be built.
QTEST_GUILESS_MAIN(TestCtlReading)
#include "tst_ctlreading.moc"
