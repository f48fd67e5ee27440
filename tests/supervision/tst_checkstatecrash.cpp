#include "checkstatefile.h"
#include "checkstatesections.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// As the service left it at an earlier pass: every program with its times,
// one of them no longer supervised, two supervised ones not yet in it.
const QByteArray before =
        "[GUI]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2019-12-31T00:00:00\n\n"
        "[alpha]\nlastCheckDt=2020-01-01T00:00:00\n\n"
        "[beta]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2019-12-31T00:00:01\n\n"
        "[gamma]\nlastCheckDt=2020-01-01T00:00:00\nlastErrorDt=2019-12-31T00:00:02\n\n"
        "[retired]\nlastCheckDt=2019-01-01T00:00:00\nlastErrorDt=2018-12-31T00:00:03\n";

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isIsoSecond(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate).isValid() && text.size() == 19;
}

} // namespace

// The check-state file calls of whole passes, cut by SIGKILL before each
// system call that changes a file, one run per cut: whatever the cut, the
// file reads whole, and every error time that a restart followed is in it.
class TestCheckStateCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedBeforeAnyWriteLeavesAWholeFile_data();
    void killedBeforeAnyWriteLeavesAWholeFile();

private:
    // Verifies the file at path against the restart log; false with the
    // reason in why.
    static bool holdsWhatWasActedOn(const QString& path, const QString& log, QString& why);
};

void TestCheckStateCrash::killedBeforeAnyWriteLeavesAWholeFile_data()
{
    QTest::addColumn<QString>("syscall");
    // Between two of these the files stay as they are, so a cut before
    // each is a cut at every state the files pass through.
    for (const char* name : {"pwrite64", "write", "fdatasync", "fsync", "rename", "renameat", "renameat2",
                             "ftruncate", "unlink", "unlinkat", "fchmod", "fchown"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

bool TestCheckStateCrash::holdsWhatWasActedOn(const QString& path, const QString& log, QString& why)
{
    CheckStateSections sections;
    if (!CheckStateFile::load(path, sections, why))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        why = QStringLiteral("QSettings cannot read it");
        return false;
    }
    for (const char* group : {"GUI", "alpha", "beta", "gamma", "retired"}) {
        // History is never lost: the times of the earlier pass or newer.
        const QString checked = settings.value(QLatin1String(group) + QStringLiteral("/lastCheckDt")).toString();
        if (!isIsoSecond(checked) || checked < QLatin1String("2019-01-01T00:00:00")) {
            why = QLatin1String(group) + QStringLiteral(" lost its check time: ") + checked;
            return false;
        }
    }
    // A program no longer supervised is never checked: its times stay
    // those it had, whatever was added or moved beside it.
    if (settings.value(QStringLiteral("retired/lastCheckDt")).toString() != QLatin1String("2019-01-01T00:00:00")
            || settings.value(QStringLiteral("retired/lastErrorDt")).toString() != QLatin1String("2018-12-31T00:00:03")) {
        why = QStringLiteral("the times of retired changed");
        return false;
    }
    for (const char* group : {"GUI", "beta", "gamma"}) {
        if (!isIsoSecond(settings.value(QLatin1String(group) + QStringLiteral("/lastErrorDt")).toString())) {
            why = QLatin1String(group) + QStringLiteral(" lost its error time");
            return false;
        }
    }
    // A later check may have saved a later error time, not yet followed by
    // its restart when the cut came; never an earlier one.
    QMap<QString, QString> restarted;
    for (const QByteArray& line : readFile(log).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            restarted[QString::fromUtf8(parts.at(0))] = QString::fromUtf8(parts.at(1));
    }
    for (auto restart = restarted.cbegin(); restart != restarted.cend(); ++restart) {
        const QString value = settings.value(restart.key() + QStringLiteral("/lastErrorDt")).toString();
        if (!isIsoSecond(value) || value < restart.value()) {
            why = QStringLiteral("%1 restarted at %2, but its error time is %3").arg(restart.key(), restart.value(), value);
            return false;
        }
    }
    return true;
}

void TestCheckStateCrash::killedBeforeAnyWriteLeavesAWholeFile()
{
    QFETCH(QString, syscall);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is needed to cut the process at a system call");
    // A leak check at exit needs to trace the process itself, which it
    // cannot do under strace; the run after each cut still has it.
    QProcessEnvironment traced = QProcessEnvironment::systemEnvironment();
    const QString asan = traced.value(QStringLiteral("ASAN_OPTIONS"));
    traced.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    int completed = 0;
    for (int when = 1; completed == 0; ++when) {
        // Two passes make a few hundred calls at most; a run that never
        // completes is a fault, not a reason to go on for ever.
        QVERIFY2(when <= 10000, "the pass never ran to its end");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("watcher.dat"));
        const QString log = dir.filePath(QStringLiteral("restarts"));
        QVERIFY(writeFile(path, before));
        QProcess pass;
        pass.setProcessEnvironment(traced);
        pass.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pass.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                            QStringLiteral("-e"), QStringLiteral("trace=") + syscall, QStringLiteral("-e"),
                            QStringLiteral("inject=%1:signal=KILL:when=%2").arg(syscall).arg(when),
                            QStringLiteral(CHECKSTATEPASS), path, log, QStringLiteral("2")});
        QVERIFY(pass.waitForFinished(60000));
        // strace ends as its process did: killed by the signal it injected.
        const bool killed = pass.exitStatus() == QProcess::CrashExit;
        QVERIFY2(killed || pass.exitCode() == 0,
                 qPrintable(QStringLiteral("cut before %1 #%2: the pass failed with status %3")
                                    .arg(syscall).arg(when).arg(pass.exitCode())));
        if (!killed)
            completed = when;
        QString why;
        QVERIFY2(holdsWhatWasActedOn(path, log, why),
                 qPrintable(QStringLiteral("cut before %1 #%2: %3\n%4").arg(syscall).arg(when).arg(why,
                                                                                            QString::fromUtf8(readFile(path)))));
        // The service started again goes on from there, and leaves the
        // file as clean as QSettings would.
        QProcess again;
        again.start(QStringLiteral(CHECKSTATEPASS), {path, log, QStringLiteral("1")});
        QVERIFY(again.waitForFinished(60000));
        QCOMPARE(again.exitStatus(), QProcess::NormalExit);
        QCOMPARE(again.exitCode(), 0);
        QVERIFY2(holdsWhatWasActedOn(path, log, why), qPrintable(why));
        CheckStateSections sections;
        QVERIFY(CheckStateFile::load(path, sections, why));
        QCOMPARE(readFile(path), sections.toText());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral(".tmp.")), QStringList());
    }
    QVERIFY(completed >= 1);
}

QTEST_GUILESS_MAIN(TestCheckStateCrash)
#include "tst_checkstatecrash.moc"
