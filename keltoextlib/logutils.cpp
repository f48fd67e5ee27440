#include "logutils.h"

#include <QDebugStateSaver>
#include <QTextCodec>

namespace {

const int utf8Mib = 106;

void appendHexByte(QString& out, uchar byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += QLatin1String("\\x");
    out += QLatin1Char(digits[byte >> 4]);
    out += QLatin1Char(digits[byte & 0xf]);
}

void appendHexCodeUnit(QString& out, ushort code)
{
    static const char digits[] = "0123456789ABCDEF";
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(digits[(code >> shift) & 0xf]);
}

bool isControl(uint code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

// Characters that end a line for some readers of the log (U+2028, U+2029),
// or that reorder what follows them on screen, so that a name could make
// the rest of its line read differently from what was logged.
bool isLineOrDirectionControl(ushort code)
{
    return code == 0x2028 || code == 0x2029  // line and paragraph separators
            || code == 0x061c || code == 0x200e || code == 0x200f  // direction marks
            || (code >= 0x202a && code <= 0x202e)  // embeddings and overrides
            || (code >= 0x2066 && code <= 0x2069);  // isolates
}

void appendEscaped(QString& out, QChar c)
{
    switch (c.unicode()) {
    case '\\': out += QLatin1String("\\\\"); return;
    case '\n': out += QLatin1String("\\n"); return;
    case '\r': out += QLatin1String("\\r"); return;
    case '\t': out += QLatin1String("\\t"); return;
    default: break;
    }
    if (isControl(c.unicode()))
        appendHexByte(out, uchar(c.unicode()));
    else if (isLineOrDirectionControl(c.unicode()))
        appendHexCodeUnit(out, c.unicode());
    else
        out += c;
}

bool isContinuation(uchar byte)
{
    return (byte & 0xc0) == 0x80;
}

// Length of the valid UTF-8 sequence at bytes[i], or 0 when there is none:
// overlong forms, surrogates and code points above U+10FFFF are invalid.
int validSequenceLength(const QByteArray& bytes, int i)
{
    const uchar lead = uchar(bytes.at(i));
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;   // overlong below U+0800
        else if (lead == 0xed)
            high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;   // overlong below U+10000
        else if (lead == 0xf4)
            high = 0x8f;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    const uchar second = uchar(bytes.at(i + 1));
    if (second < low || second > high)
        return 0;
    for (int k = 2; k < length; ++k) {
        if (!isContinuation(uchar(bytes.at(i + k))))
            return 0;
    }
    return length;
}

QString escapeUtf8(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    int i = 0;
    while (i < bytes.size()) {
        const int length = validSequenceLength(bytes, i);
        if (length == 0) {
            appendHexByte(out, uchar(bytes.at(i)));
            ++i;
            continue;
        }
        out += escapeForLog(QString::fromUtf8(bytes.constData() + i, length));
        i += length;
    }
    return out;
}

// Longest byte sequence of one character in the multi-byte codecs Qt knows.
const int maxCharacterBytes = 4;

// Decodes the bytes gathered so far from a clean state. Returns 1 when they
// form complete characters, 0 when more bytes are needed, -1 when invalid.
int tryDecode(QTextCodec* codec, const QByteArray& pending, QString& text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = codec->toUnicode(pending.constData(), pending.size(), &state);
    if (state.invalidChars > 0)
        return -1;
    if (text.isEmpty() || state.remainingChars > 0)
        return 0;
    return 1;
}

// Other codecs: grow a run of bytes until it decodes to a character; a
// leading byte that cannot start one is written as \xHH and skipped.
QString escapeWithCodec(QTextCodec* codec, const QByteArray& bytes)
{
    QString out;
    QByteArray pending;
    int i = 0;
    while (i < bytes.size() || !pending.isEmpty()) {
        if (i < bytes.size() && pending.size() < maxCharacterBytes) {
            pending += bytes.at(i++);
            QString text;
            const int result = tryDecode(codec, pending, text);
            if (result == 1) {
                out += escapeForLog(text);
                pending.clear();
                continue;
            }
            if (result == 0)
                continue;
        }
        // Invalid, too long or cut off by the end: drop the first byte and
        // decode the rest again.
        appendHexByte(out, uchar(pending.at(0)));
        i -= pending.size() - 1;
        pending.clear();
    }
    return out;
}

} // namespace

QTextStream& logtab(QTextStream& stream)
{
    stream << QLatin1Char('\t');
    return stream;
}

LogList loglist(const QStringList& lines)
{
    return LogList{lines};
}

LogBinary logbinary(const QByteArray& bytes, const char* codec)
{
    return LogBinary{bytes, QByteArray(codec)};
}

QString escapeForLog(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        appendEscaped(out, c);
    return out;
}

QDebug operator<<(QDebug debug, const LogList& list)
{
    QDebugStateSaver saver(debug);
    QStringList escaped;
    escaped.reserve(list.lines.size());
    for (const QString& line : list.lines)
        escaped << escapeForLog(line);
    debug.noquote().nospace() << '[' << escaped.join(QLatin1String(" | ")) << ']';
    return debug;
}

QDebug operator<<(QDebug debug, const LogBinary& binary)
{
    QDebugStateSaver saver(debug);
    QTextCodec* codec = binary.codec.isEmpty() ? nullptr : QTextCodec::codecForName(binary.codec);
    const QString text = (codec == nullptr || codec->mibEnum() == utf8Mib)
            ? escapeUtf8(binary.bytes)
            : escapeWithCodec(codec, binary.bytes);
    debug.noquote().nospace() << text;
    return debug;
}
