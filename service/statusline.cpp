#include "statusline.h"

namespace {

const QChar ellipsis(0x2026);

QString cut(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    QString kept = text.left(length - 1);
    if (kept.at(kept.size() - 1).isHighSurrogate())
        kept.chop(1);
    return kept + ellipsis;
}

} // namespace

QString StatusLine::sentence(const CheckSummary& summary)
{
    const QString line = daemonPart(summary) + QStringLiteral("; ") + guiPart(summary)
            + QStringLiteral("; ") + clockPart(summary.clock);
    return cut(line, MAX_LENGTH);
}

QString StatusLine::daemonPart(const CheckSummary& summary)
{
    if (!summary.daemonsChecked)
        return tr("daemons not checked yet");
    if (summary.daemons == 0)
        return tr("no daemons");
    // Two texts rather than a plural form: the untranslated English has no
    // catalogue to pick "daemon" or "daemons" from.
    const QString count = summary.daemons == 1 ? tr("1 daemon") : tr("%1 daemons").arg(summary.daemons);
    if (summary.deadDaemons.isEmpty())
        return tr("%1, all running").arg(count);
    return tr("%1, %2 not running (%3, restarted %4)")
            .arg(count)
            .arg(summary.deadDaemons.size())
            .arg(shownNames(summary.deadDaemons), clockTime(summary.daemonRestart));
}

QString StatusLine::guiPart(const CheckSummary& summary)
{
    switch (summary.gui) {
    case CheckSummary::Gui::NotChecked:
        return tr("GUI not checked yet");
    case CheckSummary::Gui::Running:
        return tr("GUI running");
    case CheckSummary::Gui::Restarted:
        return tr("GUI not running (restarted %1)").arg(clockTime(summary.guiRestart));
    case CheckSummary::Gui::NoPidFile:
        return tr("no valid GUI PID file");
    }
    return QString();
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
    if (names.size() > MAX_NAMES)
        text = tr("%1 and %2 more").arg(text).arg(names.size() - MAX_NAMES);
    return text;
}

QString StatusLine::shownName(const QString& name)
{
    // A PID file name is any file name: no line breaks or other control
    // characters reach the line, and no name crowds out the rest.
    QString printable;
    for (const QChar c : name)
        printable += (c.isPrint() || c.isSurrogate()) ? c : QChar(QLatin1Char('?'));
    return cut(printable, MAX_NAME_LENGTH);
}

QString StatusLine::clockTime(const QTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}
