#include "checkstatesections.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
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

// The arguments of "@Rect(1 2 3 4)" and its kind, split at spaces.
QStringList splitArguments(const QString& text, int open)
{
    QStringList result;
    QString item;
    for (int i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(')')) {
            result.append(item);
        } else if (c == QLatin1Char(' ')) {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

QVariant streamedVariant(const QString& text, int offset, QDataStream::Version version)
{
    QByteArray bytes = text.midRef(offset).toLatin1();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    return result;
}

QVariant textToVariant(const QString& text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return QVariant(text);
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(text.midRef(11, text.size() - 12).toLatin1());
        if (text.startsWith(QLatin1String("@String(")))
            return QVariant(text.mid(8, text.size() - 9));
        if (text.startsWith(QLatin1String("@Variant(")))
            return streamedVariant(text, 9, QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return streamedVariant(text, 10, QDataStream::Qt_5_6);
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = splitArguments(text, 5);
            if (a.size() == 4)
                return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList a = splitArguments(text, 5);
            if (a.size() == 2)
                return QVariant(QSize(a[0].toInt(), a[1].toInt()));
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList a = splitArguments(text, 6);
            if (a.size() == 2)
                return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return QVariant(text.mid(1));
    return QVariant(text);
}

QString stringToText(QString text)
{
    if (text.contains(QChar::Null))
        return QLatin1String("@String(") + text + QLatin1Char(')');
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    return text;
}

QString variantToText(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray a = v.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(a.constData(), a.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence:
        return stringToText(v.toString());
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        const bool dateTime = v.userType() == QMetaType::QDateTime;
        QByteArray a;
        {
            QDataStream s(&a, QIODevice::WriteOnly);
            s.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            s << v;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(a.constData(), a.size())
                + QLatin1Char(')');
    }
    }
}

// What QSettings writes back for a variant: a list for string lists and
// for variant lists of other than one item, one text otherwise.
void variantToItems(const QVariant& v, QStringList& items, bool& isList)
{
    isList = v.userType() == QMetaType::QStringList
            || (v.userType() == QMetaType::QVariantList && v.toList().size() != 1);
    items.clear();
    if (!isList) {
        items << variantToText(v);
        return;
    }
    for (const QVariant& item : v.toList())
        items << variantToText(item);
}

QVariant listToVariant(const QStringList& list)
{
    QStringList strings = list;
    for (QString& s : strings) {
        if (!s.startsWith(QLatin1Char('@')))
            continue;
        if (s.startsWith(QLatin1String("@@"))) {
            s.remove(0, 1);
            continue;
        }
        QVariantList variants;
        for (const QString& item : list)
            variants << textToVariant(item);
        return variants;
    }
    return strings;
}

// QSettings' key normalisation: no slash at either end, none doubled.
QString normalizedName(const QString& name)
{
    // Most names hold no slash at all; the split would allocate a list for
    // each lookup of each section.
    if (!name.contains(QLatin1Char('/')))
        return name;
    // "a//b/" becomes "a/b", and a name of slashes alone becomes empty, which setValue() refuses.
    return name.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString describeLine(const QByteArray& data, int start, int length)
{
    return QString::fromLatin1(data.mid(start, qMin(length, 60))).simplified();
}

QString badHeader(const QString& line)
{
    return QCoreApplication::translate("CheckStateSections", "section header without closing bracket: %1").arg(line);
}

QString badLine(const QString& line)
{
    return QCoreApplication::translate("CheckStateSections", "line is neither a key nor a comment: %1").arg(line);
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
            if (error.isEmpty())
                error = badHeader(describeLine(text, lineStart, lineLen));
            header = text.mid(lineStart + 1, lineLen - 1);
        } else {
            header = text.mid(lineStart + 1, close - lineStart - 1);
        }
        header = header.trimmed();
        current.clear();
        if (qstricmp(header.constData(), "general") != 0) {
            if (qstricmp(header.constData(), "%general") == 0)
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

void CheckStateSections::clear()
{
    m_sections.clear();
    m_sectionTexts.clear();
    m_utf8 = false;
}

// Expects a full key that is already normalised. A key set twice keeps the later value, which is
// how a section part appended further down overrides an earlier one. The cached text must go with
// every change, or toText() would write the old value.
void CheckStateSections::insert(const QString& fullKey, const Value& value)
{
    const int slash = fullKey.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : fullKey.left(slash);
    m_sections[section].insert(slash < 0 ? fullKey : fullKey.mid(slash + 1), value);
    m_sectionTexts.remove(section);
}

bool CheckStateSections::parse(const QByteArray& text, QString& error)
{
    clear();
    error.clear();
    int pos = 0;
    if (text.startsWith("\xef\xbb\xbf")) {
        m_utf8 = true;
        pos = 3;
    }
    QTextCodec* codec = m_utf8 ? QTextCodec::codecForName("UTF-8") : nullptr;
    const QMap<QString, QByteArray> chunks = splitSections(text, pos, error);
    for (auto chunk = chunks.cbegin(); chunk != chunks.cend(); ++chunk)
        readSection(chunk.key(), chunk.value(), codec, error);
    return error.isEmpty();
}

void CheckStateSections::readSection(const QString& prefix, const QByteArray& data, QTextCodec* codec,
                                     QString& error)
{
    int at = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (nextLine(data, at, lineStart, lineLen, equalsPos)) {
        if (equalsPos == -1) {
            if (data.at(lineStart) != ';' && error.isEmpty())
                error = badLine(describeLine(data, lineStart, lineLen));
            continue;
        }
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        QString key = prefix;
        unescapeName(data, lineStart, keyEnd, key);
        QString single;
        QStringList list;
        const bool isList = unescapeValue(data, equalsPos + 1, lineStart + lineLen, codec, single, list);
        Value value;
        variantToItems(isList ? listToVariant(list) : textToVariant(single), value.items, value.isList);
        insert(key, value);
    }
}

QByteArray CheckStateSections::toText() const
{
    QTextCodec* codec = m_utf8 ? QTextCodec::codecForName("UTF-8") : nullptr;
    QByteArray out;
    for (auto section = m_sections.cbegin(); section != m_sections.cend(); ++section) {
        if (section != m_sections.cbegin())
            out += '\n';
        auto cached = m_sectionTexts.constFind(section.key());
        if (cached == m_sectionTexts.cend())
            cached = m_sectionTexts.insert(section.key(), sectionText(section.key(), section.value(), codec));
        out += cached.value();
    }
    return out;
}

QByteArray CheckStateSections::sectionText(const QString& name, const Keys& keys, QTextCodec* codec) const
{
    QByteArray out;
    QByteArray header;
    escapeName(name, header);
    if (header.isEmpty())
        out += "[General]\n";
    else if (qstricmp(header.constData(), "general") == 0)
        out += "[%General]\n";
    else
        out += '[' + header + "]\n";
    for (auto key = keys.cbegin(); key != keys.cend(); ++key) {
        escapeName(key.key(), out);
        out += '=';
        const Value& value = key.value();
        if (!value.isList) {
            escapeValue(value.items.value(0), out, codec);
        } else if (value.items.isEmpty()) {
            out += "@Invalid()";
        } else {
            for (int i = 0; i < value.items.size(); ++i) {
                if (i != 0)
                    out += ", ";
                escapeValue(value.items.at(i), out, codec);
            }
        }
        out += '\n';
    }
    return out;
}

bool CheckStateSections::setValue(const QString& group, const QString& key, const QString& value)
{
    const QString name = normalizedName(key);
    if (name.isEmpty())
        return false;
    const QString prefix = normalizedName(group);
    Value stored;
    stored.items << stringToText(value);
    insert(prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name, stored);
    return true;
}

QVariant CheckStateSections::value(const QString& group, const QString& key) const
{
    const QString prefix = normalizedName(group);
    const QString name = normalizedName(key);
    const QString fullKey = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
    const int slash = fullKey.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : fullKey.left(slash);
    const auto keys = m_sections.constFind(section);
    if (keys == m_sections.cend())
        return QVariant();
    const auto found = keys->constFind(slash < 0 ? fullKey : fullKey.mid(slash + 1));
    if (found == keys->cend())
        return QVariant();
    if (!found->isList)
        return textToVariant(found->items.value(0));
    QStringList items;
    for (const QString& item : found->items)
        items << textToVariant(item).toString();
    return items;
}

QStringList CheckStateSections::sectionNames() const
{
    return m_sections.keys();
}

QStringList CheckStateSections::keys(const QString& section) const
{
    return m_sections.value(section).keys();
}

// Tells whether the text from toText() would parse into something other than what is in memory.
// toText() writes no byte order mark, so UTF-8 content would be read back without its codec.
bool CheckStateSections::changesWhenReadBack() const
{
    if (m_utf8)
        return true;
    for (auto section = m_sections.cbegin(); section != m_sections.cend(); ++section) {
        // header() writes one spelling, [%General], for each of these names, so a section called
        // "GENERAL" would lose its own.
        if (section.key() != QLatin1String("General")
                && section.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
