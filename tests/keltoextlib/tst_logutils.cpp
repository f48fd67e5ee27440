/*
 * Checks the helpers that turn text and raw bytes into one printable log line. Strings go straight
 * to escapeForLog, while the helpers meant for streaming run through debugText, which captures
 * what a QDebug writes, so those expectations include the spaces QDebug adds. A sweep over many
 * byte values and several codecs has no exact expectation and relies on hasControlCharacter
 * instead. The tests share no state and need no application object.
 */
#include "logutils.h"

#include <QtTest>

class TestLogUtils : public QObject
{
    Q_OBJECT

private slots:
    void escapeForLogKeepsOneLine_data();
    void escapeForLogKeepsOneLine();
    void logbinaryEscapesWhatDoesNotDecode_data();
    void logbinaryEscapesWhatDoesNotDecode();
    void logbinaryNeverYieldsControlCharacters();
    void loglistJoinsEscapedLinesUnquoted();
    void logtabSeparatesParts();
};

namespace {

QString debugText(const std::function<void(QDebug&)>& write)
{
    QString text;
    {
        // The inner scope destroys the stream before text is returned, so no output can still be
        // pending in it.
        QDebug debug(&text);
        write(debug);
    }
    return text;
}

// Covers U+0000 to U+001F and U+007F to U+009F, newline and tab included. U+2028 and U+2029 lie
// outside these ranges, so the tables check them by exact value.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

} // namespace

void TestLogUtils::escapeForLogKeepsOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "hello world" << "hello world";
    QTest::newRow("backslash doubled") << "C:\\dir" << "C:\\\\dir";
    QTest::newRow("newline") << "a\nb" << "a\\nb";
    QTest::newRow("carriage return and tab") << "a\r\tb" << "a\\r\\tb";
    // Built from a QChar because a plain literal would end at the NUL.
    QTest::newRow("NUL") << QString(QChar(0)) + "x" << "\\x00x";
    QTest::newRow("escape and DEL") << "\x1b[31m\x7f" << "\\x1B[31m\\x7F";
    QTest::newRow("C1 next line") << QString(QChar(0x85)) << "\\x85";
    QTest::newRow("non-ASCII kept") << QString::fromUtf8("Grüße €") << QString::fromUtf8("Grüße €");
    QTest::newRow("line separator") << QString::fromUtf8("a\u2028b") << "a\\u2028b";
    QTest::newRow("paragraph separator") << QString::fromUtf8("a\u2029b") << "a\\u2029b";
    QTest::newRow("right-to-left override") << QString::fromUtf8("gol.\u202Eexe") << "gol.\\u202Eexe";
    QTest::newRow("isolate and mark") << QString::fromUtf8("\u2067x\u200F") << "\\u2067x\\u200F";
    // U+200D is an invisible format character like the marks above, yet it must survive: joined
    // scripts and emoji need it.
    QTest::newRow("joiner kept") << QString::fromUtf8("a\u200Db") << QString::fromUtf8("a\u200Db");
}

void TestLogUtils::escapeForLogKeepsOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(escapeForLog(text), expected);
}

