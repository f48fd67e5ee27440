#ifndef JSONCURSOR_H
#define JSONCURSOR_H

#include <QLatin1String>
#include <QString>

// A forward reader of one JSON text, for a reader that knows the document
// it expects and wants its members without building Qt's JSON tree first
// (a state of a thousand rows costs several times more as a tree than
// read through). It takes only what it can read exactly as Qt's parser
// does: strings of valid UTF-8 without raw control characters, integers
// of up to 18 digits. Anything else is a refusal (false), after which the
// caller reads the text with Qt's parser, which words the error.
class JsonCursor
{
public:
    // A scalar member, converted as QJsonValue converts one.
    struct Scalar {
        enum Type { Null, Bool, Number, String, Other };
        Type type = Null;
        bool boolean = false;
        double number = 0;
        // A string of plain ASCII without escapes stays in the text read
        // (plain); any other is decoded into text.
        QLatin1String plain;
        bool isPlain = false;
        QString text;

        QString toString() const
        {
            return type != String ? QString() : isPlain ? QString(plain) : text;
        }
        bool toBool() const { return type == Bool && boolean; }
        double toDouble() const { return type == Number ? number : 0.0; }
        // A fraction or a number out of int's range is the default, as
        // QJsonValue::toInt() gives.
        int toInt() const
        {
            return type == Number && number >= -2147483648.0 && number <= 2147483647.0 && number == double(int(number))
                    ? int(number) : 0;
        }
    };

    JsonCursor(const char* begin, const char* end);

    // Opens the object or array that comes next; false when something
    // else comes.
    bool enterObject();
    bool enterArray();
    // The next member of the object being read: true with its key, the
    // bytes between the quotes, pointing into the text; false at the
    // object's end or on a refusal, which failed() tells apart. The key is
    // not looked into: a reader that finds it among the plain ASCII names
    // it knows has read it as Qt would; for any other it calls checkKey().
    bool nextMember(QLatin1String& key);
    // A key nextMember() gave: true when it is printable ASCII without an
    // escape; a key with an escape, a control character or a byte above
    // 0x7f is refused. A name of thousands of rows looked into twice costs
    // more than finding it.
    bool checkKey(QLatin1String key);
    // The same for the next element of the array being read.
    bool nextElement();
    // A scalar value; an object or array is skipped and read as Other.
    bool scalar(Scalar& value);
    // After the top-level value: only white space may follow.
    bool finish();

    bool failed() const { return m_failed; }

private:
    // Inline: called for every token of a text of half a megabyte.
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool expect(char c)
    {
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        skipSpace();
        if (m_at >= m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    bool readString(Scalar* value);
    bool enter(char open);
    // Before the next member or element: a comma after the first, or the
    // container's end. Inline: once for every member.
    bool next(char close)
    {
        if (m_failed || m_depth == 0)
            return refuse();
        const quint64 bit = quint64(1) << m_depth;
        if (expect(close)) {
            --m_depth;
            return false;
        }
        if ((m_started & bit) && !expect(','))
            return refuse();
        m_started |= bit;
        return true;
    }
    bool readNumber(double& value);
    bool readWord(const char* word);
    bool skipValue(int depth);
    bool refuse();

    const char* m_at;
    const char* m_end;
    // Per open container: whether a member or element was read already.
    quint64 m_started = 0;
    int m_depth = 0;
    bool m_failed = false;
};

#endif
