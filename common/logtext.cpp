/*
 * Replaces control characters in a text with visible hexadecimal escapes, after a first scan that
 * returns a text without them unchanged.
 */
#include "logtext.h"

namespace {

bool isControl(ushort code)
{
    // The ranges below 0x20 and from 0x80 to 0x9f, with DEL (0x7f) between them.
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

bool isLineOrDirectionControl(ushort code)
{
    return code == 0x2028 || code == 0x2029               // line and paragraph separators
            || code == 0x061c || code == 0x200e || code == 0x200f   // direction marks
            || (code >= 0x202a && code <= 0x202e)          // embeddings and overrides
            || (code >= 0x2066 && code <= 0x2069);         // isolates
}

void appendHex(QString& out, const char* prefix, ushort code, int digits)
{
    out += QLatin1String(prefix);
    out += QString::number(code, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString LogText::escaped(const QString& text)
{
    // The common case costs one scan and no copy.
    int first = 0;
    while (first < text.size() && !isControl(text.at(first).unicode())
           && !isLineOrDirectionControl(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    // The scan found nothing to escape before first, so that part is copied whole and the loop
    // starts at the first hit.
    QString out = text.left(first);
    for (int i = first; i < text.size(); ++i) {
        const ushort code = text.at(i).unicode();
        if (isControl(code))
            appendHex(out, "\\x", code, 2);
        else if (isLineOrDirectionControl(code))
            appendHex(out, "\\u", code, 4);
        else
            out += text.at(i);
    }
    return out;
}
