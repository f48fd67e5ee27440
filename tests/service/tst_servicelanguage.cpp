// The running service speaks the configured language: its messages come from
// the German catalogue with de_DE, in English otherwise, and the fixed
// markers stay as they are.

#include "devicetree.h"
#include "logs.h"
#include "serviceprocess.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

// Starts the real service process once for each locale on a temporary device tree, makes it log a
// fixed set of messages, stops it and searches the log for the texts of that locale. PID files
// written before the start lead to the messages about invalid and dead daemons, and a second
// process on the same tree leads to the one about a running service. The log is read after the
// first process has ended.
class TestServiceLanguage : public QObject
{
    Q_OBJECT
private slots:
    void messagesInConfiguredLanguage_data();
    void messagesInConfiguredLanguage();
};

void TestServiceLanguage::messagesInConfiguredLanguage_data()
{
    QTest::addColumn<QString>("locale");
    // In these texts %1 stands for the daemons directory, which differs from tree to tree and is
    // filled in when the log is searched.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("de_DE") << QStringLiteral("de_DE")
                           << QStringList{QStringLiteral("Der Dienst läuft bereits!"),
                                          QStringLiteral("Ungültige PID-Datei %1/bad.pid (x1)"),
                                          QStringLiteral("gone läuft nicht mit PID 999999"),
                                          QStringLiteral("\"RESTART SERVICE: gone\""),
                                          // Not one of the translated texts.
                                          QStringLiteral("PID file %1/early.pid holds no valid PID; it is not readable"
                                                         " by others, so its content is not shown")};
    QTest::newRow("en_US") << QStringLiteral("en_US")
                           << QStringList{QStringLiteral("The service is already running!"),
                                          QStringLiteral("Invalid PID file %1/bad.pid (x1)"),
                                          QStringLiteral("The gone is not run with pid 999999"),
                                          QStringLiteral("\"RESTART SERVICE: gone\""),
                                          QStringLiteral("PID file %1/early.pid holds no valid PID; it is not readable"
                                                         " by others, so its content is not shown")};
}

void TestServiceLanguage::messagesInConfiguredLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, expected);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.setConfig(QStringLiteral("locale"), locale);
    // The German catalogue is linked for en_US as well, so the English texts there come from the
    // chosen locale and not from a catalogue that is absent.
    QVERIFY(QFile::link(QStringLiteral(SERVICE_QM_DIR "/tendwell_de.qm"),
                        tree.translationsDir() + QStringLiteral("/tendwell_de.qm")));
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/bad.pid"), "x1\n");
    // No process is registered under 999999, so the pass takes gone for dead and calls sudo, the
    // event waited for below.
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/gone.pid"), "999999\n");
    // Named to come before "gone": checked before the restart the test waits for.
    DeviceTree::writeFile(tree.daemonsDir() + QStringLiteral("/early.pid"), "x2\n");
    // Mode 0600 shuts out other users, which makes the message about early withhold its content,
    // while that of bad shows x1.
    QCOMPARE(::chmod(QFile::encodeName(tree.daemonsDir() + QStringLiteral("/early.pid")).constData(), 0600), 0);

    // 100 times faster: the first daemon pass comes after 3.6 s.
    ServiceProcess service(tree);
    service.setWrapper({QStringLiteral("faketime"), QStringLiteral("-f"), QStringLiteral("+0 x100")});
    QVERIFY(service.start());
    QVERIFY(service.waitUntilRunning());
    ServiceProcess second(tree);
    QVERIFY(second.start());
    // The second instance has to give up by itself, with exit code 255.
    QCOMPARE(second.waitForExit(), 255);
    QTRY_VERIFY_WITH_TIMEOUT(!tree.calls(QStringLiteral("sudo")).isEmpty(), 30000);
    QVERIFY(service.signal(SIGTERM));
    QCOMPARE(service.waitForExit(), 0);

    const QString log = allLogText(tree.logDir());
    for (QString text : expected) {
        // Entries without %1 come through arg() unchanged.
        text = text.arg(tree.daemonsDir());
        QVERIFY2(log.contains(text), qPrintable(text + QStringLiteral(" missing in:\n") + log));
    }
}

QTEST_GUILESS_MAIN(TestServiceLanguage)
#include "tst_servicelanguage.moc"
