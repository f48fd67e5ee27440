#ifndef SUPERVISIONRUN_H
#define SUPERVISIONRUN_H

#include "devicemodel.h"
#include "devicetree.h"
#include "guardedprocess.h"
#include "notifysocket.h"
#include "propertystep.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopedPointer>
#include <QSet>
#include <QString>

// One device tree with the real service beside it (its root object in a
// process of its own, stepped by the test), driven step by step, and the
// invariants checked against every view after each step:
//
// - a pass restarts every daemon whose PID file does not name it, and only
//   those, each after its error time is in the check-state file; after the
//   pass no row and no metric shows such a daemon passing;
// - no error time the service wrote is lost while its program has a PID
//   file, across stops, kills and cuts;
// - the check-state file stays within its bound and is never kept aside,
//   and loses no section while it is far from that bound;
// - what the service holds in memory stays within what the file and the
//   PID directory hold: no more sections than the file, no more rows than
//   PID files after a pass;
// - the service is shown running exactly when it runs, and the exit
//   status, the JSON document, the metrics and the service manager's
//   STATUS= line agree.
class SupervisionRun
{
public:
    SupervisionRun();
    ~SupervisionRun();

    // False, with the reason, when the tree or the service could not be set up.
    bool isValid(QString* error) const;
    // Runs step on the device; model is what the test believes after it.
    // Returns an empty text when every invariant holds, else what broke.
    QString apply(const PropertyStep& step, const DeviceModel& model);

    // Replays steps from a fresh model; the first broken invariant, with the
    // step it followed, or an empty text.
    static QString replay(const QList<PropertyStep>& steps);

private:
    bool startService(QString* error);
    // Lines the service wrote before its answer go to output, when given.
    bool sendCommand(const QByteArray& command, QString* error, QByteArray* output = nullptr);
    QString stopService(bool kill);
    QString secondStart();
    QString cutPass(const PropertyStep& step);
    QString writePidFile(const QString& name, const QString& kind, int pid);
    void setMode(const QString& name, const QString& mode);

    QString checkPass(const DeviceModel& model, const QList<QStringList>& sudoCalls);
    QString checkRestartsAfterErrorTime(const QList<QStringList>& sudoCalls);
    QString checkStateFile(const DeviceModel& model);
    QString checkViews(const DeviceModel& model, bool afterPass);
    QString checkMemory(const DeviceModel& model, bool afterPass);
    QString checkServiceStatus(const DeviceModel& model);

    QString stateFilePath() const;
    QStringList ctlEnvironment() const;
    QStringList serviceEnvironment() const;

    DeviceTree m_tree;
    QString m_binary;
    bool m_valid = false;
    QString m_setupError;
    QScopedPointer<GuardedProcess> m_service;
    QScopedPointer<NotifySocket> m_notify;
    // The latest error time the service wrote, per program.
    QMap<QString, QString> m_errorTimes;
    int m_linkTargets = 0;
    // Every section the check-state file has held.
    QSet<QString> m_sections;
};

#endif
