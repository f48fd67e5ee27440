#include "pidfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestPidFile : public QObject
{
    Q_OBJECT

private slots:
    void pidTextComesFromFirstLine_data();
    void pidTextComesFromFirstLine();
    void nonRegularOrMissingFilesAreRefused_data();
    void nonRegularOrMissingFilesAreRefused();
    void hugeFileReadsOnlyTheHead();

private:
    QTemporaryDir m_dir;
};

void TestPidFile::pidTextComesFromFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("pidText");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << QByteArray("42\n") << "42" << true;
    QTest::newRow("crlf") << QByteArray("42\r\n") << "42" << true;
    QTest::newRow("spaces kept") << QByteArray(" 42 \n") << " 42 " << true;
    QTest::newRow("plus sign") << QByteArray("+7") << "+7" << true;
    QTest::newRow("zero") << QByteArray("0") << "0" << true;
    QTest::newRow("negative") << QByteArray("-5") << "-5" << true;
    QTest::newRow("two numbers") << QByteArray("1 2\n") << "1 2" << false;
    QTest::newRow("40 digits cut to 32") << QByteArray(40, '7') << QString(32, QLatin1Char('7')) << false;
    QTest::newRow("empty file") << QByteArray() << "" << false;
    QTest::newRow("later lines ignored") << QByteArray("42\ngarbage\n") << "42" << true;
    QTest::newRow("beyond 32 bits") << QByteArray("2147483648\n") << "2147483648" << false;
    QTest::newRow("utf-8 decoded") << QByteArray("4\xc3\xa9\n") << QString::fromUtf8("4\xc3\xa9") << false;
}

void TestPidFile::pidTextComesFromFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, pidText);
    QFETCH(bool, valid);

    const QString path = m_dir.filePath(QStringLiteral("daemon.pid"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();

    QString text;
    QByteArray head;
    qint64 size = -1;
    QString error;
    QVERIFY(PidFile::read(path, text, head, size, error));
    QCOMPARE(head, content);
    QCOMPARE(size, qint64(content.size()));
    QCOMPARE(text, pidText);
    QCOMPARE(PidFile::isValidPidText(text), valid);
}

void TestPidFile::nonRegularOrMissingFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    QTest::newRow("vanished") << "missing" << "No such file or directory";
    QTest::newRow("fifo does not block") << "fifo" << "Not a regular file";
    QTest::newRow("symlink to /dev/zero") << "zero" << "Not a regular file";
    QTest::newRow("directory") << "dir" << "Not a regular file";
}

void TestPidFile::nonRegularOrMissingFilesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.pid"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    else if (kind == QLatin1String("zero"))
        QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    else if (kind == QLatin1String("dir"))
        QVERIFY(QDir().mkdir(path));

    QString text = QStringLiteral("stale");
    QByteArray head = "stale";
    qint64 size = 99;
    QString errorString;
    QVERIFY(!PidFile::read(path, text, head, size, errorString));
    QCOMPARE(errorString, error);
    QVERIFY(text.isEmpty());
    QVERIFY(head.isEmpty());
}

void TestPidFile::hugeFileReadsOnlyTheHead()
{
    const QString path = m_dir.filePath(QStringLiteral("huge.pid"));
    const qint64 size = 100 * 1024 * 1024;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write("12345") == 5);
    QVERIFY(file.resize(size));  // sparse: the rest reads as NUL bytes
    file.close();

    QString text;
    QByteArray head;
    qint64 totalSize = 0;
    QString error;
    QVERIFY(PidFile::read(path, text, head, totalSize, error));
    QCOMPARE(head.size(), PidFile::MAX_LOGGED_BYTES);
    QVERIFY(head.startsWith("12345"));
    QCOMPARE(totalSize, size);
    QVERIFY(!PidFile::isValidPidText(text));
}

QTEST_GUILESS_MAIN(TestPidFile)
#include "tst_pidfile.moc"
