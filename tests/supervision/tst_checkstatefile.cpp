/*
 * Holds CheckStateSections and CheckStateFile to the behaviour of QSettings on INI text, and to
 * rules of their own on links, damaged files, full disks and size. In the comparison tests
 * settingsText() lets QSettings make the same change to a private copy, and the bytes it leaves
 * are the expected result. CheckStateSections is tried in memory through parse(), setValue() and
 * toText(), CheckStateFile on disk through save(), record(), commit() and load(). Rows come from
 * the _data() functions, and init() gives each row a fresh directory and captured warnings. What
 * QSettings itself reads or writes goes under numbered names in a second directory, so that
 * listings of the first show what the tested code left there.
 */
#include "checkstatefile.h"
#include "filesizelimit.h"
#include "warningcapture.h"

#include <QDir>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys with their values, applied in list order. The name without commas is also what lets QFETCH
// take the type: a macro would split QList<QPair<QString, QString>> into two arguments.
typedef QList<QPair<QString, QString>> Values;
typedef QList<QPair<QString, Values>> Steps;

// Already laid out as QSettings writes it: a blank line between sections, and quotes round the
// value with a comma, which would otherwise be read as a list of two strings. Tests may therefore
// compare a changed file with it byte for byte.
const QByteArray oldContent =
        "[checks]\n"
        "lastRun=2024-01-01\n"
        "failures=3\n"
        "\n"
        "[daemons]\n"
        "alpha=running\n"
        "beta=\"stopped, twice\"\n";

// Opening with WriteOnly truncates an existing file in place. A short write counts as failure, and
// flush() is part of the result because QFile buffers: without it an error of the disk would
// surface after the function had answered true.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// A file that cannot be opened yields a marker and not an empty array, so a comparison with an
// empty file fails visibly instead of passing by accident.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden and System are asked for so that dot files, special files and links that lead nowhere are
// listed too; a leftover of that kind would otherwise escape the tests that compare the whole
// directory. Sorted by name, so the result can be compared with a fixed list.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Uses lstat, so for a link it describes the link itself and not its target; symbolicLinks()
// relies on that to see that the link survived.
struct stat statOf(const QString& path)
{
    // Zeroed first, since the result of lstat is not checked: for a missing file the caller gets a
    // structure of zeros, inode 0 included.
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Every key QSettings reads from the file at path, with its value. Read
// from a copy under a name QSettings has never seen: it reads a file again
// only when its time stamp or size changed, and two writes of the same
// width within one clock tick change neither.
QMap<QString, QVariant> settingsOf(const QString& path)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    // A failed copy gives one entry that no test file holds. It carries the path, so two failures
    // on different files do not compare equal either.
    if (!dir.isValid() || !QFile::copy(path, copy))
        return {{QStringLiteral("<not copied>"), path}};
    QSettings settings(copy, QSettings::IniFormat);
    QMap<QString, QVariant> all;
    for (const QString& key : settings.allKeys())
        all.insert(key, settings.value(key));
    return all;
}

// Owner for links and files that must belong to somebody other than the user running the test. A
// fixed number stands in when the system has no account of that name; chown takes a number without
// an account.
uid_t nobodyUid()
{
    const struct passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(65534);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, calls the slot with the _data
// suffix first to get the rows, and then the test once for each row. State that must not pass from
// row to row therefore belongs in init().
class TestCheckStateFile : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each row, not once for the whole class.
    void init();
    // Runs after each row, also when the row failed.
    void cleanup();

    void textAsQSettingsWritesIt_data();
    void textAsQSettingsWritesIt();
    void generalSectionsAndByteOrderMarkSettleAsQSettingsRereads();
    void streamedVariantsBeyondPlainValuesKeptAsWritten_data();
    void streamedVariantsBeyondPlainValuesKeptAsWritten();

    void saveSetsKeysAndKeepsTheRest_data();
    void saveSetsKeysAndKeepsTheRest();
    void successiveSavesOfOneObjectMatchQSettings();
    void saveKeepsPermissions();
    void fileReadAgainOnlyWhenChangedOutside_data();
    void fileReadAgainOnlyWhenChangedOutside();
    void fullDiskAtEveryByteKeepsOldFile();
    void missingDirectoryFails();

    void symbolicLinks_data();
    void symbolicLinks();
    void unusableFileKeptAsideOnce_data();
    void unusableFileKeptAsideOnce();
    void loadReadsWithTheSameRules();
    void zerosLeftByAPowerCutReadWithoutThem_data();
    void zerosLeftByAPowerCutReadWithoutThem();
    void zerosAmidTheTextReadAsQSettingsReadsThem_data();
    void zerosAmidTheTextReadAsQSettingsReadsThem();

    void staleTemporariesRemovedOthersLeft();

    void recordedValuesReadAsQSettingsReadsThem_data();
    void recordedValuesReadAsQSettingsReadsThem();
    void fullDiskWhileAppendingKeepsFileWhole();
    void fullDiskWarnsOnceWhileValuesInPlaceStillSucceed();
    void everySectionKeptWhileTheFileIsUnderItsBound();
    void sectionsNobodySupervisesMakeRoomAtTheBound_data();
    void sectionsNobodySupervisesMakeRoomAtTheBound();
    void plantedBadFilesKeptAsideBounded();

private:
    // What QSettings makes of before (none when absent) after these values
    // are set in group; every call uses a file name QSettings has never
    // seen, so that its cache cannot answer in place of the file.
    QByteArray settingsText(const QByteArray* before, const QString& group, const Values& values,
                            bool* formatError = nullptr);
    // The path under test. The name is also the stem of the ".tmp." and ".bad-" names that the
    // tests look for beside it.
    QString filePath() const { return m_dir->filePath(QStringLiteral("watcher.dat")); }

    // Holds nothing but what a row and the tested code put there, which is why entriesOf() on it
    // can be compared with a complete list. Replaced by init() for each row.
    QScopedPointer<QTemporaryDir> m_dir;
    // Lives as long as the test object and takes the files meant for QSettings. Kept apart from
    // m_dir so that these never show up in a listing there.
    QTemporaryDir m_scratch;
    // Number of the last scratch name handed out. It is raised before use and never reset, so no
    // name comes twice within a run, whatever the prefix.
    int m_files = 0;
};

void TestCheckStateFile::init()
{
    // reset() destroys the directory of the row before, and QTemporaryDir removes its files with
    // it.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Tests compare the exact number of warnings, so capturing has to begin before the row does
    // anything; cleanup() ends it.
    WarningCapture::start();
}

void TestCheckStateFile::cleanup()
{
    WarningCapture::stop();
}

// Writes before to a fresh path, opens it with QSettings, sets the values inside group and returns
// the bytes of the file afterwards. To follow several saves in a row, pass the result of one call
// as before of the next, as successiveSavesOfOneObjectMatchQSettings() does.
QByteArray TestCheckStateFile::settingsText(const QByteArray* before, const QString& group, const Values& values,
                                            bool* formatError)
{
    const QString path = m_scratch.filePath(QStringLiteral("settings%1.ini").arg(++m_files));
    // A null before means no file at all, which differs from an empty one: QSettings then creates
    // the file itself. The marker returned on failure makes the comparison in the caller fail.
    if (before && !writeFile(path, *before))
        return "<not written>";
    {
        // An inner scope, so that the QSettings object is gone before the file is read.
        QSettings settings(path, QSettings::IniFormat);
        // QSettings splits a full key at its first slash into section and key. Group "a/b" with
        // key "k" thus lands in [a] as b\k, and an empty group puts the key at the root.
        settings.beginGroup(group);
        for (const auto& value : values)
            settings.setValue(value.first, value.second);
        settings.endGroup();
        // Writes the file now and brings status() up to date; the format check below depends on
        // it.
        settings.sync();
        // A format error does not stop QSettings: it keeps the lines it could read and writes them
        // back. The returned text is therefore meaningful even when formatError is true.
        if (formatError)
            *formatError = settings.status() == QSettings::FormatError;
    }
    return readFile(path);
}

