// The systemd unit as generated for installation: how the service is started
// and stopped, and the absence of every setting that would break it. The
// service restarts daemons through sudo, which no_new_privs disables, and
// its single-instance guard lives in the shared /tmp.

#include <QFile>
#include <QMultiMap>
#include <QtTest>

namespace {

// "Section/Key" -> every value assigned in the file, in order.
typedef QMultiMap<QString, QString> UnitSettings;

bool parseUnit(const QString& path, UnitSettings& settings)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString section;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || section.isEmpty())
            return false;
        settings.insert(section + QLatin1Char('/') + line.left(equals).trimmed(),
                        line.mid(equals + 1).trimmed());
    }
    return true;
}

} // namespace

class TestSystemdUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void serviceStartedAndStoppedAsInstalled_data();
    void serviceStartedAndStoppedAsInstalled();
    void nothingThatBlocksSudoOrHidesTheGuard_data();
    void nothingThatBlocksSudoOrHidesTheGuard();

private:
    UnitSettings m_settings;
};

void TestSystemdUnit::initTestCase()
{
    QVERIFY2(parseUnit(QStringLiteral(UNIT_FILE), m_settings), UNIT_FILE);
}

void TestSystemdUnit::serviceStartedAndStoppedAsInstalled_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("runs the installed binary") << "Service/ExecStart" << SERVICE_BINARY;
    QTest::newRow("ready when it says so") << "Service/Type" << "notify";
    QTest::newRow("only the service speaks for the unit") << "Service/NotifyAccess" << "main";
    QTest::newRow("watchdog outlasts a slow restart") << "Service/WatchdogSec" << "5min";
    QTest::newRow("hung children go with the service") << "Service/KillMode" << "mixed";
    QTest::newRow("own system user") << "Service/User" << SERVICE_USER;
    QTest::newRow("own group") << "Service/Group" << SERVICE_USER;
    QTest::newRow("restarted after a crash") << "Service/Restart" << "on-failure";
    QTest::newRow("ended by SIGTERM") << "Service/KillSignal" << "SIGTERM";
    QTest::newRow("started at boot") << "Install/WantedBy" << "multi-user.target";
}

void TestSystemdUnit::serviceStartedAndStoppedAsInstalled()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(m_settings.values(key), QStringList{value});
}

void TestSystemdUnit::nothingThatBlocksSudoOrHidesTheGuard_data()
{
    QTest::addColumn<QString>("key");
    // systemd.exec(5): each of these sets no_new_privs, under which sudo
    // refuses to run.
    for (const char* key : {"NoNewPrivileges", "SystemCallFilter", "SystemCallArchitectures",
                            "RestrictAddressFamilies", "RestrictNamespaces", "PrivateDevices",
                            "ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs",
                            "ProtectClock", "MemoryDenyWriteExecute", "RestrictRealtime",
                            "RestrictSUIDSGID", "LockPersonality", "DynamicUser"})
        QTest::newRow(key) << QString::fromLatin1(key);
    // A private /tmp would give each start its own single-instance guard.
    QTest::newRow("PrivateTmp") << QStringLiteral("PrivateTmp");
    // A read-only /etc would stop hwclock --systohc from updating /etc/adjtime.
    QTest::newRow("ProtectSystem") << QStringLiteral("ProtectSystem");
    // The device owns /var/log/kelto and /var/lib/kelto.
    QTest::newRow("LogsDirectory") << QStringLiteral("LogsDirectory");
    QTest::newRow("StateDirectory") << QStringLiteral("StateDirectory");
}

void TestSystemdUnit::nothingThatBlocksSudoOrHidesTheGuard()
{
    QFETCH(QString, key);
    QVERIFY2(!m_settings.contains(QStringLiteral("Service/") + key),
             qPrintable(m_settings.values(QStringLiteral("Service/") + key).join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestSystemdUnit)
#include "tst_systemdunit.moc"
