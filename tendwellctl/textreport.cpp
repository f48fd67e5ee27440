#include "textreport.h"

#include "statusreport.h"
#include "statustable.h"
#include "versionlist.h"

#include <QStringList>
#include <QVector>

namespace {

// A cell: where its plain text lies in the table's text (for the widths)
// and what is printed around it.
struct Cell {
    int at = 0;
    int size = 0;
    const char* colour = nullptr;   // an escape sequence around the text
};

// The cells of a table, row after row, each row columns cells wide, their
// texts one after another in one string: a thousand rows without a
// string or a vector of their own for each cell and row.
struct Cells {
    int columns = 0;
    QString text;
    QVector<Cell> cells;

    int rows() const { return columns > 0 ? cells.size() / columns : 0; }
    // The cell whose text is what was appended to text since start.
    void close(int start, const char* colour = nullptr) { cells << Cell{start, text.size() - start, colour}; }
    void add(const QString& cellText)
    {
        const int start = text.size();
        text += cellText;
        close(start);
    }
};

// A piece of text for the sink, in characters.
const int LINES_CHARS = 32 * 1024;

// Appends the table to out; with a sink, hands out on to it whenever it
// has grown past a piece.
void appendTable(QString& out, const Cells& table, const TextReport::LineSink& sink = TextReport::LineSink())
{
    const int columns = table.columns;
    const int rowCount = table.rows();
    QVector<int> widths(columns, 0);
    for (int r = 0; r < rowCount; ++r) {
        const Cell* row = table.cells.constData() + r * columns;
        for (int i = 0; i < columns; ++i)
            widths[i] = qMax(widths.at(i), row[i].size);
    }
    int lineWidth = 1;
    for (const int width : qAsConst(widths))
        lineWidth += width + 2;
    // One string for the whole table, the padding copied in: a thousand
    // rows of padded copies of each cell cost more than the rows' facts.
    // Colours and escapes beyond this grow it once or twice.
    out.reserve(sink ? LINES_CHARS + 2 * lineWidth : out.size() + rowCount * lineWidth);
    const QString spaces(lineWidth, QLatin1Char(' '));
    const QChar* const text = table.text.constData();
    for (int r = 0; r < rowCount; ++r) {
        const Cell* row = table.cells.constData() + r * columns;
        const int lineStart = out.size();
        for (int i = 0; i < columns; ++i) {
            const Cell& cell = row[i];
            if (cell.colour)
                out += QLatin1String(cell.colour);
            out.append(text + cell.at, cell.size);
            if (cell.colour)
                out += QLatin1String("\033[0m");
            if (i + 1 < columns)
                out.append(spaces.constData(), widths.at(i) - cell.size + 2);
        }
        int end = out.size();
        while (end > lineStart && out.at(end - 1) == QLatin1Char(' '))
            --end;
        out.truncate(end);
        out += QLatin1Char('\n');
        if (sink && out.size() >= LINES_CHARS) {
            sink(out);
            // Reserved, the string keeps its room.
            out.truncate(0);
        }
    }
}

void addRow(Cells& table, const QStringList& texts)
{
    for (const QString& text : texts)
        table.add(text);
}

Cells plainTable(const QStringList& header)
{
    Cells table;
    table.columns = header.size();
    addRow(table, header);
    return table;
}

// The symbol and colour of a state on a terminal, the symbol written
// before the state's word. A service that is down vouches for nothing:
// its rows are what it last knew, without colour.
const char* decorate(const ProgramStatus& row, bool running, QString& out)
{
    const char* colour = "";
    QChar symbol(0x25cf);                // ●
    if (!running) {
        symbol = QChar(0x25cc);          // ◌
    } else if (row.stale) {
        colour = "\033[33m";
        symbol = QChar(0x25cc);          // ◌
    } else if (row.state == ProgramStatus::Passed) {
        colour = "\033[32m";
    } else if (row.state == ProgramStatus::Failed || row.state == ProgramStatus::Invalid) {
        colour = "\033[31m";
        symbol = row.state == ProgramStatus::Invalid ? QLatin1Char('!') : QChar(0x2717); // ✗
    } else if (row.state == ProgramStatus::ProbeError) {
        colour = "\033[33m";
        symbol = QLatin1Char('?');
    } else {
        symbol = QChar(0x25cb);          // ○
    }
    out += symbol;
    out += QLatin1Char(' ');
    return *colour ? colour : nullptr;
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

QString TextReport::status(const StatusReport& report, const Style& style, const LineSink& sink)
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
    Cells rows = plainTable(header);
    rows.cells.reserve(rows.columns * (report.programs.size() + 1));
    // About 40 characters of cells a row.
    rows.text.reserve(rows.text.size() + 48 * report.programs.size());
    // The shown columns, the state's told apart once, not in every row.
    QVector<const StatusTable::Column*> shown;
    const StatusTable::Column* stateColumn = nullptr;
    for (const StatusTable::Column& column : columns) {
        if (column.header.isEmpty())
            continue;
        shown << &column;
        if (qstrcmp(column.key, "state") == 0)
            stateColumn = &column;
    }
    for (const ProgramStatus& program : report.programs) {
        for (const StatusTable::Column* column : qAsConst(shown)) {
            const int start = rows.text.size();
            if (column == stateColumn) {
                const char* colour = style.colour ? decorate(program, report.serviceRunning(), rows.text) : nullptr;
                rows.text += StatusTable::stateText(program, report.serviceRunning(), words);
                rows.close(start, colour);
                continue;
            }
            column->text(rows.text, program, report.now);
            rows.close(start);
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
            rows.add(now);
        }
    }
    appendTable(out, rows, sink);
    for (const ProgramStatus& program : report.programs) {
        for (const QString& reason : StatusTable::reasons(program))
            out += tr("%1: %2").arg(StatusTable::nameText(program), reason) + QLatin1Char('\n');
    }
    return out;
}

QString TextReport::versions(const VersionList& list)
{
    Cells rows = plainTable({tr("APPLICATION"), tr("VERSION"), tr("BUILD"), tr("PATH")});
    for (const VersionEntry& entry : list.entries)
        addRow(rows, {StatusTable::printable(entry.application), StatusTable::printable(entry.version),
                          StatusTable::printable(entry.build), StatusTable::printable(entry.path)});
    if (!list.directoryError.isEmpty())
        return tr("Cannot read the versions directory %1: %2")
                       .arg(StatusTable::printable(list.directory), list.directoryError)
                + QLatin1Char('\n');
    QString out;
    appendTable(out, rows);
    for (const QString& file : list.unreadable)
        out += tr("Unreadable entry: %1").arg(StatusTable::printable(file)) + QLatin1Char('\n');
    // A missing entry asked for by name is the command's error message.
    if (list.entries.isEmpty() && list.unreadable.isEmpty() && !list.application.isEmpty())
        return QString();
    if (list.entries.isEmpty() && list.unreadable.isEmpty())
        out += tr("The registry is empty.") + QLatin1Char('\n');
    return out;
}