// Three sets of rows share the four columns: awkward names, awkward values, and awkward files to
// which one ordinary key is added.
void TestCheckStateFile::textAsQSettingsWritesIt_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QString iso = QStringLiteral("2026-12-16T21:00:00");
    // A well-formed start for the name and value rows, so that a difference there comes from the
    // name or value being written and not from the text already present.
    const QByteArray plain = "[alpha]\nlastCheckDt=2026-01-01T00:00:00\n";
    // Names a daemon's PID file may give a section.
    const QStringList names{
        QStringLiteral("with space"), QStringLiteral("it's \"quoted\""), QStringLiteral("back\\slash"),
        QStringLiteral("a/b"), QStringLiteral("/lead//trail/"), QStringLiteral("x=y;z"), QStringLiteral("[br]ackets"),
        QStringLiteral("50%off"), QStringLiteral("%U0041"), QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x98\x80"),
        QStringLiteral("new\nline\r\t"), QStringLiteral("General"), QStringLiteral("general"), QStringLiteral("GENERAL"),
        QStringLiteral("%General"), QString(), QStringLiteral("-._09azAZ"), QString(QChar(0xff)) + QChar(0x100)};
    // Every name is tried as a section and as a key, because the two follow different rules:
    // "General" is special as a section only, a slash in a section name moves part of it into the
    // key, and the empty name is a valid section but a refused key.
    for (const QString& name : names) {
        QTest::addRow("section \"%s\"", qPrintable(name)) << plain << name << QStringLiteral("lastCheckDt") << iso;
        QTest::addRow("key \"%s\"", qPrintable(name)) << plain << QStringLiteral("alpha") << name << iso;
    }
    // Strings that need quotes, escapes or a doubled "@" to come back unchanged: "@ByteArray(x)"
    // is meant as plain text here and must not turn into a byte array. The literals "nul\0" "1"
    // and "\x7f" "abc" are split because the digits and letters after the escape would otherwise
    // become part of it.
    const QStringList values{
        QStringLiteral(" padded "), QStringLiteral("a,b"), QStringLiteral("x=1;y"), QStringLiteral("\"q\" \\"),
        QStringLiteral("@at"), QStringLiteral("@@twice"), QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe2\x82\xac"),
        QStringLiteral("tab\tnew\nline"), QString::fromUtf8("nul\0" "1", 5), QString::fromUtf8("\x7f" "abc"),
        QString(), QStringLiteral("@ByteArray(x)"), QStringLiteral("@Invalid()")};
    for (const QString& value : values)
        QTest::addRow("value \"%s\"", qPrintable(value)) << plain << QStringLiteral("alpha") << QStringLiteral("k") << value;

    // Files as people and older versions may have left them.
    QByteArray variantFile;
    {
        // Lets QSettings produce this text, so the row holds whatever form the Qt in use gives to
        // dates, rectangles, byte arrays and lists, with no need to spell it out.
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("v.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("v/when"), QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6)));
        settings.setValue(QStringLiteral("v/rect"), QRect(1, 2, 3, 4));
        // The length is given because the constructor would otherwise look for a terminating zero.
        settings.setValue(QStringLiteral("v/bytes"), QByteArray("\x01\xff", 2));
        settings.setValue(QStringLiteral("v/list"), QStringList{QStringLiteral("a"), QStringLiteral("@b")});
        settings.setValue(QStringLiteral("v/number"), 42);
        // The object is still alive when the file is read two steps later, so the text has to be
        // forced out first.
        settings.sync();
        variantFile = readFile(settings.fileName());
    }
    const QList<QPair<const char*, QByteArray>> files{
        {"no file", QByteArray("<none>")},
        {"empty file", QByteArray()},
        {"sections out of order", "[zeta]\nk=1\n[alpha]\nz=1\na=2\n"},
        {"section given twice", "[a]\nk=1\nm=1\n[b]\nk=2\n[a]\nk=3\n"},
        {"root keys and General", "x=1\n[zeta]\nk=1\n[General]\ny=2\n"},
        {"root key with slash vs section", "[a]\nk=2\n[General]\na\\k=1\n"},
        {"nested section name", "[a\\b]\nk=1\n[a]\nb\\k=2\n"},
        {"%General and general", "[%General]\nk=1\n[general]\nr=2\n[%general]\nl=3\n"},
        {"comments and CRLF", "; comment\r\n[a]\r\nk = 2 ; trailing\r\n  ;indented\r\n  m=\"x\"\r\n"},
        {"quoted, escaped, continued", "[a]\nq=\"a;b\"\ne=\\x41\\101\\t\\q\\\nz\nc=x \\\n y\nt=a\\x20\nsp=  s  \n"},
        {"lists", "[a]\nl=a, b ,\"c, d\", @@e\nv=1, @Invalid(), @Rect(1 2 3 4)\none=a,\n"},
        {"at values", "[a]\nu=@unknown\ns=@String(abc)\nb=@ByteArray(\xc3\xa9)\nr=@Rect(1 2)3 4)\np=@Point(1 2)\nsz=@Size(x)\n"},
        {"QSettings own variants", variantFile},
        {"raw Latin-1 and UTF-8 bytes", "[\xe9t\xc3\xa9]\n\xe9=\xc3\xa9\n"},
        {"keys with escapes", "[a%20b]\nk%3D=1\n%U4E2D=2\n%zz=3\n%=4\n"},
        {"empty key and value", "[a]\n=1\nk=\n"},
        {"UTF-8 byte order mark", "\xef\xbb\xbfk=\xc3\xa9\n[a]\nk=\xc3\xa9\n"},
        {"byte order mark before a section", "\xef\xbb\xbf[a]\nk=1\n"},
        {"malformed: header without bracket", "[a\nk=1\n"},
        {"malformed: line without =", "[a]\nk=1\nnot a key\n"},
        {"malformed: binary", QByteArray("\x00\x01\x02\n\xff", 5)},
        {"malformed: header cut by ;", "[a;b]\nk=1\n"},
        {"unterminated quote spans lines", "[a]\nk=\"x\ny=1\n"},
    };
    // The same section and key go into every file; what is under test is how the rest of the text
    // is read and written back round them.
    for (const auto& file : files)
        QTest::addRow("file: %s", file.first) << file.second << QStringLiteral("alpha") << QStringLiteral("lastCheckDt") << iso;
}

// Three comparisons in turn: the verdict on the old text with the status of QSettings, the text
// after one change with its output, and the values read from that output with its answers.
// Malformed files go through all three as well.
void TestCheckStateFile::textAsQSettingsWritesIt()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const bool exists = before != "<none>";

    bool formatError = false;
    // Worked out first, since it also tells through formatError whether QSettings found fault with
    // the old text.
    const QByteArray expected = settingsText(exists ? &before : nullptr, group, {{key, value}}, &formatError);

    CheckStateSections sections;
    QString error;
    // Without a file nothing is parsed and the empty sections count as valid.
    const bool valid = !exists || sections.parse(before, error);
    QCOMPARE(valid, !formatError);
    // Pins the contract of parse(): a message if and only if it returns false.
    QCOMPARE(error.isEmpty(), valid);
    if (key.isEmpty()) {
        // QSettings refuses an empty key and leaves the file alone.
        QVERIFY(!sections.setValue(group, key, value));
        QCOMPARE(expected, before);
        return;
    }
    // Also reached after parse() returned false. The sections must then still hold the lines that
    // could be read, because QSettings writes those back too and the texts are compared next.
    QVERIFY(sections.setValue(group, key, value));
    QCOMPARE(sections.toText(), expected);

    // What the status tool reads is what QSettings reads.
    const QString copy = m_scratch.filePath(QStringLiteral("read%1.ini").arg(++m_files));
    QVERIFY(writeFile(copy, expected));
    QSettings settings(copy, QSettings::IniFormat);
    // Starts from the expected text and not from the sections above, so reading is tested apart
    // from what the first object remembers. For a text that changesWhenReadBack() reports, the
    // last comparison is left out: there a second round legitimately gives other bytes.
    CheckStateSections reread;
    QVERIFY2(reread.parse(expected, error), qPrintable(error));
    for (const QString& section : reread.sectionNames()) {
        for (const QString& name : reread.keys(section)) {
            // QSettings has no way to ask for an empty key.
            if (name.isEmpty())
                continue;
            // Keys before the first header belong to the section with the empty name, and
            // QSettings knows them without a leading slash.
            const QString fullKey = section.isEmpty() ? name : section + QLatin1Char('/') + name;
            QCOMPARE(reread.value(section, name), settings.value(fullKey));
        }
    }
    // Written text read back and written again does not move.
    if (!sections.changesWhenReadBack())
        QCOMPARE(reread.toText(), expected);
}

void TestCheckStateFile::generalSectionsAndByteOrderMarkSettleAsQSettingsRereads()
{
    // QSettings writes any case of "general" as [%General] and drops the
    // byte order mark; the next save reads that back differently. Two
    // saves in a row must still give what two QSettings saves give.
    // A file QSettings reads without fault, with a mark and a "general".
    const QByteArray valid = "\xef\xbb\xbfk=\xc3\xa9\n[general]\nx=1\n";
    QVERIFY(writeFile(filePath(), valid));
    // The second expectation takes the first as its input, so QSettings really reads its own
    // output in between. The object under test keeps its sections in memory and has to arrive at
    // the same bytes without being told to read again.
    const QByteArray first = settingsText(&valid, QStringLiteral("GENERAL"), {{QStringLiteral("y"), QStringLiteral("2")}});
    const QByteArray second = settingsText(&first, QStringLiteral("b"), {{QStringLiteral("z"), QStringLiteral("3")}});
    CheckStateFile file;
    QString error;
    QVERIFY(file.save(filePath(), QStringLiteral("GENERAL"), {{QStringLiteral("y"), QStringLiteral("2")}}, &error));
    QCOMPARE(readFile(filePath()), first);
    // The step that would go wrong if the object simply wrote out what it held after the first
    // save: section names and text encoding have to be taken as the file now gives them.
    QVERIFY(file.save(filePath(), QStringLiteral("b"), {{QStringLiteral("z"), QStringLiteral("3")}}, &error));
    QCOMPARE(readFile(filePath()), second);
    QVERIFY(WarningCapture::warnings().isEmpty());
}

