#include "inisyntax.h"

#include <QTextCodec>

#include <cstring>

// Every rule below mirrors what QSettings does with an INI file, quirks
// included, so that replacing it changes no byte of the file. When in
// doubt, the differential table test against QSettings decides.

namespace {

const char hexDigits[] = "0123456789ABCDEF";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line: leading white space and comment lines skipped, quoted
// newlines and escaped line ends kept inside, a comment after the text cut
// off. equalsPos is the first '=' outside quotes, or -1.
bool nextLine(const QByteArray& data, int& pos, int& lineStart, int& lineLen, int& equalsPos)
{
    const int size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < size && isSpace(data.at(lineStart)))
        ++lineStart;

    int i = lineStart;
    while (i < size) {
        while (i < size && !isSpecial(data.at(i)))
            ++i;
        if (i == size)
            break;
        const char c = data.at(i++);
        if (c == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// Section and key names: '\' stands for '/', %XX and %UXXXX for any other
// character; anything else is taken byte for byte as Latin-1.
void unescapeName(const QByteArray& data, int from, int to, QString& out)
{
    int i = from;
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == to - 1) {
            out += QLatin1Char(c);
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        if (data.at(first) == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits > to ? 0 : data.mid(first, digits).toUShort(&ok, 16);
        if (!ok) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
}

void escapeName(const QString& name, QByteArray& out)
{
    for (const QChar qc : name) {
        uint c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '_' || c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hexDigits[c / 16];
            out += hexDigits[c % 16];
        } else {
            out += "%U";
            char code[4];
            for (int d = 3; d >= 0; --d) {
                code[d] = hexDigits[c % 16];
                c >>= 4;
            }
            out.append(code, 4);
        }
    }
}

void chopTrailingSpaces(QString& text, int limit)
{
    int n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

ushort hexValue(char c)
{
    if (c >= 'a')
        c = char(c - ('a' - 'A'));
    return ushort(std::strchr(hexDigits, c) - hexDigits);
}

// Reads the escape after a backslash at data[i - 1]; i moves past it.
// chopLimit moves past what the escape produced, so that an escaped
// space at the end is kept.
void unescapeOne(const QByteArray& data, int& i, int to, QString& text, int& chopLimit)
{
    static const char simple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                     {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                     {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
    const char c = data.at(i++);
    for (const auto& pair : simple) {
        if (c == pair[0]) {
            text += QLatin1Char(pair[1]);
            chopLimit = text.size();
            return;
        }
    }
    if (c == 'x' || (c >= '0' && c <= '7')) {
        const bool hex = c == 'x';
        if (hex && (i >= to || !isHexDigit(data.at(i)))) {
            chopLimit = text.size();
            return;
        }
        ushort code = hex ? 0 : ushort(c - '0');
        while (i < to && (hex ? isHexDigit(data.at(i)) : (data.at(i) >= '0' && data.at(i) <= '7'))) {
            code = hex ? ushort((code << 4) + hexValue(data.at(i))) : ushort((code << 3) + (data.at(i) - '0'));
            ++i;
        }
        text += QChar(code);
        chopLimit = text.size();
        return;
    }
    if ((c == '\n' || c == '\r') && i < to) {
        const char next = data.at(i);
        if ((next == '\n' || next == '\r') && next != c)
            ++i;
    }
    // Any other escaped character is dropped with its backslash.
    chopLimit = text.size();
}

// A value: quotes, escapes and commas as QSettings reads them. true when
// an unquoted comma made it a list.
bool unescapeValue(const QByteArray& data, int from, int to, QTextCodec* codec,
                   QString& text, QStringList& list)
{
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    bool skipSpaces = true;
    int chopLimit = 0;
    while (true) {
        if (skipSpaces) {
            while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
                ++i;
            skipSpaces = false;
            chopLimit = text.size();
        }
        if (i >= to)
            break;
        const char c = data.at(i);
        if (c == '\\') {
            ++i;
            if (i >= to) {
                chopLimit = -1;
                break;
            }
            unescapeOne(data, i, to, text, chopLimit);
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces = true;
        } else if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(text, chopLimit);
            isList = true;
            list.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipSpaces = true;
        } else {
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            if (codec)
                text += codec->toUnicode(data.constData() + i, j - i);
            else
                text += QString::fromLatin1(data.constData() + i, j - i);
            i = j;
        }
    }
    // A backslash at the very end leaves the text as it is.
    if (chopLimit >= 0 && !quoted)
        chopTrailingSpaces(text, chopLimit);
    if (isList)
        list.append(text);
    return isList;
}

void escapeValue(const QString& text, QByteArray& out, QTextCodec* codec)
{
    const bool useCodec = codec && !text.startsWith(QLatin1String("@ByteArray("))
            && !text.startsWith(QLatin1String("@Variant("));
    const int start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (int i = 0; i < text.size(); ++i) {
        const uint c = text.at(i).unicode();
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeNextIfHex && c < 0x80 && isHexDigit(char(c))) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (c) {
        case '\0': out += "\\0"; escapeNextIfHex = true; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1F || (c >= 0x7F && !useCodec)) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfHex = true;
            } else if (useCodec) {
                out += codec->fromUnicode(text.constData() + i, 1);
            } else {
                out += char(c);
            }
        }
    }
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString describeLine(const QByteArray& data, int start, int length)
{
    return QString::fromLatin1(data.mid(start, qMin(length, 60))).simplified();
}

// Part of a log line, so not translated.
QString badHeader(const QString& line)
{
    return QStringLiteral("section header without closing bracket: %1").arg(line);
}

// First pass: each section with all of its lines, however often it
// appears. QSettings then reads the sections in the order of their names,
// so a later section can override a key that an earlier one set. Before
// the first header stands the unnamed section, from the very first byte.
QMap<QString, QByteArray> splitSections(const QByteArray& text, int pos, QString& error)
{
    QMap<QString, QByteArray> chunks;
    QString current;
    int currentStart = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    auto flush = [&]() {
        QByteArray& chunk = chunks[current];
        if (!chunk.isEmpty())
            chunk.append('\n');
        chunk += text.mid(currentStart, lineStart - currentStart);
    };
    while (nextLine(text, pos, lineStart, lineLen, equalsPos)) {
        if (text.at(lineStart) != '[')
            continue;
        flush();
        QByteArray header;
        const int close = text.indexOf(']', lineStart);
        if (close == -1 || close >= lineStart + lineLen) {
            // A zero byte is damage, not a fault of the text: see holdsZero.
            if (error.isEmpty() && !IniSyntax::holdsZero(text, lineStart, lineLen))
                error = badHeader(describeLine(text, lineStart, lineLen));
            header = text.mid(lineStart + 1, lineLen - 1);
        } else {
            header = text.mid(lineStart + 1, close - lineStart - 1);
        }
        header = header.trimmed();
        current.clear();
        // The whole name, a zero byte in it included.
        if (header.compare("general", Qt::CaseInsensitive) != 0) {
            if (header.compare("%general", Qt::CaseInsensitive) == 0)
                current = QLatin1String(header.constData() + 1);
            else
                unescapeName(header, 0, header.size(), current);
            current += QLatin1Char('/');
        }
        currentStart = pos;
    }
    lineStart = text.size();
    flush();
    return chunks;
}

} // namespace

bool IniSyntax::nextLine(const QByteArray& data, int& pos, int& lineStart, int& lineLen, int& equalsPos)
{
    return ::nextLine(data, pos, lineStart, lineLen, equalsPos);
}

void IniSyntax::unescapeName(const QByteArray& data, int from, int to, QString& out)
{
    ::unescapeName(data, from, to, out);
}

void IniSyntax::escapeName(const QString& name, QByteArray& out)
{
    ::escapeName(name, out);
}

bool IniSyntax::unescapeValue(const QByteArray& data, int from, int to, QTextCodec* codec, QString& text,
                              QStringList& list)
{
    return ::unescapeValue(data, from, to, codec, text, list);
}

void IniSyntax::escapeValue(const QString& text, QByteArray& out, QTextCodec* codec)
{
    ::escapeValue(text, out, codec);
}

QMap<QString, QByteArray> IniSyntax::splitSections(const QByteArray& text, int pos, QString& error)
{
    return ::splitSections(text, pos, error);
}

bool IniSyntax::holdsZero(const QByteArray& data, int start, int length)
{
    return std::memchr(data.constData() + start, '\0', size_t(length)) != nullptr;
}

QString IniSyntax::badLine(const QByteArray& data, int start, int length)
{
    // Part of a log line, so not translated.
    return QStringLiteral("line is neither a key nor a comment: %1").arg(describeLine(data, start, length));
}