void TestLogUtils::logbinaryEscapesWhatDoesNotDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("expected");

    // The length 5 is needed, since the constructor would otherwise stop at the NUL.
    QTest::newRow("NUL and newline") << QByteArray("a\0b\nc", 5) << QByteArray("UTF-8") << "a\\x00b\\nc";
    QTest::newRow("valid non-ASCII kept") << QByteArray("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80")
                                          << QByteArray("UTF-8")
                                          << QString::fromUtf8("grüß € \xf0\x9f\x98\x80");
    // The literal is split because b is a hex digit and would be read as part of \xff.
    QTest::newRow("invalid byte") << QByteArray("a\xff" "b") << QByteArray("UTF-8") << "a\\xFFb";
    // A lax decoder would compute 0x2F, a slash, from C0 AF. Strict UTF-8 forbids the long form,
    // so each byte is escaped by itself.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("UTF-8") << "\\xC0\\xAF";
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << QByteArray("UTF-8")
                                          << "\\xE0\\x80\\xAF";
    // These bytes would give U+D800, half of a surrogate pair, and F4 90 80 80 below would give
    // U+110000, one past the last code point.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("UTF-8") << "\\xED\\xA0\\x80";
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("UTF-8")
                                    << "\\xF4\\x90\\x80\\x80";
    QTest::newRow("truncated at end") << QByteArray("ok\xe2\x82") << QByteArray("UTF-8") << "ok\\xE2\\x82";
    // E2 announces two continuation bytes, but "(" is not one. Only E2 is escaped, and decoding
    // resumes at "(" without swallowing it.
    QTest::newRow("broken then valid") << QByteArray("\xe2(\xc3\xa9") << QByteArray("UTF-8")
                                       << QString::fromUtf8("\\xE2(é");
    // C2 85 is valid and decodes to U+0085, so the character is escaped once, not its two bytes.
    QTest::newRow("encoded C1 control") << QByteArray("\xc2\x85") << QByteArray("UTF-8") << "\\x85";
    QTest::newRow("encoded line separator") << QByteArray("a\xe2\x80\xa8" "b") << QByteArray("UTF-8") << "a\\u2028b";
    QTest::newRow("encoded paragraph separator") << QByteArray("a\xe2\x80\xa9" "b") << QByteArray("UTF-8")
                                                 << "a\\u2029b";
    // Each byte alone is printable ASCII, so this passes only if escaping looks at the decoded
    // character.
    QTest::newRow("line separator, UTF-16") << QByteArray("\x20\x28", 2) << QByteArray("UTF-16BE") << "\\u2028";
    // Doubling the backslash keeps input that spells \x41 distinct from an escaped byte.
    QTest::newRow("backslash escaped") << QByteArray("\\x41") << QByteArray("UTF-8") << "\\\\x41";
    QTest::newRow("unknown codec is UTF-8") << QByteArray("\xc3\xa9\xff") << QByteArray("no-such-codec")
                                            << QString::fromUtf8("é\\xFF");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9\n") << QByteArray("ISO-8859-1")
                             << QString::fromUtf8("café\\n");
    // 82 A0 is one complete character, while the last 82 is a lead byte with nothing after it.
    QTest::newRow("Shift-JIS valid and cut") << QByteArray("\x82\xa0" "a\x82") << QByteArray("Shift-JIS")
                                             << QString::fromUtf8("あa\\x82");
}

void TestLogUtils::logbinaryEscapesWhatDoesNotDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, codec);
    QFETCH(QString, expected);

    const QString text = debugText([&](QDebug& d) { d << logbinary(bytes, codec.constData()); });
    // The trailing space separates the next piece, as after any other one.
    QCOMPARE(text, expected + QLatin1Char(' '));
}

// Whatever the bytes and the codec, no control character gets through.
void TestLogUtils::logbinaryNeverYieldsControlCharacters()
{
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);
    QByteArray mixed = everyByte;
    // Puts C3, a UTF-8 lead byte, before every value: 80 to BF complete a character, the others
    // cut it short.
    for (int i = 255; i >= 0; --i)
        mixed += char(i) + QByteArray("\xc3") + char(i);

    for (const char* codec : {"UTF-8", "ISO-8859-1", "Shift-JIS", "GB18030", "UTF-16", "windows-1252"}) {
        const QString text = debugText([&](QDebug& d) { d << logbinary(mixed, codec); });
        QVERIFY2(!text.isEmpty(), codec);
        QVERIFY2(!hasControlCharacter(text), codec);
    }
}

void TestLogUtils::loglistJoinsEscapedLinesUnquoted()
{
    const QString text = debugText([](QDebug& d) {
        // The strings on both sides show that the list leaves QDebug's quoting and spacing as they
        // were.
        d << QStringLiteral("before") << loglist({"one", "two\nlines", "tab\there"}) << QStringLiteral("after");
    });
    QCOMPARE(text, QStringLiteral("\"before\" [one | two\\nlines | tab\\there] \"after\" "));
}

void TestLogUtils::logtabSeparatesParts()
{
    // The space before the tab belongs to "left"; logtab adds none after itself, and spacing
    // resumes after "right".
    const QString text = debugText([](QDebug& d) { d.noquote() << "left" << logtab << "right"; });
    QCOMPARE(text, QStringLiteral("left \tright "));
}

QTEST_APPLESS_MAIN(TestLogUtils)
#include "tst_logutils.moc"