void TestCheckStateFile::streamedVariantsBeyondPlainValuesKeptAsWritten_data()
{
    QTest::addColumn<QByteArray>("before");
    // Whether the value is written back byte for byte.
    QTest::addColumn<bool>("kept");
    // Whether the text written is what QSettings writes. QSettings is not
    // asked of a hostile payload: it reserves what that declares and dies.
    // Of a payload it cannot read it writes "@Invalid()"; the value of
    // another program is kept instead.
    QTest::addColumn<bool>("asQSettings");
    // Whether the value is read, as QSettings reads it.
    QTest::addColumn<bool>("decoded");

    // Returns the file QSettings makes of one value stored as v/x, which is the section and key
    // that every row uses and the test looks for.
    auto written = [](const QVariant& value) {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("v.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("v/x"), value);
        settings.sync();
        return readFile(settings.fileName());
    };
    // Written by QSettings and so harmless, but a container inside a variant is not decoded: the
    // value stays as text, and the caller sees an invalid QVariant.
    QTest::newRow("list of variants, as QSettings writes it")
            << written(QVariantList{QVariantList{1, 2}}) << true << true << false;
    QTest::newRow("map, as QSettings writes it")
            << written(QVariantMap{{QStringLiteral("a"), 1}}) << true << true << false;
    // The one row with kept false: the value is simple enough to be read, and is then written in
    // the shorter form QSettings chooses for it, so the old line disappears.
    QTest::newRow("number in a variant") << QByteArray("[v]\nx=@Variant(\\0\\0\\0\\x2\\0\\0\\0*)\n") << false
                                         << true << true;
    // Shows that the variant form alone is no reason to refuse: a plain type inside is decoded and
    // compared with what QSettings reads.
    QTest::newRow("date in a variant") << written(QVariant::fromValue(QDate(2020, 2, 3))) << true << true << true;
    // The declared count far exceeds the bytes that follow. A reader that reserved room for it
    // before looking at the data would exhaust memory, so the value is passed through undecoded.
    QTest::newRow("list declaring 2^32-1 items")
            << QByteArray("[v]\nx=@Variant(\\0\\0\\0\\t\\xff\\xff\\xff\\xff)\n") << true << false << false;
    QTest::newRow("map declaring 2^32-1 entries")
            << QByteArray("[v]\nx=@Variant(\\0\\0\\0\\b\\xff\\xff\\xff\\xff)\n") << true << false << false;
    QTest::newRow("list of byte arrays the fuzzer found")
            << QByteArray("[v]\nx=@Variant(\\0\\0\\0\\x31\\x30__cxxabiv117__class_type_infoEx7f)\n")
            << true << false << false;
    QTest::newRow("type of another program")
            << QByteArray("[v]\nx=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Thing)\n") << true << false << false;
    // The payload ends after two bytes, before a type could be read. Even this must be neither an
    // error of the whole file nor a reason to drop the line.
    QTest::newRow("cut before its type") << QByteArray("[v]\nx=@Variant(\\0\\0)\n") << true << false << false;
    // Corners whose width and height overflow an int.
    QTest::newRow("rectangle of extreme corners") << written(QRect(QPoint(-2000000000, -2000000000),
                                                                    QPoint(2000000000, 2000000000)))
                                                  << true << true << true;
    // Position plus size goes beyond an int: the right edge would be 2147483647 + 2147483647 - 1 =
    // 4294967293. The numbers have to be carried through as they stand, without computing that
    // edge.
    QTest::newRow("rectangle text of extreme size")
            << QByteArray("[v]\nx=@Rect(2147483647 2147483647 2147483647 2147483647)\n") << true << true << true;
}

// Parses a file holding one variant, changes another section so that the text has to be put
// together again, and looks at what became of the variant's line and value.
void TestCheckStateFile::streamedVariantsBeyondPlainValuesKeptAsWritten()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, kept);
    QFETCH(bool, asQSettings);
    QFETCH(bool, decoded);
    const QString iso = QStringLiteral("2026-12-16T21:00:00");

    CheckStateSections sections;
    QString error;
    // Must succeed for every row: a value that cannot be decoded is not a fault of the file.
    QVERIFY2(sections.parse(before, error), qPrintable(error));
    QVERIFY(sections.setValue(QStringLiteral("alpha"), QStringLiteral("lastCheckDt"), iso));
    const QByteArray text = sections.toText();
    // Start of the line with the value: the search finds the newline before it, and one is added.
    // For a text that begins with "[v]\nx=" the newline is at 3 and the line starts at 4.
    const int line = before.indexOf("\nx=") + 1;
    // The piece looked for runs from there up to and including the newline, so a value that was
    // merely extended does not count as kept.
    QCOMPARE(text.contains(before.mid(line, before.indexOf('\n', line) - line + 1)), kept);
    if (asQSettings)
        QCOMPARE(text, settingsText(&before, QStringLiteral("alpha"), {{QStringLiteral("lastCheckDt"), iso}}));

    // An invalid QVariant is how the caller learns that the value is there but was not decoded.
    const QVariant value = sections.value(QStringLiteral("v"), QStringLiteral("x"));
    QCOMPARE(value.isValid(), decoded);
    if (decoded) {
        const QString copy = m_scratch.filePath(QStringLiteral("read%1.ini").arg(++m_files));
        QVERIFY(writeFile(copy, before));
        QCOMPARE(value, QSettings(copy, QSettings::IniFormat).value(QStringLiteral("v/x")));
    }
}

// The rows differ in whether the file, the section and the key exist already, since each of these
// takes another path to the new text.
void TestCheckStateFile::saveSetsKeysAndKeepsTheRest_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("group");
    QTest::addColumn<Values>("values");

    QTest::newRow("new key beside another in a section") << true << "checks" << Values{{"hwclock", "ok"}};
    QTest::newRow("existing key replaced") << true << "checks" << Values{{"failures", "0"}};
    QTest::newRow("new section added") << true << "session" << Values{{"restarted", "yes"}};
    // Both values belong to one call, so they must appear together in one written file. The
    // section is new as well.
    QTest::newRow("check and error time in one save")
            << true << "gone" << Values{{"lastCheckDt", "2026-01-01T00:00:00"}, {"lastErrorDt", "2026-01-01T00:00:01"}};
    QTest::newRow("file created") << false << "checks" << Values{{"hwclock", "ok"}};
}

void TestCheckStateFile::saveSetsKeysAndKeepsTheRest()
{
    QFETCH(bool, existing);
    QFETCH(QString, group);
    QFETCH(Values, values);
    if (existing)
        QVERIFY(writeFile(filePath(), oldContent));
    // For the row without a file the null pointer makes QSettings create one, so a new file is
    // compared byte for byte too.
    const QByteArray expected = settingsText(existing ? &oldContent : nullptr, group, values);

    CheckStateFile file;
    QString error;
    QVERIFY2(file.save(filePath(), group, values, &error), qPrintable(error));
    QCOMPARE(readFile(filePath()), expected);
    // No temporary or lock file stays behind.
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
    QVERIFY(WarningCapture::warnings().isEmpty());
}

void TestCheckStateFile::successiveSavesOfOneObjectMatchQSettings()
{
    // One object keeps its sections (and their text) between saves, as the
    // service does over a pass: every save must still write what QSettings
    // would, whichever section it changes.
    QVERIFY(writeFile(filePath(), oldContent));
    QByteArray expected = oldContent;
    CheckStateFile file;
    // The order matters: alpha is returned to after beta was written, gains a second key and is
    // then changed once more, and "daemons" was in the file from the start. Text remembered for a
    // section and not renewed after a change would show in one of these steps.
    const QList<QPair<QString, Values>> steps{
        {QStringLiteral("alpha"), Values{{"lastCheckDt", "2026-01-01T00:00:00"}}},
        {QStringLiteral("beta"), Values{{"lastCheckDt", "2026-01-01T00:00:01"}}},
        {QStringLiteral("alpha"), Values{{"lastCheckDt", "2026-01-01T00:02:00"}, {"lastErrorDt", "2026-01-01T00:02:01"}}},
        {QStringLiteral("daemons"), Values{{"alpha", "restarted"}}},
        {QStringLiteral("beta"), Values{{"lastErrorDt", "2026-01-01T00:02:02"}}},
        {QStringLiteral("alpha"), Values{{"lastCheckDt", "2026-01-01T00:04:00"}}},
    };
    for (const auto& step : steps) {
        // Carried on from the previous expectation and not from the file on disk, so an error in
        // one step cannot become the basis of the next.
        expected = settingsText(&expected, step.first, step.second);
        QString error;
        QVERIFY2(file.save(filePath(), step.first, step.second, &error), qPrintable(error));
        QCOMPARE(readFile(filePath()), expected);
    }
}

// Two cases: a file that exists keeps its mode even if saving replaces it, and a new file gets the
// mode the umask allows.
void TestCheckStateFile::saveKeepsPermissions()
{
    QVERIFY(writeFile(filePath(), oldContent));
    const QByteArray name = QFile::encodeName(filePath());
    QCOMPARE(::chmod(name.constData(), 0640), 0);
    CheckStateFile file;
    QString error;
    QVERIFY(file.save(filePath(), QStringLiteral("checks"), {{QStringLiteral("a"), QStringLiteral("1")}}, &error));
    QCOMPARE(statOf(filePath()).st_mode & 07777, mode_t(0640));

    QVERIFY(QFile::remove(filePath()));
    // With this mask a file asked for with 0666 becomes 0640, since 0666 & ~027 = 0640. A writer
    // that created its file with tighter rights and left them so would fail here.
    const mode_t oldMask = ::umask(027);
    const bool saved = file.save(filePath(), QStringLiteral("checks"), {{QStringLiteral("a"), QStringLiteral("1")}}, &error);
    ::umask(oldMask);
    // Checked only now because QVERIFY leaves the function on failure. The mask belongs to the
    // whole process and has to be put back first, or later tests would run with it.
    QVERIFY(saved);
    QCOMPARE(statOf(filePath()).st_mode & 07777, mode_t(0640));
}

// Each row changes the file behind the back of an object that has just written it. The second
// column says whether the object has to notice.
void TestCheckStateFile::fileReadAgainOnlyWhenChangedOutside_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("reread");
    QTest::newRow("replaced by another file") << "replace" << true;
    QTest::newRow("deleted") << "delete" << true;
    QTest::newRow("truncated in place") << "truncate" << true;
    QTest::newRow("edited in place, same size") << "edit" << true;
    // Same inode, size and time stamp: taken for the file last written, so
    // the save writes its value over the old one in place and the edit
    // around it stays. Nothing but a deliberate forgery does this.
    QTest::newRow("edited with its identity forged") << "forge" << false;
    // The same file, its name now a link: the name no longer leads
    // straight to the file kept open, so it is found again.
    QTest::newRow("moved and linked back") << "link" << true;
}

