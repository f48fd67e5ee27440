/*
 * Builds the one-line status from the published program rows and the check summary. sentence()
 * joins a daemon, a GUI and a clock part, then cuts the whole to its limit. Program names pass
 * through shownNames() and shownName(), which bound their number and length and replace characters
 * that could break the line. It keeps no state of its own, so the text is as current as the last
 * publish().
 */
#include "statusline.h"

namespace {

using Program = RuntimeState::Program;

const QChar ellipsis(0x2026);

// The ellipsis counts towards length: a name of 40 characters cut to 32 keeps 31 and the ellipsis.
// length must be at least 2, or there is no last character to test.
QString cut(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    QString kept = text.left(length - 1);
    // A cut between the halves of a surrogate pair would leave a broken character, so the first
    // half goes too and the result is one shorter.
    if (kept.at(kept.size() - 1).isHighSurrogate())
        kept.chop(1);
    return kept + ellipsis;
}

} // namespace

QString StatusLine::sentence(const CheckSummary& summary, const RuntimeState& state)
{
    // The cut takes from the end, so an overlong line loses the clock part first.
    const QString line = daemonPart(summary, state) + QStringLiteral("; ") + guiPart(state)
            + QStringLiteral("; ") + clockPart(summary.clock);
    return cut(line, MAX_LENGTH);
}

QString StatusLine::daemonPart(const CheckSummary& summary, const RuntimeState& state)
{
    // Rows listed at start are NeverChecked and would otherwise be counted below as "all running".
    if (!summary.daemonsChecked)
        return tr("daemons not checked yet");
    int daemons = 0;
    int invalid = 0;
    int probeErrors = 0;
    QStringList dead;
    QDateTime restarted;
    for (const Program& program : state.programs) {
        if (program.kind != Program::Daemon)
            continue;
        // Invalid files are left out of the daemon count: three good files and one invalid give "3
        // daemons, all running, 1 invalid PID file".
        if (program.state == Program::InvalidPidFile) {
            ++invalid;
            continue;
        }
        ++daemons;
        if (program.state == Program::ProbeError)
            ++probeErrors;
        if (program.state == Program::Failed) {
            dead << program.name;
            // One time is shown for all the dead daemons, the latest restart among them.
            if (!restarted.isValid() || program.lastRestart > restarted)
                restarted = program.lastRestart;
        }
    }
    QString part;
    if (daemons == 0) {
        part = tr("no daemons");
    } else {
        // Two texts rather than a plural form: the untranslated English has
        // no catalogue to pick "daemon" or "daemons" from.
        const QString count = daemons == 1 ? tr("1 daemon") : tr("%1 daemons").arg(daemons);
        // A probe error rules out "all running" without naming a daemon as dead: five daemons with
        // one such error give "5 daemons, 1 not probed (ps failed)". Names and time go in through
        // one arg() call, so a "%4" within a name is not taken for the time's place.
        part = dead.isEmpty() && probeErrors == 0
                ? tr("%1, all running").arg(count)
                : dead.isEmpty() ? count
                                 : tr("%1, %2 not running (%3, restarted %4)")
                                           .arg(count)
                                           .arg(dead.size())
                                           .arg(shownNames(dead), clockTime(restarted));
    }
    if (probeErrors > 0)
        part += probeErrors == 1 ? tr(", 1 not probed (ps failed)")
                                 : tr(", %1 not probed (ps failed)").arg(probeErrors);
    if (invalid > 0)
        part += invalid == 1 ? tr(", 1 invalid PID file") : tr(", %1 invalid PID files").arg(invalid);
    return part;
}

QString StatusLine::guiPart(const RuntimeState& state)
{
    for (const Program& gui : state.programs) {
        if (gui.kind != Program::Gui)
            continue;
        switch (gui.state) {
        case Program::NeverChecked:
            // recordNoPidFile() leaves the state at NeverChecked but sets lastCheck, so a valid
            // time here means a check that found no file.
            return gui.lastCheck.isValid() ? tr("no valid GUI PID file") : tr("GUI not checked yet");
        case Program::Passed:
            return tr("GUI running");
        case Program::Failed:
            return tr("GUI not running (restarted %1)").arg(clockTime(gui.lastRestart));
        case Program::ProbeError:
            return tr("GUI not probed (ps failed)");
        case Program::InvalidPidFile:
            return tr("invalid GUI PID file");
        }
    }
    // Reached when the state holds no GUI row, as before the first publish().
    return tr("GUI not checked yet");
}

QString StatusLine::clockPart(CheckSummary::Clock clock)
{
    switch (clock) {
    case CheckSummary::Clock::NotChecked:
        return tr("clock not checked yet");
    case CheckSummary::Clock::InStep:
        return tr("clock in step");
    case CheckSummary::Clock::Written:
        return tr("clock set from system time");
    case CheckSummary::Clock::Unreadable:
        return tr("clock unreadable");
    }
    return QString();
}

QString StatusLine::shownNames(const QStringList& names)
{
    QStringList shown;
    for (int i = 0; i < names.size() && i < MAX_NAMES; ++i)
        shown << shownName(names.at(i));
    QString text = shown.join(QStringLiteral(", "));
    // Five names give three and "and 2 more".
    if (names.size() > MAX_NAMES)
        text = tr("%1 and %2 more").arg(text).arg(names.size() - MAX_NAMES);
    return text;
}

QString StatusLine::shownName(const QString& name)
{
    // A PID file name is any file name: no line breaks or other control
    // characters reach the line, and no name crowds out the rest. The line
    // and paragraph separators count as printable to Qt, but end a line for
    // some readers.
    QString printable;
    for (const QChar c : name) {
        const bool separator = c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
        // Each half of a surrogate pair counts as unprintable on its own, so surrogates are let
        // through explicitly. Replacing one for one keeps the length: "be", a line break and "ta"
        // become "be?ta".
        printable += (c.isPrint() || c.isSurrogate()) && !separator ? c : QChar(QLatin1Char('?'));
    }
    return cut(printable, MAX_NAME_LENGTH);
}

QString StatusLine::clockTime(const QDateTime& time)
{
    // Rows hold UTC; the reader gets local time of day without a date. An invalid time gives an
    // empty text.
    return time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}
