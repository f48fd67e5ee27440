#include "textreport.h"

#include "statusreport.h"
#include "statustable.h"
#include "versionlist.h"

#include <QStringList>
#include <QVector>

namespace {

// A cell: its plain text (for the widths) and what is printed around it.
struct Cell {
    QString text;
    const char* colour = nullptr;   // an escape sequence around the text
};

QString table(const QVector<QVector<Cell>>& rows)
{
    QVector<int> widths;
    int lineWidth = 0;
    for (const QVector<Cell>& row : rows) {
        widths.resize(qMax(widths.size(), row.size()));
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths.at(i), row.at(i).text.size());
    }
    for (const int width : qAsConst(widths))
        lineWidth += width + 2 + 10;
    // One string for the whole table, the padding copied in: a thousand
    // rows of padded copies of each cell cost more than the rows' facts.
    QString out;
    out.reserve(rows.size() * lineWidth);
    QString spaces;
    for (const QVector<Cell>& row : rows) {
        const int lineStart = out.size();
        for (int i = 0; i < row.size(); ++i) {
            const Cell& cell = row.at(i);
            if (cell.colour)
                out += QLatin1String(cell.colour);
            out += cell.text;
            if (cell.colour)
                out += QLatin1String("\033[0m");
            if (i + 1 < row.size()) {
                const int pad = widths.at(i) - cell.text.size() + 2;
                if (spaces.size() < pad)
                    spaces.fill(QLatin1Char(' '), pad);
                out.append(spaces.constData(), pad);
            }
        }
        int end = out.size();
        while (end > lineStart && out.at(end - 1) == QLatin1Char(' '))
            --end;
        out.truncate(end);
        out += QLatin1Char('\n');
    }
    return out;
}

QVector<Cell> plainRow(const QStringList& texts)
{
    QVector<Cell> row;
    for (const QString& text : texts)
        row << Cell{text, nullptr};
    return row;
}

// The symbol and colour of a state on a terminal. A service that is down
// vouches for nothing: its rows are what it last knew, without colour.
void decorate(const ProgramStatus& row, bool running, Cell& cell)
{
    const char* colour = "";
    QString symbol = QStringLiteral("\u25cf");   // ●
    if (!running) {
        symbol = QStringLiteral("\u25cc");       // ◌
    } else if (row.stale) {
        colour = "\033[33m";
        symbol = QStringLiteral("\u25cc");       // ◌
    } else if (row.state == ProgramStatus::Passed) {
        colour = "\033[32m";
    } else if (row.state == ProgramStatus::Failed || row.state == ProgramStatus::Invalid) {
        colour = "\033[31m";
        symbol = row.state == ProgramStatus::Invalid ? QStringLiteral("!") : QStringLiteral("\u2717"); // ✗
    } else if (row.state == ProgramStatus::ProbeError) {
        colour = "\033[33m";
        symbol = QStringLiteral("?");
    } else {
        symbol = QStringLiteral("\u25cb");       // ○
    }
    cell.text = symbol + QLatin1Char(' ') + cell.text;
    cell.colour = *colour ? colour : nullptr;
}

// A moment as the status lines show it: local time and its age.
QString moment(const QDateTime& when, const QDateTime& now)
{
    return QStringLiteral("%1 (%2)").arg(when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                         StatusTable::relativeAge(when.secsTo(now)));
}

QString serviceLine(const StatusReport& report)
{
    switch (report.service) {
    case StatusReport::Running:
        if (report.checksOverdueSince.isValid())
            return TextReport::tr("Service: running, checks overdue since %1; PID %2 since %3")
                    .arg(moment(report.checksOverdueSince, report.now))
                    .arg(report.servicePid)
                    .arg(moment(report.serviceStarted, report.now));
        return TextReport::tr("Service: running (PID %1) since %2 (%3)")
                .arg(report.servicePid)
                .arg(report.serviceStarted.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     StatusTable::relativeAge(report.serviceStarted.secsTo(report.now)));
    case StatusReport::NotRunning:
        // When it went down nobody recorded; its last sign of life bounds it.
        if (report.lastSeen.isValid())
            return TextReport::tr("Service: not running (%1), down since its last sign of life at %2")
                    .arg(report.reason, moment(report.lastSeen, report.now));
        return TextReport::tr("Service: not running (%1)").arg(report.reason);
    case StatusReport::Unknown:
        break;
    }
    return TextReport::tr("Service: unknown (%1)").arg(report.reason);
}

} // namespace