// Brings the object into the state it has in the middle of a pass, changes the file from outside,
// and checks that the next save builds on the right text.
void TestCheckStateFile::fileReadAgainOnlyWhenChangedOutside()
{
    QFETCH(QString, change);
    QFETCH(bool, reread);
    QVERIFY(writeFile(filePath(), oldContent));
    CheckStateFile file;
    QString error;
    const Values first{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:00:00")}};
    // Creates the section and its key, so that the record() that follows finds a value of the same
    // width to write over.
    QVERIFY(file.save(filePath(), QStringLiteral("alpha"), first, &error));
    // A second value in place, as the checks of a pass write them: the
    // object now holds the file open for the next write.
    const Values again{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:01:00")}};
    QVERIFY(file.record(filePath(), QStringLiteral("alpha"), again, &error));
    // Text and time stamps as the object knows them. Both are needed below to build an edit that
    // looks unchanged from outside.
    const QByteArray written = readFile(filePath());
    const struct stat before = statOf(filePath());

    // Same length as what it replaces where the change keeps the size.
    QByteArray outside = written;
    // "[checks]" and "[chucks]" both have 8 characters, so the size of the file does not give the
    // edit away; the time stamp alone makes the difference between "edit" and "forge".
    outside.replace("[checks]", "[chucks]");
    const QByteArray name = QFile::encodeName(filePath());
    if (change == QLatin1String("replace")) {
        const QString other = m_dir->filePath(QStringLiteral("other"));
        QVERIFY(writeFile(other, "[person]\nnote=hello\n"));
        // rename() puts another inode under the name, while a descriptor held by the object still
        // leads to the old file. Writing through that descriptor would lose the value.
        QVERIFY(::rename(QFile::encodeName(other).constData(), name.constData()) == 0);
    } else if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(filePath()));
    } else if (change == QLatin1String("link")) {
        const QString moved = m_dir->filePath(QStringLiteral("moved"));
        QVERIFY(QFile::rename(filePath(), moved));
        // A relative link: "moved" is resolved from the directory of the link itself. The inode
        // reached by the name is the same as before.
        QVERIFY(QFile::link(QStringLiteral("moved"), filePath()));
    } else if (change == QLatin1String("truncate")) {
        QCOMPARE(::truncate(name.constData(), 0), 0);
    } else {
        QFile in(filePath());
        // ReadWrite does not truncate, so inode and size stay as they were while the bytes change.
        QVERIFY(in.open(QIODevice::ReadWrite));
        QCOMPARE(in.write(outside), qint64(outside.size()));
        in.close();
        // An edit within the clock tick of the save would keep the time
        // stamp; the test must not depend on that race.
        struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (change == QLatin1String("edit"))
            times[1].tv_sec += 1;
        // Sets the times explicitly: "edit" gets a modification time one second later than the
        // save, "forge" gets exactly the old one back.
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    }
    // Empty after "delete", where there is nothing to read. For "link" the path is followed, so
    // the text comes from the moved file.
    const QByteArray onDisk = QFileInfo::exists(filePath()) ? readFile(filePath()) : QByteArray();
    const Values second{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:02:00")}};
    // Read again or patched in place, the edit is what the value lands in.
    const QByteArray basis = reread || change == QLatin1String("forge") ? onDisk : written;
    // After "delete" the pointer is null: the expected file is then a new one with the single
    // value, and the sections the object still remembers must not come back.
    const QByteArray expected = settingsText(QFileInfo::exists(filePath()) || !reread ? &basis : nullptr,
                                             QStringLiteral("alpha"), second);

    QVERIFY(file.save(filePath(), QStringLiteral("alpha"), second, &error));
    QCOMPARE(readFile(filePath()), expected);
    QVERIFY(WarningCapture::warnings().isEmpty());
}

void TestCheckStateFile::fullDiskAtEveryByteKeepsOldFile()
{
    QVERIFY(writeFile(filePath(), oldContent));
    // A new key with 200 characters. It cannot go over an old value in place, so the save needs
    // room for a larger file: 86 bytes grow to 86 + 206 = 292.
    const Values values{{QStringLiteral("note"), QString(200, QLatin1Char('x'))}};
    const QByteArray expected = settingsText(&oldContent, QStringLiteral("checks"), values);
    CheckStateFile file;
    QString error;
    // Every limit below the new size fails the write at another byte.
    for (int limit = 0; limit < expected.size(); limit += (limit < 8 || limit > expected.size() - 8) ? 1 : 13) {
        // Limits rise by one from 0 to 8 and then by 13, so 8 is followed by 21 and 34. Starting
        // with true makes the check below depend on the answer of save().
        bool saved = true;
        {
            // The limit lasts for the save alone; the block ends before the checks, which run
            // without it.
            FileSizeLimit fileSize{rlim_t(limit)};
            QVERIFY(fileSize.isActive());
            saved = file.save(filePath(), QStringLiteral("checks"), values, &error);
        }
        QVERIFY2(!saved, qPrintable(QStringLiteral("limit %1").arg(limit)));
        QVERIFY(!error.isEmpty());
        // A failed save must leave the old bytes untouched and take its half-written file away
        // again, at whatever byte it was cut.
        QCOMPARE(readFile(filePath()), oldContent);
        QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
    }
    {
        // Exactly the size of the new text is enough, so the save may not need a single byte
        // beyond it in any file it writes.
        FileSizeLimit fileSize{rlim_t(expected.size())};
        QVERIFY(file.save(filePath(), QStringLiteral("checks"), values, &error));
    }
    QCOMPARE(readFile(filePath()), expected);
    // Said when the failures begin and when they end, not at every save.
    QCOMPARE(WarningCapture::warnings().size(), 2);
    QVERIFY2(WarningCapture::warnings().at(0).contains(QStringLiteral("cannot be saved"))
                     && WarningCapture::warnings().at(0).contains(filePath()),
             qPrintable(WarningCapture::warnings().at(0)));
    QVERIFY2(WarningCapture::warnings().at(1).contains(QStringLiteral("saved again")),
             qPrintable(WarningCapture::warnings().at(1)));
}

// The directory is not created for the caller: the save fails, names the directory in its message
// and leaves nothing in the parent.
void TestCheckStateFile::missingDirectoryFails()
{
    const QString path = m_dir->filePath(QStringLiteral("missing/watcher.dat"));
    CheckStateFile file;
    QString error;
    QVERIFY(!file.save(path, QStringLiteral("checks"), {{QStringLiteral("a"), QStringLiteral("1")}}, &error));
    QVERIFY(error.contains(m_dir->filePath(QStringLiteral("missing"))));
    QVERIFY(entriesOf(m_dir->path()).isEmpty());
}

// A link is followed when every link on the way belongs to the user running the test, wherever it
// leads and even if the target does not exist yet. One link of another user anywhere in the chain
// is enough to refuse.
void TestCheckStateFile::symbolicLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("followed");
    QTest::newRow("own link to a file elsewhere") << "own" << true;
    QTest::newRow("own relative link") << "relative" << true;
    QTest::newRow("own link to a missing file") << "dangling" << true;
    QTest::newRow("own link to an own link") << "chain" << true;
    QTest::newRow("link of another user") << "foreign" << false;
    QTest::newRow("own link to a link of another user") << "foreign chain" << false;
}

void TestCheckStateFile::symbolicLinks()
{
    QFETCH(QString, kind);
    QFETCH(bool, followed);
    const bool foreign = kind.startsWith(QLatin1String("foreign"));
    // Changing the owner of a link is reserved to root, so these rows are skipped for everybody
    // else; the remaining rows need no privilege.
    if (foreign && ::geteuid() != 0)
        QSKIP("giving a link to another user needs root");
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("state.ini"));
    if (kind != QLatin1String("dangling"))
        QVERIFY(writeFile(target, oldContent));
    QString linkTo = target;
    // Given relative to the directory that holds the link, as the system resolves it, and not to
    // the working directory of the process.
    if (kind == QLatin1String("relative"))
        linkTo = QDir(m_dir->path()).relativeFilePath(target);
    // Matches "chain" and "foreign chain". The name under test then points to a second link, and
    // in the foreign case it is this second one that changes hands while the first stays the
    // user's own.
    if (kind.endsWith(QLatin1String("chain"))) {
        linkTo = elsewhere.filePath(QStringLiteral("middle"));
        QVERIFY(QFile::link(target, linkTo));
        if (foreign)
            QCOMPARE(::lchown(QFile::encodeName(linkTo).constData(), nobodyUid(), gid_t(-1)), 0);
    }
    QVERIFY(QFile::link(linkTo, filePath()));
    // lchown changes the link and leaves its target alone; a group of -1 means no change.
    if (kind == QLatin1String("foreign"))
        QCOMPARE(::lchown(QFile::encodeName(filePath()).constData(), nobodyUid(), gid_t(-1)), 0);
    const QByteArray targetBefore = readFile(target);
    const Values values{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:00:00")}};
    const bool targetExisted = kind != QLatin1String("dangling");
    // For the dangling link the target is missing, so the save has to create it at the far end of
    // the link.
    const QByteArray expected = settingsText(targetExisted ? &oldContent : nullptr, QStringLiteral("GUI"), values);

    CheckStateFile file;
    QString error;
    // Saved twice with the same values: the second call must give the same answer and the same
    // text, and for a refused link it must not add a second warning.
    QCOMPARE(file.save(filePath(), QStringLiteral("GUI"), values, &error), followed);
    QCOMPARE(file.save(filePath(), QStringLiteral("GUI"), values, &error), followed);

    // The link stays a link either way.
    QVERIFY(S_ISLNK(statOf(filePath()).st_mode));
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
    if (followed) {
        QCOMPARE(readFile(target), expected);
        QVERIFY(WarningCapture::warnings().isEmpty());
        // Any temporary would belong beside the real file and not beside the link, so the target's
        // directory is searched as well.
        QCOMPARE(entriesOf(elsewhere.path()).filter(QStringLiteral(".tmp.")), QStringList());
    } else {
        // Refused means untouched: neither the target's text nor the link may change.
        QCOMPARE(readFile(target), targetBefore);
        QVERIFY(error.contains(QStringLiteral("symbolic link")));
        // Said once, not at every check.
        QCOMPARE(WarningCapture::warnings().size(), 1);
        QVERIFY(WarningCapture::warnings().first().contains(QStringLiteral("symbolic link of user %1").arg(nobodyUid())));
    }
}

