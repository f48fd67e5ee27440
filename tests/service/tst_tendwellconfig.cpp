// The run and PID directories are plain text substitutions of the work
// directory, whatever it holds.

#include <tendwellconfig.h>

#include <QtTest>

namespace {

// Overrides the virtual workDir() with a given string, so the path methods inherited from the
// library are checked on exact text. The test creates none of these directories.
class FixedWorkDir : public TendwellConfig
{
public:
    explicit FixedWorkDir(const QString& workDir) : m_workDir(workDir) {}
    QString workDir() const override { return m_workDir; }

private:
    QString m_workDir;
};

} // namespace

class TestTendwellConfig : public QObject
{
    Q_OBJECT
private slots:
    void pathsFromWorkDir_data();
    void pathsFromWorkDir();
};

void TestTendwellConfig::pathsFromWorkDir_data()
{
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("daemons");
    QTest::newRow("plain") << "/var/lib/x" << "/var/lib/x/run" << "/var/lib/x/run/daemons";
    // No slash is collapsed: "/var/lib/x/" followed by "/run" gives "/var/lib/x//run".
    QTest::newRow("trailing slash kept") << "/var/lib/x/" << "/var/lib/x//run" << "/var/lib/x//run/daemons";
    // An empty work directory gives absolute paths from the root, not a relative "run".
    QTest::newRow("empty") << "" << "/run" << "/run/daemons";
    // Chained QString::arg() calls would take a "%1" inside the work directory for a placeholder;
    // here it must come through unchanged.
    QTest::newRow("percent signs not substituted") << "/w/%1%2" << "/w/%1%2/run" << "/w/%1%2/run/daemons";
}

void TestTendwellConfig::pathsFromWorkDir()
{
    QFETCH(QString, workDir);
    QFETCH(QString, run);
    QFETCH(QString, daemons);
    const FixedWorkDir config(workDir);
    const InitConfig& base = config;
    // Through the base class, as the library's users call it.
    QCOMPARE(base.runPath(), run);
    // GUI PID files lie in the run directory itself, daemon PID files one level below it.
    QCOMPARE(config.guiPidsPath(), run);
    QCOMPARE(config.daemonPidsPath(), daemons);
}

QTEST_GUILESS_MAIN(TestTendwellConfig)
#include "tst_tendwellconfig.moc"
