#include "jsonreport.h"

#include "statusreport.h"
#include "versionlist.h"

#include <pidfile.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt's ISO text of a time with a fixed offset, without its general
// formatter; false where that formatter has rules of its own (years
// outside four digits, offsets of odd seconds).
bool isoWithOffset(const QDateTime& fixed, int offset, QString& text)
{
    const QDate date = fixed.date();
    const QTime time = fixed.time();
    if (date.year() < 0 || date.year() > 9999 || offset % 60 != 0)
        return false;
    char buffer[48];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", date.year(), date.month(),
                               date.day(), time.hour(), time.minute(), time.second());
    const int magnitude = std::abs(offset);
    if (offset == 0) {
        buffer[length++] = 'Z';
    } else {
        length += std::snprintf(buffer + length, sizeof buffer - size_t(length), "%c%02d:%02d", offset < 0 ? '-' : '+',
                                magnitude / 3600, magnitude % 3600 / 60);
    }
    text = QString::fromLatin1(buffer, length);
    return true;
}

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue probeValue(ProgramStatus::Probe probe)
{
    switch (probe) {
    case ProgramStatus::ProbeRunning:
        return QStringLiteral("running");
    case ProgramStatus::ProbeNotRunning:
        return QStringLiteral("not-running");
    case ProgramStatus::ProbeSkipped:
        return QStringLiteral("skipped");
    case ProgramStatus::NotProbed:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

QJsonObject program(const ProgramStatus& row)
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), row.name);
    object.insert(QStringLiteral("kind"), row.kind == ProgramStatus::Gui ? QStringLiteral("gui") : QStringLiteral("daemon"));
    object.insert(QStringLiteral("pidFile"), textOrNull(row.pidFile));
    object.insert(QStringLiteral("pidText"), row.pidRead ? QJsonValue(row.pidText) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("pid"), row.pidValid ? QJsonValue(PidFile::pidNumber(row.pidText)) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("pidError"), textOrNull(row.pidError));
    object.insert(QStringLiteral("verdict"), CheckVerdict::key(row.verdict));
    object.insert(QStringLiteral("lastCheck"), JsonReport::time(row.lastCheck));
    object.insert(QStringLiteral("lastRestart"), JsonReport::time(row.lastError));
    object.insert(QStringLiteral("restarts"), row.restartsKnown ? QJsonValue(double(row.restarts)) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("checkNow"), probeValue(row.probe));
    return object;
}

} // namespace

QJsonValue JsonReport::time(const QDateTime& when)
{
    if (!when.isValid())
        return QJsonValue(QJsonValue::Null);
    // A local time carries no offset in Qt's ISO text; a fixed one does.
    const int offset = when.offsetFromUtc();
    const QDateTime fixed = when.toOffsetFromUtc(offset);
    QString text;
    if (!isoWithOffset(fixed, offset, text))
        text = fixed.toString(Qt::ISODate);
    return text;
}

QByteArray JsonReport::status(const StatusReport& report)
{
    QJsonObject service;
    service.insert(QStringLiteral("running"), report.serviceRunning);
    service.insert(QStringLiteral("pid"), report.serviceRunning ? QJsonValue(double(report.servicePid)) : QJsonValue(QJsonValue::Null));
    service.insert(QStringLiteral("since"), report.serviceRunning ? time(report.serviceStarted) : QJsonValue(QJsonValue::Null));
    service.insert(QStringLiteral("version"), textOrNull(report.serviceVersion));
    service.insert(QStringLiteral("build"), textOrNull(report.serviceBuild));
    service.insert(QStringLiteral("logFile"), textOrNull(report.logFile));
    service.insert(QStringLiteral("restartsUnknownReason"), textOrNull(report.restartsUnknownReason));
    service.insert(QStringLiteral("stateError"), textOrNull(report.stateError));

    QJsonArray programs;
    for (const ProgramStatus& row : report.programs)
        programs.append(program(row));

    QJsonObject root;
    root.insert(QStringLiteral("schema"), SCHEMA);
    root.insert(QStringLiteral("time"), time(report.now));
    root.insert(QStringLiteral("service"), service);
    root.insert(QStringLiteral("programs"), programs);
    root.insert(QStringLiteral("exitStatus"), report.exitStatus());
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray JsonReport::versions(const VersionList& list)
{
    QJsonArray entries;
    for (const VersionEntry& entry : list.entries) {
        QJsonObject object;
        object.insert(QStringLiteral("application"), entry.application);
        object.insert(QStringLiteral("version"), entry.version);
        object.insert(QStringLiteral("build"), entry.build);
        object.insert(QStringLiteral("path"), textOrNull(entry.path));
        entries.append(object);
    }
    QJsonObject root;
    root.insert(QStringLiteral("schema"), SCHEMA);
    root.insert(QStringLiteral("complete"), list.complete);
    root.insert(QStringLiteral("newest"), textOrNull(list.newest));
    root.insert(QStringLiteral("versions"), entries);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