// Two kinds of unusable file. One that is too large is not read at all and the new file starts
// empty; one with faulty lines passes on whatever QSettings can read from it.
void TestCheckStateFile::unusableFileKeptAsideOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("sparseSize");
    QTest::addColumn<QString>("reason");
    // Whether the new file starts with what QSettings reads of the old one.
    QTest::addColumn<bool>("carried");

    QByteArray big;
    // Sections are added until the text has passed MAX_SIZE. Using the size reached so far as the
    // number gives each section another name, so the text is valid INI and its size is the one
    // thing wrong with it.
    while (big.size() <= CheckStateFile::MAX_SIZE)
        big += "[daemon" + QByteArray::number(big.size()) + "]\nlastCheckDt=2020-01-01T00:00:00\n\n";
    // The size is set with truncate() in the test, which takes no disk space. A reader that loaded
    // the file before checking its size would need 3 GiB of memory.
    QTest::newRow("3 GiB sparse") << QByteArray() << qint64(3) * 1024 * 1024 * 1024 << "larger than" << false;
    QTest::newRow("valid INI past 1 MiB") << big << qint64(0) << "larger than" << false;
    QTest::newRow("not INI") << QByteArray("just some text\nwithout keys\n") << qint64(0) << "neither a key" << true;
    QTest::newRow("header without bracket") << QByteArray("[alpha\nlastCheckDt=1\n") << qint64(0) << "closing bracket"
                                            << true;
    // One stray line must not cost every program its error time.
    QTest::newRow("one line without =")
            << QByteArray("[GUI]\nlastCheckDt=2025-01-01T00:00:00\nlastErrorDt=2025-01-01T00:00:01\n\n"
                          "[alpha]\nlastCheckDt=2025-01-01T00:00:00\nlastErrorDt=2024-12-31T23:00:00\n"
                          "stray text\n\n[beta]\nlastErrorDt=2024-06-01T12:00:00\n")
            << qint64(0) << "neither a key" << true;
    QTest::newRow("cut in a header") << QByteArray("[alpha]\nlastErrorDt=2024-12-31T23:00:00\n\n[be")
                                     << qint64(0) << "closing bracket" << true;
}

// The damaged file must end up under a ".bad-" name with nothing lost, the save must still
// succeed, and the user must be told once, with both names and the reason.
void TestCheckStateFile::unusableFileKeptAsideOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);
    QFETCH(QString, reason);
    QFETCH(bool, carried);
    QVERIFY(writeFile(filePath(), content));
    if (sparseSize > 0)
        QCOMPARE(::truncate(QFile::encodeName(filePath()).constData(), off_t(sparseSize)), 0);
    // Inode and size of the damaged file, to recognise it again under its new name.
    const struct stat before = statOf(filePath());
    // One aside already taken this second: the next name is used.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // If the second turns over before the save, the name taken here is simply not in the way. The
    // checks below hold in both cases, so they do not depend on the clock.
    const QString taken = CheckStateFile::keptAsideName(QStringLiteral("watcher.dat"), stamp, 1);
    QVERIFY(writeFile(m_dir->filePath(taken), "earlier"));

    CheckStateFile file;
    QString error;
    const Values values{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:00:00")}};
    QVERIFY2(file.save(filePath(), QStringLiteral("GUI"), values, &error), qPrintable(error));
    // The file is in order by now; a second save must not put anything aside again or repeat the
    // warning.
    QVERIFY(file.save(filePath(), QStringLiteral("GUI"), values, &error));

    // With carried the expectation starts from the damaged text itself, since QSettings too skips
    // the bad lines and keeps the others.
    QCOMPARE(readFile(filePath()), settingsText(carried ? &content : nullptr, QStringLiteral("GUI"), values));
    QCOMPARE(readFile(m_dir->filePath(taken)), QByteArray("earlier"));
    QStringList aside = entriesOf(m_dir->path()).filter(QStringLiteral("watcher.dat.bad-"));
    // Takes out the name planted above, so that exactly one file put aside by the save remains.
    aside.removeOne(taken);
    QCOMPARE(aside.size(), 1);
    // The very file, moved and not copied.
    const QString kept = m_dir->filePath(aside.first());
    QCOMPARE(statOf(kept).st_ino, before.st_ino);
    QCOMPARE(statOf(kept).st_size, before.st_size);
    QCOMPARE(WarningCapture::warnings().size(), 1);
    QVERIFY(WarningCapture::warnings().first().contains(filePath()));
    QVERIFY(WarningCapture::warnings().first().contains(kept));
    QVERIFY2(WarningCapture::warnings().first().contains(reason), qPrintable(WarningCapture::warnings().first()));
}

// load() must accept and refuse the same files as save(), but without any effect on the directory
// and without a warning.
void TestCheckStateFile::loadReadsWithTheSameRules()
{
    CheckStateSections sections;
    QString error;
    // A missing file is an ordinary state and no failure: the answer is true with no sections.
    QVERIFY(CheckStateFile::load(filePath(), sections, error));
    QVERIFY(sections.isEmpty());

    QVERIFY(writeFile(filePath(), oldContent));
    QVERIFY(CheckStateFile::load(filePath(), sections, error));
    QCOMPARE(sections.sectionNames(), (QStringList{QStringLiteral("checks"), QStringLiteral("daemons")}));
    // The quotes are gone and the comma has not split the value, so it arrives as one string.
    QCOMPARE(sections.value(QStringLiteral("daemons"), QStringLiteral("beta")).toString(), QStringLiteral("stopped, twice"));

    // truncate() extends the file here, to one byte more than the largest size accepted.
    QCOMPARE(::truncate(QFile::encodeName(filePath()).constData(), off_t(CheckStateFile::MAX_SIZE + 1)), 0);
    const struct stat big = statOf(filePath());
    QVERIFY(!CheckStateFile::load(filePath(), sections, error));
    QVERIFY(error.contains(filePath()) && error.contains(QStringLiteral("larger than")));
    // The object held two sections from the call before. A failed load has to clear them, or a
    // caller would take old values for those of the file.
    QVERIFY(sections.isEmpty());
    // Only a save keeps a file aside.
    QCOMPARE(statOf(filePath()).st_ino, big.st_ino);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
    QVERIFY(WarningCapture::warnings().isEmpty());
}

// Each row pairs a damaged file with the part that counts as written. That part ends after the
// last whole line before the zeros; a line they cut into is dropped entirely.
void TestCheckStateFile::zerosLeftByAPowerCutReadWithoutThem_data()
{
    QTest::addColumn<QByteArray>("content");
    // What had reached the disk before the cut.
    QTest::addColumn<QByteArray>("written");

    // 111 bytes of two complete sections. The rows put the damage behind them, amid an append, or
    // in front.
    const QByteArray durable = "[GUI]\nlastCheckDt=2025-01-01T00:00:00\n\n"
                               "[alpha]\nlastCheckDt=2025-01-01T00:00:00\nlastErrorDt=2024-12-31T23:00:00\n";
    QTest::newRow("after a whole line") << durable + QByteArray(43, '\0') << durable;
    // The disk took the first page of an append and not the second.
    QTest::newRow("after a line cut short") << durable + "\n[beta]\nlastCheckDt=2025-01-" + QByteArray(4075, '\0')
                                            << durable + "\n[beta]\n";
    // "[be" had no closing bracket when it was cut, so it goes together with the three zeros and
    // the blank line before it remains.
    QTest::newRow("after a header cut short") << durable + "\n[be" + QByteArray(3, '\0') << durable + "\n";
    QTest::newRow("nothing but zeros") << QByteArray(4096, '\0') << QByteArray();
    // The disk took the third block of an append and not the two before.
    const QByteArray cut = durable + "\n[beta]\nlastCheck";
    // The zeros run exactly to offset 8192, the end of the second block. The text after them is
    // the tail of a line whose start was lost, so reading ends at the zeros and does not resume
    // behind them.
    QTest::newRow("whole blocks amid the text") << cut + QByteArray(2 * 4096 - cut.size(), '\0') + "Dt=2025-01-01T00:00:00\n"
                                                << durable + "\n[beta]\n";
    // The zeros come first, so nothing before them was written. What follows is dropped although
    // it would parse by itself.
    QTest::newRow("whole blocks first of all") << QByteArray(4096, '\0') + durable << QByteArray();
}