QString TextReport::status(const StatusReport& report, const Style& style)
{
    QString out = serviceLine(report) + QLatin1Char('\n');
    if (report.configMissing)
        out += tr("Configuration: %1 is missing; the built-in paths are used.")
                        .arg(StatusTable::printable(report.configPath))
                + QLatin1Char('\n');
    QString version = report.serviceVersion.isEmpty() ? tr("unknown") : report.serviceVersion;
    if (!report.serviceBuild.isEmpty())
        version += QStringLiteral(" (%1)").arg(report.serviceBuild);
    out += tr("Version: %1").arg(StatusTable::printable(version)) + QLatin1Char('\n');
    if (!report.logFile.isEmpty())
        out += tr("Log: %1").arg(StatusTable::printable(report.logFile)) + QLatin1Char('\n');
    if (!report.stateError.isEmpty())
        out += tr("Check record unreadable: %1").arg(report.stateError) + QLatin1Char('\n');
    if (!report.serviceRunning())
        out += tr("Last known verdicts from the check record; stale, restarts unknown.") + QLatin1Char('\n');
    if (report.omittedPrograms > 0)
        out += tr("%1 programs left out by the service to keep its state small.").arg(report.omittedPrograms)
                + QLatin1Char('\n');
    out += QLatin1Char('\n');

    const QVector<StatusTable::Column> columns = StatusTable::columns();
    QStringList header;
    for (const StatusTable::Column& column : columns) {
        if (qstrcmp(column.key, "state") == 0 && !report.serviceRunning())
            header << tr("LAST KNOWN");
        else if (!column.header.isEmpty())
            header << column.header;
    }
    if (style.withProbe)
        header << tr("NOW");
    const StatusTable::Words words = StatusTable::Words::translated();
    QVector<QVector<Cell>> rows;
    rows.reserve(report.programs.size() + 1);
    rows << plainRow(header);
    for (const ProgramStatus& program : report.programs) {
        QVector<Cell> row;
        row.reserve(columns.size() + 1);
        for (const StatusTable::Column& column : columns) {
            if (column.header.isEmpty())
                continue;
            Cell cell{column.text(program, report.now), nullptr};
            if (qstrcmp(column.key, "state") == 0) {
                cell.text = StatusTable::stateText(program, report.serviceRunning(), words);
                if (style.colour)
                    decorate(program, report.serviceRunning(), cell);
            }
            row << cell;
        }
        if (style.withProbe) {
            QString now = QStringLiteral("-");
            if (program.probe == ProgramStatus::ProbeRunning)
                now = tr("running");
            else if (program.probe == ProgramStatus::ProbeNotRunning)
                now = tr("not running");
            // The PID file names another process than at the last check.
            if (program.probe != ProgramStatus::ProbeSkipped && program.probePidText != program.pidText.trimmed())
                now += QStringLiteral(" (%1)").arg(tr("PID %1").arg(StatusTable::printable(program.probePidText)));
            row << Cell{now, nullptr};
        }
        rows << row;
    }
    out += table(rows);
    for (const ProgramStatus& program : report.programs) {
        for (const QString& reason : StatusTable::reasons(program))
            out += tr("%1: %2").arg(StatusTable::nameText(program), reason) + QLatin1Char('\n');
    }
    return out;
}

QString TextReport::versions(const VersionList& list)
{
    QVector<QVector<Cell>> rows;
    rows << plainRow({tr("APPLICATION"), tr("VERSION"), tr("BUILD"), tr("PATH")});
    for (const VersionEntry& entry : list.entries)
        rows << plainRow({StatusTable::printable(entry.application), StatusTable::printable(entry.version),
                          StatusTable::printable(entry.build), StatusTable::printable(entry.path)});
    if (!list.directoryError.isEmpty())
        return tr("Cannot read the versions directory %1: %2")
                       .arg(StatusTable::printable(list.directory), list.directoryError)
                + QLatin1Char('\n');
    QString out = table(rows);
    for (const QString& file : list.unreadable)
        out += tr("Unreadable entry: %1").arg(StatusTable::printable(file)) + QLatin1Char('\n');
    // A missing entry asked for by name is the command's error message.
    if (list.entries.isEmpty() && list.unreadable.isEmpty() && !list.application.isEmpty())
        return QString();
    if (list.entries.isEmpty() && list.unreadable.isEmpty())
        out += tr("The registry is empty.") + QLatin1Char('\n');
    return out;
}
