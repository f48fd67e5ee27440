#include "jsonreport.h"

#include "statusreport.h"
#include "statustable.h"
#include "versionlist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString serviceState(StatusReport::ServiceState state)
{
    switch (state) {
    case StatusReport::Running:
        return QStringLiteral("running");
    case StatusReport::NotRunning:
        return QStringLiteral("not-running");
    case StatusReport::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

QByteArray JsonReport::status(const StatusReport& report)
{
    const bool running = report.serviceRunning();
    QJsonObject service;
    service.insert(QStringLiteral("running"), running);
    service.insert(QStringLiteral("state"), serviceState(report.service));
    service.insert(QStringLiteral("reason"), textOrNull(report.reason));
    service.insert(QStringLiteral("pid"), running ? QJsonValue(double(report.servicePid)) : QJsonValue(QJsonValue::Null));
    service.insert(QStringLiteral("since"), running ? StatusTable::time(report.serviceStarted) : QJsonValue(QJsonValue::Null));
    service.insert(QStringLiteral("version"), textOrNull(report.serviceVersion));
    service.insert(QStringLiteral("build"), textOrNull(report.serviceBuild));
    service.insert(QStringLiteral("logFile"), textOrNull(report.logFile));
    service.insert(QStringLiteral("restartsUnknownReason"),
                   running ? QJsonValue(QJsonValue::Null) : QJsonValue(QStringLiteral("service-not-running")));
    service.insert(QStringLiteral("stateError"), textOrNull(report.stateError));
    service.insert(QStringLiteral("omittedPrograms"), report.omittedPrograms);

    const QVector<StatusTable::Column> columns = StatusTable::columns();
    QJsonArray programs;
    for (const ProgramStatus& row : report.programs) {
        QJsonObject object;
        for (const StatusTable::Column& column : columns)
            object.insert(QLatin1String(column.key), column.json(row, report.now));
        programs.append(object);
    }

    QJsonObject root;
    root.insert(QStringLiteral("schema"), SCHEMA);
    root.insert(QStringLiteral("time"), StatusTable::time(report.now));
    root.insert(QStringLiteral("service"), service);
    root.insert(QStringLiteral("programs"), programs);
    root.insert(QStringLiteral("unknownNames"), QJsonArray::fromStringList(report.unknownNames));
    root.insert(QStringLiteral("exitStatus"), int(report.exitStatus()));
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
    root.insert(QStringLiteral("complete"), list.complete());
    root.insert(QStringLiteral("unreadable"), QJsonArray::fromStringList(list.unreadable));
    root.insert(QStringLiteral("newest"), textOrNull(list.newest));
    root.insert(QStringLiteral("versions"), entries);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