// A power cut soon after the file grew can leave zeros where the new bytes
// were: the file is read as far as it was written, without a fault, and
// takes its clean text at the next save.
void TestCheckStateFile::zerosLeftByAPowerCutReadWithoutThem()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, written);
    QVERIFY(writeFile(filePath(), content));
    CheckStateSections sections;
    CheckStateSections expected;
    QString error;
    // The zeros are no error: load() answers true and gives the sections of the written part.
    QVERIFY2(CheckStateFile::load(filePath(), sections, error), qPrintable(error));
    QVERIFY(expected.parse(written, error));
    QCOMPARE(sections.toText(), expected.toText());

    CheckStateFile file;
    const Values values{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:00:00")}};
    QVERIFY2(file.save(filePath(), QStringLiteral("GUI"), values, &error), qPrintable(error));
    // The saved file must be what QSettings makes of the written part, with no zero left in it.
    QCOMPARE(readFile(filePath()), settingsText(&written, QStringLiteral("GUI"), values));
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
    // One warning for the save; the load() before it adds none of its own.
    QCOMPARE(WarningCapture::warnings().size(), 1);
    QVERIFY(WarningCapture::warnings().first().contains(filePath()));
    // The warning gives the number of bytes left out, zeros and cut line together. For the header
    // cut short these are 118 - 112 = 6: three of "[be" and three zeros.
    QVERIFY2(WarningCapture::warnings().first().contains(QString::number(content.size() - written.size())),
             qPrintable(WarningCapture::warnings().first()));
}

void TestCheckStateFile::zerosAmidTheTextReadAsQSettingsReadsThem_data()
{
    QTest::addColumn<QByteArray>("content");

    // Text before and after the damaged line. The second part ends with the beta section, which
    // the test asks for by name to see that reading went on to the end.
    const QByteArray before = "[GUI]\nlastCheckDt=2025-01-01T00:00:00\n\n[alpha]\nlastCheckDt=2025-01-01T00:00:00\n";
    const QByteArray after = "lastErrorDt=2024-12-31T23:00:00\n\n[beta]\nlastErrorDt=2024-06-01T12:00:00\n";
    // The lengths are written out because a literal converted without one would end at its zero.
    // They count that byte: "note=a\0b\n" is 9.
    QTest::newRow("in a value") << before + QByteArray("note=a\0b\n", 9) + after;
    QTest::newRow("in a quoted value") << before + QByteArray("note=\"a\0b\"\n", 11) + after;
    QTest::newRow("in a key") << before + QByteArray("no\0te=ab\n", 9) + after;
    QTest::newRow("in a section name") << before + QByteArray("[ga\0mma]\nk=1\n", 13) + "[alpha]\n" + after;
    QTest::newRow("in a section named general") << before + QByteArray("[general\0x]\nk=1\n[alpha]\n", 24) + after;
    // The header never closes, so this line opens no section. The "[alpha]" that follows must be
    // recognised all the same.
    QTest::newRow("in a header without its bracket") << before + QByteArray("[ga\0\nk=1\n[alpha]\n", 18) + after;
    QTest::newRow("a line of zeros") << before + QByteArray(3, '\0') + '\n' + after;
    // A single zero at the very start, where a reader might take the whole file for one that was
    // never written.
    QTest::newRow("before the first header") << QByteArray(1, '\0') + before + after;
    // Zeros where an unsynced append began, but short of a whole block: no
    // trace a power cut leaves, so read as it stands.
    QTest::newRow("zeros short of a block") << before + QByteArray(4000, '\0') + "\n" + after;
}

// Others may leave a zero byte anywhere: only the line that holds it may
// read differently, never what follows it.
void TestCheckStateFile::zerosAmidTheTextReadAsQSettingsReadsThem()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(filePath(), content));
    CheckStateSections sections;
    QString error;
    // The answer is not checked, since what matters here are the values that arrive in sections.
    // They are put into a map under their full names, the form in which settingsOf() gives those
    // of QSettings.
    CheckStateFile::load(filePath(), sections, error);
    QMap<QString, QVariant> loaded;
    for (const QString& section : sections.sectionNames()) {
        for (const QString& key : sections.keys(section))
            loaded.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, sections.value(section, key));
    }
    QCOMPARE(loaded, settingsOf(filePath()));
    // Asked for separately, because two maps that both end at the zero would be equal as well.
    QCOMPARE(loaded.value(QStringLiteral("beta/lastErrorDt")).toString(), QStringLiteral("2024-06-01T12:00:00"));

    CheckStateFile file;
    const Values values{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:00:00")}};
    QVERIFY2(file.save(filePath(), QStringLiteral("GUI"), values, &error), qPrintable(error));
    QCOMPARE(readFile(filePath()), settingsText(&content, QStringLiteral("GUI"), values));
    // Neither a power cut nor a file to keep aside.
    QVERIFY2(WarningCapture::warnings().isEmpty(), qPrintable(WarningCapture::warnings().join(QLatin1Char('\n'))));
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
}

// The name under test is a link, so leftovers are planted in two directories: beside the link and
// beside the file it leads to. Both have to be swept, and nothing else may go.
void TestCheckStateFile::staleTemporariesRemovedOthersLeft()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("state.ini"));
    QVERIFY(writeFile(target, oldContent));
    QVERIFY(QFile::link(target, filePath()));
    // The pattern is the file's name, ".tmp." and exactly six letters or digits. The names in the
    // other list miss it by one feature each: five or seven characters, a dash, a space, another
    // ending or another beginning.
    const QStringList stale{QStringLiteral("watcher.dat.tmp.a1B2c3"), QStringLiteral("watcher.dat.tmp.ZZZZZZ")};
    for (const QString& name : stale)
        QVERIFY(writeFile(m_dir->filePath(name), "half"));
    QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("state.ini.tmp.000000")), "half"));
    const QStringList kept{
        QStringLiteral("watcher.dat.tmp.abcde"), QStringLiteral("watcher.dat.tmp.abcdefg"),
        QStringLiteral("watcher.dat.tmp.ab-cde"), QStringLiteral("watcher.dat.tmp.ab cde"),
        QStringLiteral("watcher.dat.bad-20260101-000000"), QStringLiteral("watcher.dat.backup"),
        QStringLiteral("other.dat.tmp.abcdef"), QStringLiteral(".watcher.dat.tmp.abcdef")};
    for (const QString& name : kept)
        QVERIFY(writeFile(m_dir->filePath(name), "keep"));
    // "subdir" has six letters and so fits the pattern, as does "linked" below; being a directory
    // or a link and not a regular file is what spares them.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("watcher.dat.tmp.subdir")));
    QVERIFY(QFile::link(target, m_dir->filePath(QStringLiteral("watcher.dat.tmp.linked"))));
    QStringList expected = kept;
    expected << QStringLiteral("watcher.dat") << QStringLiteral("watcher.dat.tmp.subdir")
             << QStringLiteral("watcher.dat.tmp.linked");
    // A file of another user fits the pattern too and must stay. Planting one takes root, so
    // without it the expected list simply lacks the name.
    if (::geteuid() == 0) {
        const QString foreign = m_dir->filePath(QStringLiteral("watcher.dat.tmp.NOBODY"));
        QVERIFY(writeFile(foreign, "theirs"));
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), nobodyUid(), gid_t(-1)), 0);
        expected << QStringLiteral("watcher.dat.tmp.NOBODY");
    }
    expected.sort();

    CheckStateFile::removeStaleTemporaries(filePath());

    QStringList left = entriesOf(m_dir->path());
    left.sort();
    QCOMPARE(left, expected);
    // The leftover beside the target is gone as well, and the file reached through the link has
    // not been touched.
    QCOMPARE(entriesOf(elsewhere.path()), (QStringList{QStringLiteral("state.ini")}));
    QCOMPARE(readFile(target), oldContent);
    QVERIFY(WarningCapture::warnings().isEmpty());
}

// Each row is a series of record() calls on one object. The last column tells whether the file
// must keep its inode through all of them, until commit().
void TestCheckStateFile::recordedValuesReadAsQSettingsReadsThem_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Steps>("steps");
    // Whether the records change the file where it is, as flash wants:
    // no new file for a start time.
    QTest::addColumn<bool>("inPlace");

    // The form a save leaves behind: sections in order, one blank line between them, no spaces
    // round the equals sign. Changes to a file in this form can be made in place.
    const QByteArray service = "[GUI]\nlastCheckDt=2026-01-01T00:00:00\n\n[alpha]\nlastCheckDt=2026-01-01T00:00:00\n"
                               "lastErrorDt=2025-12-31T00:00:00\n\n[beta]\nlastCheckDt=2026-01-01T00:00:00\n";
    // Both times have the 19 characters of those in the text, so they can be written over the old
    // ones without moving anything.
    const Values at2{{"lastCheckDt", "2026-01-01T00:02:00"}};
    const Values at4{{"lastCheckDt", "2026-01-01T00:04:00"}};
    QTest::newRow("start times over the old ones") << service << Steps{{"alpha", at2}, {"beta", at2}, {"GUI", at2}} << true;
    // Nothing here has a slot at first, so the values need new room; the second round returns to
    // the same names and has to find what the first one added.
    QTest::newRow("new sections and keys, then again")
            << service
            << Steps{{"gamma", at2}, {"beta", {{"lastErrorDt", "2026-01-01T00:02:01"}}}, {"aardvark", at2},
                     {"gamma", at4}, {"beta", {{"lastErrorDt", "2026-01-01T00:04:01"}}}, {"alpha", at4}}
            << true;
    // Shorter, normal, longer, normal again: no value fits the place of the one before. The longer
    // one also contains a comma, which calls for quotes.
    QTest::newRow("values of another width") << service
                                             << Steps{{"alpha", {{"lastCheckDt", "x"}}}, {"alpha", at2},
                                                      {"alpha", {{"lastCheckDt", "longer, and a list"}}}, {"alpha", at4}}
                                             << true;
    QTest::newRow("names that need escaping")
            << service
            << Steps{{"with space", at2}, {"a/b", {{"k=1;2", "\"q\""}}}, {QString::fromUtf8("gr\xc3\xbc\xc3\x9f"), at2},
                     {"with space", at4}, {"a/b", {{"k=1;2", "\"r\""}}}}
            << true;
    // Not in place: root keys and sections named like "general" have a special standing in the INI
    // form, where text added at the end could be read as something else.
    QTest::newRow("unnamed section and General")
            << service << Steps{{"", at2}, {"General", at2}, {"general", at4}, {"alpha", at4}} << false;
    QTest::newRow("no file") << QByteArray("<none>") << Steps{{"alpha", at2}, {"beta", at2}, {"alpha", at4}} << false;
    QTest::newRow("empty file") << QByteArray() << Steps{{"alpha", at2}, {"beta", at2}, {"alpha", at4}} << true;
    // Spaces round the equals sign and sections out of order are not what a save writes, so the
    // file may be replaced by a tidy one.
    QTest::newRow("file another writer left")
            << QByteArray("[beta]\nlastCheckDt = 2026-01-01T00:00:00\n[alpha]\nk=1\n")
            << Steps{{"alpha", at2}, {"beta", at2}, {"gamma", at4}} << false;
    QTest::newRow("UTF-8 file") << QByteArray("\xef\xbb\xbfk=\xc3\xa9\n[alpha]\nk=\xc3\xa9\n")
                                << Steps{{"alpha", at2}, {"beta", at2}, {"alpha", at4}} << false;
}

