#include "jsonreport.h"

#include "statusreport.h"
#include "versionlist.h"

#include <pidfile.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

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
    const QDateTime fixed = when.toOffsetFromUtc(when.offsetFromUtc());
    return fixed.toString(Qt::ISODate);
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
