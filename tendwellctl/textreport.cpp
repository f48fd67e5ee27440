#include "textreport.h"

#include "statusreport.h"
#include "versionlist.h"

#include <QLocale>
#include <QStringList>
#include <QVector>

#include <cstdio>

namespace {

QString table(const QVector<QStringList>& rows)
{
    QVector<int> widths;
    for (const QStringList& row : rows) {
        widths.resize(qMax(widths.size(), row.size()));
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths.at(i), row.at(i).size());
    }
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        out += line + QLatin1Char('\n');
    }
    return out;
}

bool latinDigits()
{
    static const bool latin = QLocale().zeroDigit() == QLatin1Char('0')
            && QLocale::system().zeroDigit() == QLatin1Char('0');
    return latin;
}

// The same text as toString("yyyy-MM-dd HH:mm:ss"), which parses its
// format anew for each of the thousands of rows.
QString localStamp(const QDateTime& local)
{
    const QDate date = local.date();
    const QTime time = local.time();
    if (!latinDigits() || date.year() < 1000 || date.year() > 9999)
        return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(),
                                     date.day(), time.hour(), time.minute(), time.second());
    return QString::fromLatin1(text, length);
}

} // namespace

QString TextReport::relativeAge(qint64 secondsAgo)
{
    if (secondsAgo < 0)
        return tr("in the future");
    if (secondsAgo < 60)
        return tr("%n s ago", nullptr, int(secondsAgo));
    if (secondsAgo < 3600)
        return tr("%n min ago", nullptr, int(secondsAgo / 60));
    if (secondsAgo < 48 * 3600)
        return tr("%n h ago", nullptr, int(secondsAgo / 3600));
    return tr("%n days ago", nullptr, int(secondsAgo / 86400));
}

QString TextReport::timeWithAge(const QDateTime& when, const QDateTime& now)
{
    if (!when.isValid())
        return QStringLiteral("-");
    return QStringLiteral("%1 (%2)").arg(localStamp(when.toLocalTime()), relativeAge(when.secsTo(now)));
}

QString TextReport::printable(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString TextReport::status(const StatusReport& report, bool withProbe)
{
    QString out;
    if (report.serviceRunning) {
        out += tr("Service: running (PID %1) since %2").arg(report.servicePid)
                       .arg(timeWithAge(report.serviceStarted, report.now)) + QLatin1Char('\n');
    } else {
        out += tr("Service: not running") + QLatin1Char('\n');
    }
    QString version = report.serviceVersion.isEmpty() ? tr("unknown") : report.serviceVersion;
    if (!report.serviceBuild.isEmpty())
        version += QStringLiteral(" (%1)").arg(report.serviceBuild);
    out += tr("Version: %1").arg(printable(version)) + QLatin1Char('\n');
    if (!report.stateError.isEmpty())
        out += tr("Check record unreadable: %1").arg(report.stateError) + QLatin1Char('\n');
    out += QLatin1Char('\n');

    QVector<QStringList> rows;
    QStringList header{tr("NAME"), tr("PID"), tr("LAST VERDICT"), tr("LAST CHECK"), tr("LAST RESTART"), tr("RESTARTS")};
    if (withProbe)
        header << tr("NOW");
    rows << header;
    // The same instant; a UTC one spares a local conversion for each age.
    const QDateTime now = report.now.toUTC();
    for (const ProgramStatus& row : report.programs) {
        QString pid = printable(row.pidText);
        if (row.pidFile.isEmpty())
            pid = tr("no PID file");
        else if (!row.pidRead)
            pid = tr("unreadable: %1").arg(row.pidError);
        else if (!row.pidValid)
            pid = tr("invalid: \"%1\"").arg(printable(row.pidText));
        QString verdict = tr("never checked");
        if (row.verdict == CheckVerdict::Passed)
            verdict = tr("passed");
        else if (row.verdict == CheckVerdict::Failed)
            verdict = tr("failed");
        QStringList cells{printable(row.name), pid, verdict, timeWithAge(row.lastCheck, now),
                          timeWithAge(row.lastError, now),
                          row.restartsKnown ? QString::number(row.restarts) : tr("unknown")};
        if (withProbe) {
            if (row.probe == ProgramStatus::ProbeRunning)
                cells << tr("running");
            else if (row.probe == ProgramStatus::ProbeNotRunning)
                cells << tr("not running");
            else
                cells << QStringLiteral("-");
        }
        rows << cells;
    }
    return out + table(rows);
}

QString TextReport::versions(const VersionList& list)
{
    QVector<QStringList> rows;
    rows << QStringList{tr("APPLICATION"), tr("VERSION"), tr("BUILD"), tr("PATH")};
    for (const VersionEntry& entry : list.entries)
        rows << QStringList{printable(entry.application), printable(entry.version), printable(entry.build),
                            printable(entry.path)};
    QString out = table(rows);
    if (!list.complete)
        out += tr("The registry holds an unreadable entry; the list ends before it.") + QLatin1Char('\n');
    return out;
}
