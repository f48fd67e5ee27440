#ifndef STATUSLINE_H
#define STATUSLINE_H

#include "checksummary.h"
#include "runtimestate.h"

#include <QCoreApplication>
#include <QString>

// The service's state in one short sentence for a person, as the service
// manager shows it ("12 daemons, 1 not running (beta, restarted 14:02:10);
// GUI running; clock in step"). The programs' part comes from the same
// runtime state that tendwellctl reads, so the two never tell apart.
class StatusLine
{
    Q_DECLARE_TR_FUNCTIONS(StatusLine)
public:
    // Daemon names shown; the rest are counted.
    static constexpr int MAX_NAMES = 3;
    // Characters kept of one name.
    static constexpr int MAX_NAME_LENGTH = 32;
    static constexpr int MAX_LENGTH = 200;

    // One line of at most MAX_LENGTH characters, whatever the names hold.
    // summary gives whether daemons were checked yet and the clock.
    static QString sentence(const CheckSummary& summary, const RuntimeState& state);

private:
    static QString daemonPart(const CheckSummary& summary, const RuntimeState& state);
    static QString guiPart(const RuntimeState& state);
    static QString clockPart(CheckSummary::Clock clock);
    static QString shownNames(const QStringList& names);
    static QString shownName(const QString& name);
    static QString clockTime(const QDateTime& time);
};

#endif