void TestCheckStateFile::recordedValuesReadAsQSettingsReadsThem()
{
    QFETCH(QByteArray, before);
    QFETCH(Steps, steps);
    QFETCH(bool, inPlace);
    const bool exists = before != "<none>";
    if (exists)
        QVERIFY(writeFile(filePath(), before));
    // Inode 0 if there is no file; the row for that case does not ask for it again.
    const ino_t inode = statOf(filePath()).st_ino;
    QByteArray expected = before;
    CheckStateFile file;
    QString error;
    for (const auto& step : steps) {
        // The pointer is null for the first step of the row without a file. From the second step
        // on there is an expected text to build on, whether or not a file existed at the start.
        expected = settingsText(exists || &step != &steps.first() ? &expected : nullptr, step.first, step.second);
        QVERIFY2(file.record(filePath(), step.first, step.second, &error), qPrintable(error));
        // Visible at once, and read as QSettings would have written it.
        const QString written = m_scratch.filePath(QStringLiteral("expected%1.ini").arg(++m_files));
        QVERIFY(writeFile(written, expected));
        // Values are compared here and not bytes: between record() and commit() the file may hold
        // the right values in an untidy layout.
        QCOMPARE(settingsOf(filePath()), settingsOf(written));
        CheckStateSections sections;
        QVERIFY2(CheckStateFile::load(filePath(), sections, error), qPrintable(error));
    }
    if (inPlace)
        QCOMPARE(statOf(filePath()).st_ino, inode);
    // From here on the bytes count too: after commit() the file must equal what QSettings would
    // have written over all the steps.
    QVERIFY2(file.commit(filePath(), &error), qPrintable(error));
    // Tidy again once durable.
    QCOMPARE(readFile(filePath()), expected);
    // A second commit() with nothing new to write has to succeed and leave the text alone.
    QVERIFY(file.commit(filePath(), &error));
    QCOMPARE(readFile(filePath()), expected);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
    QVERIFY(WarningCapture::warnings().isEmpty());
}

