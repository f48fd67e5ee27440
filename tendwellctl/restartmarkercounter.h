#ifndef RESTARTMARKERCOUNTER_H
#define RESTARTMARKERCOUNTER_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

// Counts the service's restart markers in its log text, fed in pieces of
// any size: the log can be far larger than the memory this may take.
//
// The service logs a restart as a separate, untranslated message part after
// a tab: <TAB>"RESTART SERVICE: <name>" or <TAB>"RESTART GUI", quoted and
// escaped by Qt's debug stream. A raw tab never appears inside a quoted
// part, so text quoted from a hostile PID file cannot pass for a marker.
class RestartMarkerCounter
{
public:
    void feed(const char* data, qint64 size);
    // The end of the text: a marker cut off there is not counted.
    void finish();

    qint64 guiRestarts() const { return m_gui; }
    qint64 daemonRestarts(const QString& appName) const;

    // The name as the service's log writes it inside a marker.
    static QByteArray loggedName(const QString& appName);

private:
    enum Parse { Counted, NotMarker, NeedMore };
    Parse parseAt(const QByteArray& text, int at, int& end);

    QByteArray m_carry;
    QHash<QByteArray, qint64> m_daemons;
    qint64 m_gui = 0;
};

#endif
