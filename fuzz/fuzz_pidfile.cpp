// Feeds arbitrary bytes, as a daemon or an attacker may leave them in a PID
// file, through what the service does with a PID file's head: take the PID
// text from it, judge that text, and log the bytes. Any sanitizer report or a
// broken property below is a finding; abort() makes libFuzzer keep the input.

#include "pidfile.h"

#include <logutils.h>

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

void require(bool condition, const char* what, const QString& text)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_pidfile: %s\n  text (UTF-16 units):", what);
    for (const QChar c : text)
        std::fprintf(stderr, " %04x", unsigned(c.unicode()));
    std::fprintf(stderr, "\n");
    std::abort();
}

// The C0 and C1 control characters and DEL: any of them can end a log line,
// start a terminal escape sequence or cut a C string short.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

QString render(const QByteArray& bytes, const char* codec)
{
    QString text;
    {
        QDebug debug(&text);
        debug << logbinary(bytes, codec);
    }
    return text;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The documented rule of isValidPidText(), written out independently of
// QString::toInt(): surrounding white space, at most one sign, one or more
// ASCII decimal digits, and a value within a signed 32-bit integer.
bool followsPidRule(const QString& text)
{
    const QString core = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < core.size() && (core.at(i) == QLatin1Char('+') || core.at(i) == QLatin1Char('-'))) {
        negative = core.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == core.size())
        return false;
    const qint64 limit = negative ? qint64(std::numeric_limits<int>::max()) + 1
                                  : qint64(std::numeric_limits<int>::max());
    qint64 value = 0;
    for (; i < core.size(); ++i) {
        if (!isAsciiDigit(core.at(i)))
            return false;
        value = value * 10 + (core.at(i).unicode() - '0');
        if (value > limit)
            return false;
    }
    return true;
}

// Codecs a caller may hand to logbinary(); the service itself uses UTF-8.
// The multi-byte ones exercise the byte-by-byte decoding path.
const char* const otherCodecs[] = {
    "ISO-8859-1", "windows-1252", "KOI8-R", "Shift-JIS", "EUC-JP",
    "GB18030", "Big5", "EUC-KR", "UTF-16", "UTF-16BE", "UTF-32", "no-such-codec",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The service never reads more of a PID file than this.
    if (size > size_t(PidFile::MAX_READ_BYTES))
        size = size_t(PidFile::MAX_READ_BYTES);
    const QByteArray head(reinterpret_cast<const char*>(data), int(size));

    const QString pidText = PidFile::pidTextFromContent(head);
    require(PidFile::shownPidText(pidText).size() <= 32, "shown PID text longer than 32 characters",
            pidText);
    require(!pidText.contains(QLatin1Char('\n')), "PID text spans more than one line", pidText);
    require(PidFile::isValidPidText(pidText) == followsPidRule(pidText),
            "isValidPidText() disagrees with the documented rule", pidText);
    // What ps is asked about must be the number the text stands for.
    bool numberOk = false;
    const int number = PidFile::pidNumber(pidText, &numberOk);
    require(numberOk == followsPidRule(pidText), "pidNumber() disagrees with the rule", pidText);
    require(!numberOk || number == pidText.toInt(),
            "pidNumber() names another number", pidText);

    // The warning about an invalid PID file: the PID text escaped, then the
    // raw head as the service logs it.
    const QString escapedPid = escapeForLog(pidText);
    require(!hasControlCharacter(escapedPid), "control character in the escaped PID text", escapedPid);
    const QString asUtf8 = render(head, "UTF-8");
    require(!hasControlCharacter(asUtf8), "control character in the UTF-8 rendering", asUtf8);

    // The same bytes read as text in other ways, and through another codec
    // picked by the input's length so that every codec gets its share.
    const QString latin1 = escapeForLog(QString::fromLatin1(head));
    require(!hasControlCharacter(latin1), "control character in escaped Latin-1 text", latin1);
    const QString utf8 = escapeForLog(QString::fromUtf8(head));
    require(!hasControlCharacter(utf8), "control character in escaped UTF-8 text", utf8);
    const size_t codecCount = sizeof(otherCodecs) / sizeof(otherCodecs[0]);
    const char* const codec = otherCodecs[size % codecCount];
    const QString other = render(head, codec);
    require(!hasControlCharacter(other),
            (QByteArray("control character in the rendering with ") + codec).constData(), other);
    return 0;
}