// Appending changes the live file directly, so a write cut short would leave half a section in it.
// Such a failure must be undone down to the last byte.
void TestCheckStateFile::fullDiskWhileAppendingKeepsFileWhole()
{
    QVERIFY(writeFile(filePath(), oldContent));
    CheckStateFile file;
    QString error;
    const Values at2{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:02:00")}};
    // One digit replaces another, so the size stays the same and the file is known to the object
    // before the limits begin.
    QVERIFY(file.record(filePath(), QStringLiteral("checks"), {{QStringLiteral("failures"), QStringLiteral("4")}}, &error));
    const QByteArray whole = readFile(filePath());
    // Every limit cuts the appended section at another byte.
    const int appended = QByteArray("\n[new]\nlastCheckDt=2026-01-01T00:02:00\n").size();
    // The appended text has 39 bytes, so the limits run from the present size up to 38 bytes above
    // it. The first leaves no room at all, the last cuts off the final newline.
    for (qint64 limit = whole.size(); limit < whole.size() + appended; ++limit) {
        bool saved = true;
        {
            FileSizeLimit fileSize{rlim_t(limit)};
            QVERIFY(fileSize.isActive());
            saved = file.record(filePath(), QStringLiteral("new"), at2, &error);
        }
        QVERIFY2(!saved, qPrintable(QStringLiteral("limit %1").arg(limit)));
        QCOMPARE(readFile(filePath()), whole);
    }
    // The same object without a limit: the failures must not have left it with a wrong idea of the
    // file's end or contents.
    QVERIFY(file.record(filePath(), QStringLiteral("new"), at2, &error));
    QCOMPARE(QSettings(filePath(), QSettings::IniFormat).value(QStringLiteral("new/lastCheckDt")).toString(),
             at2.first().second);
    QCOMPARE(QSettings(filePath(), QSettings::IniFormat).value(QStringLiteral("checks/failures")).toString(),
             QStringLiteral("4"));
    // One warning when the failures began and one when they ended, although 39 calls failed in
    // between.
    QCOMPARE(WarningCapture::warnings().size(), 2);
    QVERIFY(WarningCapture::warnings().at(0).contains(QStringLiteral("cannot be saved")));
    QVERIFY(WarningCapture::warnings().at(1).contains(QStringLiteral("saved again")));
}

// A full disk takes appends and replaces, while values of the same width
// still go in place: neither those nor a sync may announce the end of the
// failures, only a write that needed new space.
void TestCheckStateFile::fullDiskWarnsOnceWhileValuesInPlaceStillSucceed()
{
    const QByteArray tidy = "[GUI]\nlastCheckDt=2026-01-01T00:00:00\n\n[alpha]\nlastCheckDt=2026-01-01T00:00:00\n";
    QVERIFY(writeFile(filePath(), tidy));
    CheckStateFile file;
    QString error;
    // A key alpha does not have yet, so writing it needs space. This is the call that fails under
    // the limit and later ends the failures.
    const Values newKey{{QStringLiteral("lastErrorDt"), QStringLiteral("2026-01-01T00:02:01")}};
    for (int check = 0; check < 3; ++check) {
        const Values inPlace{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:0%1:00").arg(check)}};
        // Set to the present size: bytes may be replaced, but the file cannot grow by even one.
        FileSizeLimit fileSize{rlim_t(tidy.size())};
        QVERIFY(fileSize.isActive());
        QVERIFY(!file.save(filePath(), QStringLiteral("alpha"), newKey, &error));
        QVERIFY(!file.record(filePath(), QStringLiteral("beta"), inPlace, &error));
        // Succeeds between failures because the value has the width of the old one. Taking this
        // for the end of the trouble would give a pair of warnings in every round.
        QVERIFY2(file.save(filePath(), QStringLiteral("GUI"), inPlace, &error), qPrintable(error));
        QVERIFY2(file.record(filePath(), QStringLiteral("alpha"), inPlace, &error), qPrintable(error));
        QVERIFY2(file.commit(filePath(), &error), qPrintable(error));
        QCOMPARE(QFileInfo(filePath()).size(), qint64(tidy.size()));
    }
    QCOMPARE(WarningCapture::warnings().size(), 1);
    QVERIFY2(WarningCapture::warnings().first().contains(QStringLiteral("cannot be saved")),
             qPrintable(WarningCapture::warnings().first()));
    // The limit of the last round is gone, so the key finds room, and the second warning may come
    // now.
    QVERIFY(file.save(filePath(), QStringLiteral("alpha"), newKey, &error));
    QCOMPARE(WarningCapture::warnings().size(), 2);
    QVERIFY2(WarningCapture::warnings().at(1).contains(QStringLiteral("saved again")),
             qPrintable(WarningCapture::warnings().at(1)));
    QCOMPARE(QSettings(filePath(), QSettings::IniFormat).value(QStringLiteral("alpha/lastErrorDt")).toString(),
             newKey.first().second);
}

namespace {

// "[other00000]\nlastCheckDt=2020-01-01T00:00:00\n\n": 46 bytes each, the
// first checked first, up to about size bytes of text.
CheckStateSections othersUpTo(qint64 size)
{
    CheckStateSections others;
    // Five digits with leading zeros give every section the same width and make the order of names
    // the order of numbers. Each one is checked a second later than the one before, so other00000
    // has gone unchecked the longest.
    for (int other = 0; other < size / 46; ++other)
        others.setValue(QStringLiteral("other%1").arg(other, 5, 10, QLatin1Char('0')), QStringLiteral("lastCheckDt"),
                        QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(other).toString(Qt::ISODate));
    return others;
}

} // namespace

// The counterpart to the test at the bound: as long as there is room, not being supervised is no
// reason to remove a section.
void TestCheckStateFile::everySectionKeptWhileTheFileIsUnderItsBound()
{
    // Thousands of programs this device no longer runs, with the few it
    // runs: all stay while the file fits.
    CheckStateSections planted = othersUpTo(CheckStateFile::MAX_SIZE - 8192);
    // Planted on top of the others. The 8192 bytes left free above take this and the sections
    // recorded below.
    planted.setValue(QStringLiteral("alpha"), QStringLiteral("lastErrorDt"), QStringLiteral("2025-12-31T00:00:00"));
    QVERIFY(writeFile(filePath(), planted.toText()));
    CheckStateFile file;
    QString error;
    // "churn1" and "churn2" are deliberately not named here. They are recorded all the same and
    // must still be in the file at the end.
    file.setSupervised({QStringLiteral("GUI"), QStringLiteral("alpha")});
    const Values at2{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:02:00")}};
    for (const char* group : {"GUI", "alpha", "churn1", "churn2"})
        QVERIFY(file.record(filePath(), QLatin1String(group), at2, &error));
    QVERIFY(file.commit(filePath(), &error));
    // Makes the same changes in memory, so the expected text comes from CheckStateSections and
    // covers thousands of sections byte for byte.
    for (const char* group : {"GUI", "alpha", "churn1", "churn2"})
        planted.setValue(QLatin1String(group), QStringLiteral("lastCheckDt"), at2.first().second);
    QCOMPARE(readFile(filePath()), planted.toText());
    QVERIFY(WarningCapture::warnings().isEmpty());
}

void TestCheckStateFile::sectionsNobodySupervisesMakeRoomAtTheBound_data()
{
    // Bytes of others' sections in the file before the checks.
    QTest::addColumn<qint64>("others");
    // Bytes of the supervised sections' own text.
    QTest::addColumn<int>("supervisedText");
    QTest::addColumn<bool>("fits");

    // A pass adds a section of 78 bytes for its new name: 13 for the header, 32 for each of two
    // lines, 1 for the blank line. Eight of these and the supervised sections need more than the
    // room left, so the bound is met on the way.
    QTest::newRow("reached after a few passes") << CheckStateFile::MAX_SIZE - 600 << 40 << true;
    // The first pass alone needs more than is left here, so room has to be made while the object
    // has hardly any history of its own.
    QTest::newRow("reached at the first check") << CheckStateFile::MAX_SIZE - 100 << 0 << true;
    // With its header, error time and key name, alpha starts 14 bytes below the bound. A check
    // time takes a line of 32, and there are no other sections to remove, so the save has to fail.
    QTest::newRow("supervised alone past the bound") << qint64(0) << int(CheckStateFile::MAX_SIZE - 60) << false;
}

// A daemon whose PID file carries its PID makes a new name at every
// check: the file must stay within what its reader accepts, and never lose
// the times of the programs supervised now.
void TestCheckStateFile::sectionsNobodySupervisesMakeRoomAtTheBound()
{
    QFETCH(qint64, others);
    QFETCH(int, supervisedText);
    QFETCH(bool, fits);
    CheckStateSections planted = othersUpTo(others);
    // Checked recently, so the first of the others to stay.
    if (others > 0)
        planted.setValue(QStringLiteral("other00003"), QStringLiteral("lastCheckDt"),
                         QStringLiteral("2025-06-01T00:00:00"));
    planted.setValue(QStringLiteral("alpha"), QStringLiteral("lastErrorDt"), QStringLiteral("2025-12-31T00:00:00"));
    planted.setValue(QStringLiteral("alpha"), QStringLiteral("note"), QString(supervisedText, QLatin1Char('n')));
    QVERIFY(writeFile(filePath(), planted.toText()));
    const QByteArray before = readFile(filePath());
    QVERIFY(before.size() <= CheckStateFile::MAX_SIZE || !fits);

    CheckStateFile file;
    QString error;
    const QSet<QString> supervised{QStringLiteral("GUI"), QStringLiteral("alpha")};
    QString firstError;
    for (int pass = 0; pass < 8; ++pass) {
        const QString churned = QStringLiteral("delta-%1").arg(1000 + pass);
        // The new name replaces that of the pass before, so earlier ones lose their protection
        // while GUI and alpha keep theirs.
        file.setSupervised(QSet<QString>(supervised).unite({churned}));
        const Values check{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:0%1:00").arg(pass)}};
        bool ok = true;
        for (const QString& group : {QStringLiteral("GUI"), QStringLiteral("alpha"), churned})
            ok = ok && file.record(filePath(), group, check, &error);
        // Once a call has failed, the rest of the pass is skipped, so error still holds the
        // message of that first failure.
        ok = ok && file.save(filePath(), churned, {{QStringLiteral("lastErrorDt"), check.first().second}}, &error);
        ok = ok && file.commit(filePath(), &error);
        if (!ok && firstError.isEmpty())
            firstError = error;
        // Looked at after every pass and not just at the end, since a file over the bound would be
        // refused by the next reader.
        QVERIFY(QFileInfo(filePath()).size() <= CheckStateFile::MAX_SIZE || !fits);
    }
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QStringLiteral("watcher.dat")});
    if (!fits) {
        // The message has to name the bound, and the file must be exactly what it was before the
        // eight passes.
        QVERIFY2(firstError.contains(QString::number(CheckStateFile::MAX_SIZE)), qPrintable(firstError));
        QCOMPARE(readFile(filePath()), before);
        return;
    }
    QVERIFY2(firstError.isEmpty(), qPrintable(firstError));
    QSettings settings(filePath(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("alpha/lastErrorDt")).toString(), QStringLiteral("2025-12-31T00:00:00"));
    QCOMPARE(settings.value(QStringLiteral("alpha/lastCheckDt")).toString(), QStringLiteral("2026-01-01T00:07:00"));
    QCOMPARE(settings.value(QStringLiteral("GUI/lastCheckDt")).toString(), QStringLiteral("2026-01-01T00:07:00"));
    QCOMPARE(settings.value(QStringLiteral("delta-1007/lastErrorDt")).toString(), QStringLiteral("2026-01-01T00:07:00"));
    QCOMPARE(settings.value(QStringLiteral("other00003/lastCheckDt")).toString(), QStringLiteral("2025-06-01T00:00:00"));
    // The longest unchecked went first, and room was left for the next.
    QVERIFY(!settings.contains(QStringLiteral("other00000/lastCheckDt")));
    // Removal goes down to TRIMMED_SIZE, below the bound, so that it is not needed again at the
    // very next name. The 1024 bytes allow for what later passes add.
    QVERIFY(QFileInfo(filePath()).size() <= CheckStateFile::TRIMMED_SIZE + 1024);
    QStringList left = settings.childGroups().filter(QStringLiteral("other"));
    QVERIFY(left.removeOne(QStringLiteral("other00003")));
    QVERIFY(!left.isEmpty());
    const int count = int(others / 46);
    QStringList newest;
    // The others that stayed must be the ones with the highest numbers, without a gap. With 100
    // planted and 60 left these would be other00040 to other00099, besides the one taken out
    // above.
    for (int other = count - left.size(); other < count; ++other)
        newest << QStringLiteral("other%1").arg(other, 5, 10, QLatin1Char('0'));
    QCOMPARE(left, newest);
    // Said once, with how many went.
    QCOMPARE(WarningCapture::warnings().size(), 1);
    // The one with the later time was taken out of the list and is subtracted here. In the same
    // example 100 - 1 - 60 = 39 went: 00000 to 00039 without 00003.
    const int removed = count - 1 - left.size();
    QVERIFY2(WarningCapture::warnings().first().contains(QStringLiteral(" %1 programs").arg(removed)),
             qPrintable(WarningCapture::warnings().first()));
}

// A program that keeps putting bad files in place must not fill the directory: the number kept
// aside has a limit, while each replacement is still reported.
void TestCheckStateFile::plantedBadFilesKeptAsideBounded()
{
    // Left by earlier runs.
    for (int i = 1; i <= 5; ++i)
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("watcher.dat.bad-2020010%1-000000").arg(i)), "old"));
    CheckStateFile file;
    QString error;
    const Values at2{{QStringLiteral("lastCheckDt"), QStringLiteral("2026-01-01T00:02:00")}};
    const int plants = 6;
    for (int i = 0; i < plants; ++i) {
        // A new file each time, as another program would put it there.
        const QString other = m_dir->filePath(QStringLiteral("other"));
        // Text without an equals sign, so each file is unusable; the number in it tells later
        // which ones were kept.
        QVERIFY(writeFile(other, "planted " + QByteArray::number(i) + "\n"));
        // rename() puts a new file under the name, so the object has to notice the exchange before
        // it can find the contents at fault.
        QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(filePath()).constData()), 0);
        QVERIFY2(file.record(filePath(), QStringLiteral("GUI"), at2, &error), qPrintable(error));
        QVERIFY(file.commit(filePath(), &error));
    }
    QStringList aside = entriesOf(m_dir->path()).filter(QStringLiteral("watcher.dat.bad-"));
    QCOMPARE(aside.size(), CheckStateFile::KEPT_ASIDE_MAX);
    // The newest stay: this run's first two (the file found at start, then
    // the first one planted under the running service), one of the old.
    const QStringList old = aside.filter(QStringLiteral(".bad-2020"));
    // Of the five older ones the latest date stays, so removal goes by age as the names give it.
    QCOMPARE(old, QStringList{QStringLiteral("watcher.dat.bad-20200105-000000")});
    QStringList contents;
    // The names made in this run depend on the clock, so the files are told apart by what they
    // contain.
    for (const QString& name : aside)
        contents << QString::fromLatin1(readFile(m_dir->filePath(name)));
    contents.sort();
    // Plants 2 to 5 are not among the files kept: once the limit is filled, files from this run
    // are not pushed out by later ones.
    QCOMPARE(contents, (QStringList{QStringLiteral("old"), QStringLiteral("planted 0\n"), QStringLiteral("planted 1\n")}));
    // Each one is said.
    QCOMPARE(WarningCapture::warnings().size(), plants);
    // The planted texts hold no readable key, so the final file is the same as one started from
    // nothing.
    QCOMPARE(readFile(filePath()), settingsText(nullptr, QStringLiteral("GUI"), at2));
}

// Starts the tests with a QCoreApplication, so no display is needed; QRect, used for some values,
// belongs to QtCore as well. The moc output is included after it because the class with Q_OBJECT
// is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCheckStateFile)
#include "tst_checkstatefile.moc"
