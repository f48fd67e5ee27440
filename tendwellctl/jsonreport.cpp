#include "jsonreport.h"

#include "metricsreport.h"
#include "statusreport.h"
#include "statustable.h"
#include "versionlist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QVector>

#include <cstdio>

namespace {

QJsonValue textOrNull(const QString& text)
{
    // A null string and an empty one both become null.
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
        // Leaves the switch for the last return, which also covers a value outside the enum.
        break;
    }
    return QStringLiteral("unknown");
}

// Printable ASCII without quote or backslash, most of a report's text,
// goes in as it is: no UTF-8 copy of its own, no escape to look for.
bool writePlain(QByteArray& out, const QString& text)
{
    const int at = out.size();
    out.resize(at + text.size() + 2);
    char* p = out.data() + at;
    *p++ = '"';
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') {
            out.resize(at);
            return false;
        }
        *p++ = char(u);
    }
    *p = '"';
    return true;
}

void writeString(QByteArray& out, const QString& text)
{
    if (writePlain(out, text))
        return;
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    // Runs that need no escape are copied whole.
    for (const char* p = run; p < end; ++p) {
        const unsigned char u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && u != 0x7f && u != '"' && u != '\\')
            continue;
        out.append(run, int(p - run));
        run = p + 1;
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        }
    }
    out.append(run, int(end - run));
    out += '"';
}

void writeValue(QByteArray& out, const QJsonValue& value, int depth);

void indent(QByteArray& out, int depth)
{
    // Rows are at depth 3; a general insert of spaces cost more than their
    // members' text.
    static const char spaces[] = "                                ";
    out += '\n';
    for (int left = depth * 4; left > 0; left -= int(sizeof spaces) - 1)
        out.append(spaces, qMin(left, int(sizeof spaces) - 1));
}

void writeMember(QByteArray& out, const QString& key, const QJsonValue& value, int depth, bool first)
{
    // The comma goes before each member but the first, so none trails the last.
    if (!first)
        out += ',';
    indent(out, depth);
    writeString(out, key);
    out += ": ";
    // The same depth lets a closing bracket line up with the start of the key.
    writeValue(out, value, depth);
}

// What comes before a column's value in each row: the comma, the line's
// indent and the key, a plain name that needs no escape. Written once per
// report, then copied in whole: two dozen members a row, a thousand rows.
QByteArray columnPrefix(const char* key, int depth, bool first)
{
    QByteArray out;
    if (!first)
        out += ',';
    indent(out, depth);
    out += '"';
    out += key;
    out += "\": ";
    return out;
}

void writeColumnValue(QByteArray& out, const StatusTable::Value& value)
{
    switch (value.type) {
    case StatusTable::Value::Null:
        out.append("null", 4);
        return;
    case StatusTable::Value::Bool:
        if (value.boolean)
            out.append("true", 4);
        else
            out.append("false", 5);
        return;
    case StatusTable::Value::Number:
        MetricsReport::appendNumber(out, value.number);
        return;
    case StatusTable::Value::Text:
        writeString(out, value.text);
        return;
    }
}

// The document written directly: Qt's object inserts and its writer cost
// more than everything else of a report of a thousand rows.
void writeValue(QByteArray& out, const QJsonValue& value, int depth)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double:
        MetricsReport::appendNumber(out, value.toDouble());
        return;
    case QJsonValue::String:
        writeString(out, value.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (int i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            indent(out, depth + 1);
            writeValue(out, array.at(i), depth + 1);
        }
        if (!array.isEmpty())
            indent(out, depth);
        out += ']';
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out += '{';
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            writeMember(out, it.key(), it.value(), depth + 1, first);
            first = false;
        }
        if (!object.isEmpty())
            indent(out, depth);
        out += '}';
        return;
    }
    }
}

} // namespace

namespace {

using Members = QVector<QPair<QString, QJsonValue>>;

// An object with its members in the order given: the order the manual
// page documents, not Qt's sorted keys.
void writeObject(QByteArray& out, const Members& members, int depth)
{
    out += '{';
    for (int i = 0; i < members.size(); ++i)
        writeMember(out, members.at(i).first, members.at(i).second, depth + 1, i == 0);
    if (!members.isEmpty())
        indent(out, depth);
    out += '}';
}

void writeOrderedMember(QByteArray& out, const QString& key, const Members& members, int depth, bool first)
{
    if (!first)
        out += ',';
    indent(out, depth);
    writeString(out, key);
    out += ": ";
    writeObject(out, members, depth);
}

} // namespace

