#ifndef CTLRUNNER_H
#define CTLRUNNER_H

#include "devicetree.h"
#include "guardedprocess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// Runs the built tendwellctl against a device tree, and reads its metrics
// back through Debian's parser of the exposition format.
namespace CtlRunner {

struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Result run(const QStringList& environment, const QStringList& arguments)
{
    GuardedProcess process;
    process.setEnvironment(environment);
    process.start(QStringLiteral(TENDWELLCTL_BINARY), arguments);
    Result result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline Result run(const DeviceTree& tree, const QStringList& arguments)
{
    return run(tree.environment(), arguments);
}

inline QJsonObject json(const Result& result)
{
    return QJsonDocument::fromJson(result.out).object();
}

// Families as prometheus_client sees them; an empty array when it refused
// the text (its error is in parseError).
inline QJsonArray parseMetrics(const QByteArray& text, QByteArray* parseError = nullptr)
{
    GuardedProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PARSE_METRICS_SCRIPT)});
    if (!python.waitForStarted(10000))
        return QJsonArray();
    python.write(text);
    python.closeWriteChannel();
    python.waitForFinished(60000);
    if (parseError)
        *parseError = python.readAllStandardError();
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QJsonArray();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// The value of the sample with this name and these labels; NaN-free -1
// marker is avoided: found tells whether it exists.
inline double sampleValue(const QJsonArray& families, const QString& name, const QJsonObject& labels, bool& found)
{
    found = false;
    for (const QJsonValue& family : families) {
        for (const QJsonValue& sample : family.toObject().value(QStringLiteral("samples")).toArray()) {
            const QJsonObject s = sample.toObject();
            if (s.value(QStringLiteral("name")).toString() == name
                    && s.value(QStringLiteral("labels")).toObject() == labels) {
                found = true;
                return s.value(QStringLiteral("value")).toDouble();
            }
        }
    }
    return 0;
}

} // namespace CtlRunner

#endif
