/*
 * Walks a JSON text once from front to back, moving m_at over what it accepts. A caller opens a
 * container with enterObject() or enterArray(), loops on nextMember() or nextElement(), takes one
 * value with scalar() or opens a nested container on each turn, and ends with finish(). Commas and
 * closing brackets are handled by next(), which keeps one bit per level in m_started and the level
 * in m_depth. A refusal sets m_failed for good, so after a loop has ended failed() tells a closed
 * container from a refused text.
 */
#include "jsoncursor.h"

#include <cstring>

namespace {

// Containers nest at most this deep; deeper text is refused.
const int MAX_DEPTH = 60;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the valid UTF-8 sequence at p (its first byte above
// 0x7f), or 0: overlong forms, surrogates and code points above U+10FFFF
// are not valid, as for Qt's decoder.
int utf8Length(const unsigned char* p, const unsigned char* end)
{
    const auto continuation = [&](int i) { return p + i < end && (p[i] & 0xc0) == 0x80; };
    if (p[0] >= 0xc2 && p[0] <= 0xdf)
        return continuation(1) ? 2 : 0;
    if (p[0] >= 0xe0 && p[0] <= 0xef) {
        if (!continuation(1) || !continuation(2))
            return 0;
        // E0 80 AF would spell U+002F in three bytes; its second byte is below A0, so it is
        // refused. ED followed by A0 or more would spell a surrogate.
        if ((p[0] == 0xe0 && p[1] < 0xa0) || (p[0] == 0xed && p[1] >= 0xa0))
            return 0;
        return 3;
    }
    if (p[0] >= 0xf0 && p[0] <= 0xf4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((p[0] == 0xf0 && p[1] < 0x90) || (p[0] == 0xf4 && p[1] >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

// Whether [begin, end) is printable ASCII without a backslash: without an
// early exit, so that the compiler can test many bytes at a time.
bool plainAscii(const char* begin, const char* end)
{
    unsigned char bad = 0;
    for (const char* p = begin; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        bad |= static_cast<unsigned char>((c < 0x20) | (c > 0x7e) | (c == '\\'));
    }
    return bad == 0;
}

} // namespace

JsonCursor::JsonCursor(const char* begin, const char* end)
    : m_at(begin)
    , m_end(end)
{
}

bool JsonCursor::refuse()
{
    // Stays set, because m_at may now stand in the middle of a token.
    m_failed = true;
    return false;
}

bool JsonCursor::enter(char open)
{
    if (m_failed || m_depth >= MAX_DEPTH || !expect(open))
        return refuse();
    ++m_depth;
    // An earlier container at this depth leaves its bit set when it closes. In [[1],[2]] the
    // second inner array would otherwise demand a comma before the 2. MAX_DEPTH keeps the shift
    // within the 64 bits.
    m_started &= ~(quint64(1) << m_depth);
    return true;
}

bool JsonCursor::enterObject()
{
    return enter('{');
}

bool JsonCursor::enterArray()
{
    return enter('[');
}

bool JsonCursor::nextMember(QLatin1String& key)
{
    if (!next('}'))
        return false;
    // A trailing comma is caught here: in {"a":1,} next() has taken the comma, and the brace that
    // follows is no quote.
    if (!expect('"'))
        return refuse();
    const char* start = m_at;
    const char* quote = static_cast<const char*>(std::memchr(m_at, '"', size_t(m_end - m_at)));
    if (!quote)
        return refuse();
    m_at = quote;
    key = QLatin1String(start, int(m_at - start));
    ++m_at;
    // The cursor is left behind the colon, so the value must be read or entered before the next
    // call.
    return expect(':') || refuse();
}

bool JsonCursor::checkKey(QLatin1String key)
{
    // An escaped quote ends the bytes taken as the key at its backslash,
    // which is refused here.
    return (!m_failed && plainAscii(key.data(), key.data() + key.size())) || refuse();
}

bool JsonCursor::nextElement()
{
    return next(']');
}

bool JsonCursor::readString(Scalar* value)
{
    QString* text = value ? &value->text : nullptr;
    // At the opening quote. Runs without escapes are taken whole; most
    // strings are plain ASCII up to their closing quote.
    ++m_at;
    if (const char* quote = static_cast<const char*>(std::memchr(m_at, '"', size_t(m_end - m_at)))) {
        // A backslash anywhere before the quote fails this test, so a quote accepted here cannot
        // be an escaped one. On failure m_at has not moved, and the loop below reads the string
        // again from its start.
        if (plainAscii(m_at, quote)) {
            if (value) {
                value->plain = QLatin1String(m_at, int(quote - m_at));
                value->isPlain = true;
            }
            m_at = quote + 1;
            return true;
        }
    }
    QString decoded;
    // The first byte not yet copied to decoded. For a\nb the escape copies "a", appends the
    // newline and moves run to the b, which is added at the closing quote.
    const char* run = m_at;
    bool escaped = false;
    while (m_at < m_end) {
        const unsigned char c = static_cast<unsigned char>(*m_at);
        if (c == '"')
            break;
        if (c < 0x20)
            return refuse();
        if (c >= 0x80) {
            const int length = utf8Length(reinterpret_cast<const unsigned char*>(m_at),
                                          reinterpret_cast<const unsigned char*>(m_end));
            if (length == 0)
                return refuse();
            // Stepping over whole sequences means that a run is cut only at a backslash or a
            // quote, never inside a character.
            m_at += length;
            continue;
        }
        if (c != '\\') {
            ++m_at;
            continue;
        }
        if (text)
            decoded += QString::fromUtf8(run, int(m_at - run));
        escaped = true;
        if (m_end - m_at < 2)
            return refuse();
        const char e = m_at[1];
        m_at += 2;
        char16_t unit = 0;
        switch (e) {
        case '"': unit = '"'; break;
        case '\\': unit = '\\'; break;
        case '/': unit = '/'; break;
        case 'b': unit = '\b'; break;
        case 'f': unit = '\f'; break;
        case 'n': unit = '\n'; break;
        case 'r': unit = '\r'; break;
        case 't': unit = '\t'; break;
        case 'u': {
            // Moves past the four digits only when all are valid; 00e9 gives 14 * 16 + 9 = 233.
            const auto hex4 = [this](int& value) {
                value = 0;
                if (m_end - m_at < 4)
                    return false;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(m_at[i]);
                    if (digit < 0)
                        return false;
                    value = value * 16 + digit;
                }
                m_at += 4;
                return true;
            };
            int value = 0;
            if (!hex4(value))
                return refuse();
            // A low half is valid only right after a high one, and the branch below consumes it
            // there.
            if (value >= 0xdc00 && value <= 0xdfff)
                return refuse();
            if (value >= 0xd800 && value <= 0xdbff) {
                // Only a whole pair; a lone half is left to Qt.
                int low = 0;
                if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                    return refuse();
                m_at += 2;
                if (!hex4(low) || low < 0xdc00 || low > 0xdfff)
                    return refuse();
                if (text) {
                    decoded += QChar(char16_t(value));
                    decoded += QChar(char16_t(low));
                }
                // The continue skips the assignment after the switch, so run has to be moved here,
                // or the pair's escape text would be copied as well.
                run = m_at;
                continue;
            }
            unit = char16_t(value);
            break;
        }
        default:
            return refuse();
        }
        if (text)
            decoded += QChar(unit);
        run = m_at;
    }
    // The text ended without a closing quote; the loop's break leaves m_at on one.
    if (m_at >= m_end)
        return refuse();
    if (text)
        *text = escaped ? decoded + QString::fromUtf8(run, int(m_at - run)) : QString::fromUtf8(run, int(m_at - run));
    ++m_at;
    return true;
}

bool JsonCursor::readNumber(double& number)
{
    const bool negative = *m_at == '-';
    if (negative)
        ++m_at;
    const char* digits = m_at;
    qint64 value = 0;
    while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
        // A 19th digit is Qt's to read: it may not fit.
        if (m_at - digits == 18)
            return refuse();
        value = value * 10 + (*m_at - '0');
        ++m_at;
    }
    const int count = int(m_at - digits);
    // Refuses a lone minus and leading zeros such as 007, while a single 0 passes. What follows
    // the digits is not judged here: the x in 12x is met by the next step.
    if (count == 0 || (count > 1 && *digits == '0'))
        return refuse();
    // Fractions and exponents are Qt's to read.
    if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
        return refuse();
    // Negated as a double, so that -0 keeps its sign, which an integer zero would lose.
    number = negative ? -double(value) : double(value);
    return true;
}

bool JsonCursor::readWord(const char* word)
{
    // A word of a few letters, compared in place: thousands of nulls.
    const char* p = m_at;
    for (; *word; ++word, ++p) {
        if (p == m_end || *p != *word)
            return refuse();
    }
    m_at = p;
    return true;
}

// Walks nested containers by recursion, checking their contents as strictly as values that are
// read. Only a non-container reaches scalar() at the end, so the two do not call each other in a
// circle.
bool JsonCursor::skipValue(int depth)
{
    if (depth > MAX_DEPTH)
        return refuse();
    Scalar ignored;
    skipSpace();
    if (m_at < m_end && *m_at == '{') {
        if (!enterObject())
            return false;
        QLatin1String key;
        while (nextMember(key)) {
            if (!checkKey(key) || !skipValue(depth + 1))
                return false;
        }
        // The loop also ends on a refusal, which only m_failed tells from the closing brace.
        return !m_failed;
    }
    if (m_at < m_end && *m_at == '[') {
        if (!enterArray())
            return false;
        while (nextElement()) {
            if (!skipValue(depth + 1))
                return false;
        }
        return !m_failed;
    }
    return scalar(ignored);
}

bool JsonCursor::scalar(Scalar& value)
{
    if (m_failed)
        return false;
    skipSpace();
    if (m_at >= m_end)
        return refuse();
    // Clears what an earlier value left in a reused Scalar, such as isPlain or text. It also sets
    // the type to Null, which the null case relies on.
    value = Scalar();
    switch (*m_at) {
    case '"':
        value.type = Scalar::String;
        return readString(&value);
    case 't':
        value.type = Scalar::Bool;
        value.boolean = true;
        return readWord("true");
    case 'f':
        value.type = Scalar::Bool;
        return readWord("false");
    case 'n':
        return readWord("null");
    case '{':
    case '[':
        value.type = Scalar::Other;
        return skipValue(m_depth);
    default:
        break;
    }
    if (*m_at == '-' || (*m_at >= '0' && *m_at <= '9')) {
        value.type = Scalar::Number;
        return readNumber(value.number);
    }
    return refuse();
}

// A false from here alone does not set m_failed, so the caller must use the result and not
// failed().
bool JsonCursor::finish()
{
    skipSpace();
    return !m_failed && m_depth == 0 && m_at == m_end;
}
