#include "processprobe.h"
#include "devicetree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char psHeader[] = "UID          PID    PPID  C STIME TTY          TIME CMD";

// Swaps PATH for the life of the object.
class PathOverride
{
public:
    explicit PathOverride(const QString& path) : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~PathOverride() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

} // namespace

class TestProcessProbe : public QObject
{
    Q_OBJECT

private slots:
    void psOutputDescribesProcess_data();
    void psOutputDescribesProcess();
    void psOutputIsEmptyWithoutPs();
    void psOutputStopsAtNul();
    void runCommandPassesArgumentsUnchanged();
};

void TestProcessProbe::psOutputDescribesProcess_data()
{
    QTest::addColumn<bool>("alive");
    QTest::newRow("live pid") << true;
    QTest::newRow("dead pid") << false;
}

void TestProcessProbe::psOutputDescribesProcess()
{
    QFETCH(bool, alive);
    DeviceTree tree;
    QVERIFY(tree.isValid());
    if (alive)
        tree.addProcess(QStringLiteral("4242"), QStringLiteral("/usr/bin/daemon --serve"));

    const QString output = ProcessProbe::psOutput(QStringLiteral("4242"));

    QStringList lines = output.split(QLatin1Char('\n'));
    lines.removeAll(QString());
    QCOMPARE(lines.value(0), QString::fromLatin1(psHeader));
    if (alive) {
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).contains(QStringLiteral(" 4242 ")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("/usr/bin/daemon --serve")), qPrintable(lines.at(1)));
    } else {
        QCOMPARE(lines.size(), 1);
    }
    QCOMPARE(tree.calls(QStringLiteral("ps")),
             QList<QStringList>() << (QStringList() << QStringLiteral("-fp") << QStringLiteral("4242")));
}

void TestProcessProbe::psOutputIsEmptyWithoutPs()
{
    QTemporaryDir emptyBin;
    QVERIFY(emptyBin.isValid());
    // A "ps" in the working directory must not be picked up either.
    QVERIFY(QFile::copy(QStringLiteral("/bin/echo"), emptyBin.filePath(QStringLiteral("ps"))));
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(emptyBin.path()));
    QString output = QStringLiteral("unset");
    {
        QTemporaryDir nothing;
        PathOverride path(nothing.path());
        output = ProcessProbe::psOutput(QStringLiteral("1"));
    }
    QVERIFY(QDir::setCurrent(oldCwd));
    QCOMPARE(output, QString());
}

void TestProcessProbe::psOutputStopsAtNul()
{
    QTemporaryDir bin;
    const QString ps = bin.filePath(QStringLiteral("ps"));
    QFile script(ps);
    QVERIFY(script.open(QIODevice::WriteOnly));
    QVERIFY(script.write("#!/bin/sh\nprintf 'head\\000tail\\n'\necho error >&2\n") > 0);
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    PathOverride path(bin.path());
    QCOMPARE(ProcessProbe::psOutput(QStringLiteral("1")), QStringLiteral("head"));
}

void TestProcessProbe::runCommandPassesArgumentsUnchanged()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    const QString marker = tree.root() + QStringLiteral("/shell-ran");
    const QString tricky = QStringLiteral("-x 'a b' \"c\"; touch %1 $(touch %1) `touch %1`").arg(marker);

    ProcessProbe::runCommand(QStringLiteral("sudo"),
                             QStringList() << QStringLiteral("service") << tricky);

    QCOMPARE(tree.calls(QStringLiteral("sudo")),
             QList<QStringList>() << (QStringList() << QStringLiteral("service") << tricky));
    QVERIFY(!QFile::exists(marker));
}

QTEST_GUILESS_MAIN(TestProcessProbe)
#include "tst_processprobe.moc"
