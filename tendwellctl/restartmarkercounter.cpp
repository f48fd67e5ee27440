#include "restartmarkercounter.h"

#include <QDebug>

namespace {

const QByteArray markerStart = QByteArrayLiteral("\t\"RESTART ");
const QByteArray guiRest = QByteArrayLiteral("GUI\"");
const QByteArray serviceRest = QByteArrayLiteral("SERVICE: ");
// Longer than any escaped file name: a quoted part that goes on further is
// something else.
const int maxMarkerBytes = 8192;

} // namespace

QByteArray RestartMarkerCounter::loggedName(const QString& appName)
{
    // Escaped by the same code the service's log message went through.
    QString quoted;
    QDebug(&quoted).nospace() << appName;
    return quoted.mid(1, quoted.size() - 2).toUtf8();
}

qint64 RestartMarkerCounter::daemonRestarts(const QString& appName) const
{
    return m_daemons.value(loggedName(appName));
}

RestartMarkerCounter::Parse RestartMarkerCounter::parseAt(const QByteArray& text, int at, int& end)
{
    int i = at + markerStart.size();
    const QByteArray rest = text.mid(i, serviceRest.size());
    if (rest.startsWith(guiRest)) {
        ++m_gui;
        end = i + guiRest.size();
        return Counted;
    }
    if (rest.size() < serviceRest.size()) {
        // Too short to tell yet, unless what is there already differs.
        const bool couldBe = guiRest.startsWith(rest) || serviceRest.startsWith(rest);
        return couldBe ? NeedMore : NotMarker;
    }
    if (rest != serviceRest)
        return NotMarker;
    i += serviceRest.size();
    const int nameStart = i;
    while (i < text.size()) {
        const char c = text.at(i);
        if (c == '\n' || i - nameStart > maxMarkerBytes)
            return NotMarker;
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '"') {
            ++m_daemons[text.mid(nameStart, i - nameStart)];
            end = i + 1;
            return Counted;
        }
        ++i;
    }
    return NeedMore;
}

void RestartMarkerCounter::feed(const char* data, qint64 size)
{
    while (size > 0) {
        // Pieces of at most 1 MiB keep the buffer small whatever the caller feeds.
        const int piece = int(qMin<qint64>(size, 1024 * 1024));
        QByteArray text = m_carry;
        text.append(data, piece);
        data += piece;
        size -= piece;

        int from = 0;
        int keepFrom = qMax(0, text.size() - (markerStart.size() - 1));
        for (;;) {
            const int at = text.indexOf(markerStart, from);
            if (at < 0)
                break;
            int end = at + 1;
            const Parse result = parseAt(text, at, end);
            if (result == NeedMore) {
                keepFrom = at;
                break;
            }
            from = result == Counted ? end : at + 1;
        }
        // Only a possible start of a marker is carried over, so nothing is
        // ever counted twice.
        if (keepFrom < from)
            keepFrom = qMax(from, text.size() - (markerStart.size() - 1));
        m_carry = text.mid(keepFrom);
    }
}

void RestartMarkerCounter::finish()
{
    m_carry.clear();
}