QByteArray JsonReport::status(const StatusReport& report, const ChunkSink& sink)
{
    const bool running = report.serviceRunning();
    const QJsonValue null(QJsonValue::Null);
    const Members service{
        {QStringLiteral("running"), running},
        {QStringLiteral("state"), serviceState(report.service)},
        {QStringLiteral("reason"), textOrNull(report.reason)},
        {QStringLiteral("pid"), running ? QJsonValue(double(report.servicePid)) : null},
        {QStringLiteral("since"), running ? StatusTable::time(report.serviceStarted).toJson() : null},
        {QStringLiteral("checksOverdueSince"), running ? StatusTable::time(report.checksOverdueSince).toJson() : null},
        {QStringLiteral("lastSeen"), running ? null : StatusTable::time(report.lastSeen).toJson()},
        {QStringLiteral("version"), textOrNull(report.serviceVersion)},
        {QStringLiteral("build"), textOrNull(report.serviceBuild)},
        {QStringLiteral("logFile"), textOrNull(report.logFile)},
        {QStringLiteral("restartsUnknownReason"), running ? null : QJsonValue(QStringLiteral("service-not-running"))},
        {QStringLiteral("stateError"), textOrNull(report.stateError)},
        {QStringLiteral("omittedPrograms"), report.omittedPrograms},
    };
    const Members config{
        {QStringLiteral("path"), report.configPath},
        {QStringLiteral("missing"), report.configMissing},
    };

    QByteArray out;
    // About 850 bytes a row: grown once, not by a copy of most of it; a
    // piece and a row when handed on in pieces.
    out.reserve(sink ? CHUNK_BYTES + 4096 : 1024 + report.programs.size() * 900);
    out += '{';
    writeMember(out, QStringLiteral("schema"), SCHEMA, 1, true);
    writeMember(out, QStringLiteral("time"), StatusTable::time(report.now).toJson(), 1, false);
    writeMember(out, QStringLiteral("exitStatus"), int(report.exitStatus()), 1, false);
    writeOrderedMember(out, QStringLiteral("service"), service, 1, false);
    writeOrderedMember(out, QStringLiteral("config"), config, 1, false);
    writeMember(out, QStringLiteral("unknownNames"), QJsonArray::fromStringList(report.unknownNames), 1, false);
    out += ",\n    \"programs\": [";
    const QVector<StatusTable::Column> columns = StatusTable::columns();
    QVector<QByteArray> prefixes;
    prefixes.reserve(columns.size());
    for (int c = 0; c < columns.size(); ++c)
        prefixes << columnPrefix(columns.at(c).key, 3, c == 0);
    for (int i = 0; i < report.programs.size(); ++i) {
        out += i > 0 ? "," : "";
        indent(out, 2);
        out += '{';
        for (int c = 0; c < columns.size(); ++c) {
            out.append(prefixes.at(c).constData(), prefixes.at(c).size());
            writeColumnValue(out, columns.at(c).json(report.programs.at(i), report.now));
        }
        indent(out, 2);
        out += '}';
        passOn(out, sink);
    }
    if (!report.programs.isEmpty())
        indent(out, 1);
    out += "]\n}\n";
    return out;
}

QByteArray JsonReport::versions(const VersionList& list)
{
    QByteArray out;
    out += '{';
    writeMember(out, QStringLiteral("schema"), SCHEMA, 1, true);
    writeMember(out, QStringLiteral("complete"), list.complete(), 1, false);
    QStringList unreadable = list.unreadable;
    if (!list.directoryError.isEmpty())
        unreadable << list.directory;
    writeMember(out, QStringLiteral("unreadable"), QJsonArray::fromStringList(unreadable), 1, false);
    writeMember(out, QStringLiteral("newest"), textOrNull(list.newest), 1, false);
    out += ",\n    \"versions\": [";
    for (int i = 0; i < list.entries.size(); ++i) {
        const VersionEntry& entry = list.entries.at(i);
        out += i > 0 ? "," : "";
        indent(out, 2);
        writeObject(out, {{QStringLiteral("application"), entry.application},
                          {QStringLiteral("version"), entry.version},
                          {QStringLiteral("build"), entry.build},
                          {QStringLiteral("path"), textOrNull(entry.path)}},
                    2);
    }
    if (!list.entries.isEmpty())
        indent(out, 1);
    out += "]\n}\n";
    return out;
}
