/*
 * Checks how PidFile reads a PID file, judges the number in it and decides how much of it may be
 * shown. The tests write real files, links and special files, pass them to PidFile::read() and
 * then question the Content it filled through isValid(), shownHead(), disclosure() and others; one
 * test fills a Content by hand instead. Three limits are kept apart: the bytes read from the file,
 * the characters of PID text shown, and the bytes of the first line shown. A cut made for display
 * must not change which process the number names.
 */
#include "pidfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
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
    void shownHeadIsTheFirstLine_data();
    void shownHeadIsTheFirstLine();
    void contentShownOnlyForPlainPublicFiles_data();
    void contentShownOnlyForPlainPublicFiles();

private:
    // Shared by the tests that write daemon.pid and huge.pid. Data rows reuse the same path, so
    // those files are opened with Truncate to drop what the row before left.
    QTemporaryDir m_dir;
};

// A bare string literal enters a row as a QString, so the content column needs its explicit
// QByteArray. Where valid is false the expected number is 0, which "0" gives as well: the number
// alone does not tell the two apart.
void TestPidFile::pidTextComesFromFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("pidText");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("number");   // what ps is asked about
    QTest::addColumn<QString>("shown");

    const QString zeros30(30, QLatin1Char('0'));
    const QString blanks40(40, QLatin1Char(' '));
    QTest::newRow("plain") << QByteArray("42\n") << "42" << true << 42 << "42";
    QTest::newRow("crlf") << QByteArray("42\r\n") << "42" << true << 42 << "42";
    // Blanks around the number are skipped when it is parsed but stay in pidText, which keeps the
    // line as written.
    QTest::newRow("blanks kept in the text") << QByteArray(" 42 \n") << " 42 " << true << 42 << " 42 ";
    QTest::newRow("right-aligned %10d") << QByteArray("        42\n") << "        42" << true << 42 << "        42";
    QTest::newRow("tab") << QByteArray("\t42\n") << "\t42" << true << 42 << "\t42";
    QTest::newRow("plus sign") << QByteArray("+7") << "+7" << true << 7 << "+7";
    // Zero and negative numbers are valid as text; validity here says that the line is a number,
    // not that such a process can exist.
    QTest::newRow("zero") << QByteArray("0") << "0" << true << 0 << "0";
    QTest::newRow("negative") << QByteArray("-5") << "-5" << true << -5 << "-5";
    // Cut to 32 characters these would read as 42, another process.
    QTest::newRow("zero padded past 32") << (zeros30 + QStringLiteral("4242\n")).toUtf8() << zeros30 + QStringLiteral("4242")
                                         << true << 4242 << zeros30 + QStringLiteral("42");
    // All 32 characters shown are blanks here, yet the number behind them is still found, because
    // parsing uses the full text.
    QTest::newRow("blank padded past 32") << (blanks40 + QStringLiteral("4242\n")).toUtf8()
                                          << blanks40 + QStringLiteral("4242") << true << 4242 << QString(32, QLatin1Char(' '));
    // All digits, but far too large for an int: the overflow makes it invalid rather than a
    // wrapped or cut number.
    QTest::newRow("40 digits") << QByteArray(40, '7') << QString(40, QLatin1Char('7')) << false << 0
                               << QString(32, QLatin1Char('7'));
    QTest::newRow("two numbers") << QByteArray("1 2\n") << "1 2" << false << 0 << "1 2";
    // Reading an empty file succeeds; it is the verdict on its content that is negative.
    QTest::newRow("empty file") << QByteArray() << "" << false << 0 << "";
    QTest::newRow("later lines ignored") << QByteArray("42\ngarbage\n") << "42" << true << 42 << "42";
    // One more than 2147483647, the largest value of a 32-bit int.
    QTest::newRow("beyond 32 bits") << QByteArray("2147483648\n") << "2147483648" << false << 0 << "2147483648";
    QTest::newRow("utf-8 decoded") << QByteArray("4\xc3\xa9\n") << QString::fromUtf8("4\xc3\xa9") << false << 0
                                   << QString::fromUtf8("4\xc3\xa9");
    // A pair of surrogates is shown whole or not at all.
    QTest::newRow("no half character shown") << (QByteArray(31, 'x') + "\xf0\x9f\x98\x80\n")
                                             << QString(31, QLatin1Char('x')) + QString::fromUtf8("\xf0\x9f\x98\x80")
                                             << false << 0 << QString(31, QLatin1Char('x'));
}

void TestPidFile::pidTextComesFromFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, pidText);
    QFETCH(bool, valid);
    QFETCH(int, number);
    QFETCH(QString, shown);

    const QString path = m_dir.filePath(QStringLiteral("daemon.pid"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();

    PidFile::Content read;
    QString error;
    QVERIFY(PidFile::read(path, read, &error));
    // head holds the raw bytes with line ends and later lines, while pidText below is the decoded
    // first line alone.
    QCOMPARE(read.head, content);
    QCOMPARE(read.size, qint64(content.size()));
    QCOMPARE(read.pidText, pidText);
    QCOMPARE(PidFile::isValid(read), valid);
    // Starts as the opposite of what is expected, so the check below fails if pidNumber() leaves
    // the flag untouched.
    bool ok = !valid;
    QCOMPARE(PidFile::pidNumber(read.pidText, &ok), number);
    QCOMPARE(ok, valid);
    QCOMPARE(PidFile::shownPidText(read.pidText), shown);
}

// Two sorts of refusal: the path cannot be resolved, and the reason is an errno name, or it leads
// to something other than a regular file, and the reason is the type of that target.
void TestPidFile::nonRegularOrMissingFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reason");   // errno name or file type, as published

    QTest::newRow("vanished") << "missing" << "No such file or directory" << "ENOENT";
    // A plain blocking open of a FIFO for reading waits until a writer comes, which would hang the
    // caller.
    QTest::newRow("fifo does not block") << "fifo" << "Not a regular file" << "fifo";
    QTest::newRow("symlink to a fifo") << "fifo link" << "Not a regular file" << "fifo";
    // /dev/zero has no end, so it must be refused by its type and not by reading it.
    QTest::newRow("symlink to /dev/zero") << "zero" << "Not a regular file" << "character-device";
    QTest::newRow("directory") << "dir" << "Not a regular file" << "directory";
    QTest::newRow("symlink loop") << "loop" << "Too many levels of symbolic links" << "ELOOP";
}

// Sets up one kind of entry at x.pid and expects read() to fail, to say why and to leave no
// content behind.
void TestPidFile::nonRegularOrMissingFilesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.pid"));
    const QByteArray name = QFile::encodeName(path);
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    // The kind "missing" matches no branch, so nothing is created for it. "loop" is a link that
    // points to itself.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    else if (kind == QLatin1String("fifo link"))
        QVERIFY(::mkfifo(fifo.constData(), 0644) == 0 && ::symlink(fifo.constData(), name.constData()) == 0);
    else if (kind == QLatin1String("zero"))
        QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    else if (kind == QLatin1String("dir"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("loop"))
        QCOMPARE(::symlink(name.constData(), name.constData()), 0);

    // An open of a special file may already act (a serial line's modem
    // signals, a watchdog armed): the kernel tells of every open of the
    // FIFO, and there must be none.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch has to be in place before read() is called, since inotify reports nothing that
    // happened earlier.
    QVERIFY(watch >= 0);
    // Covers both "fifo" and "fifo link". For the link the watch goes on the FIFO behind it, where
    // an open would take effect.
    if (kind.startsWith(QLatin1String("fifo")))
        QVERIFY(::inotify_add_watch(watch, kind == QLatin1String("fifo") ? name.constData() : fifo.constData(),
                                    IN_OPEN) >= 0);

    // Filled with old data on purpose: a failed read() must clear what an earlier read left, or a
    // caller reusing the object would see another file's number.
    PidFile::Content content;
    content.pidText = QStringLiteral("stale");
    content.head = "stale";
    QString errorString;
    QVERIFY(!PidFile::read(path, content, &errorString));
    char events[4096];
    // The descriptor is non-blocking, so with no event queued this returns -1 at once. An open of
    // the FIFO would have queued an event and given a positive size.
    const ssize_t seen = ::read(watch, events, sizeof events);
    ::close(watch);
    QCOMPARE(seen, ssize_t(-1));
    QCOMPARE(errorString, error);
    // fileType is set when the target was examined and found to be of the wrong type; when it is
    // 0, error holds the errno that stopped the lookup.
    QCOMPARE(content.fileType != 0 ? PidFile::fileTypeName(content.fileType) : PidFile::errorName(content.error),
             reason);
    QVERIFY(content.pidText.isEmpty());
    QVERIFY(content.head.isEmpty());
}

// A 100 MiB file must cost no more than the fixed head, and a first line whose end was not seen
// within that head must not count as a number, even if what was read looks like one.
void TestPidFile::hugeFileReadsOnlyTheHead()
{
    // Zeros all the way: no prefix of the line may pass for PID 0.
    for (const QByteArray& start : {QByteArray("12345"), QByteArray(5000, '0')}) {
        const QString path = m_dir.filePath(QStringLiteral("huge.pid"));
        const qint64 size = 100 * 1024 * 1024;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(start) == start.size());
        // Growing the file leaves a hole that takes no disk space, and there is no newline
        // anywhere in it.
        QVERIFY(file.resize(size));  // sparse: the rest reads as NUL bytes
        file.close();

        PidFile::Content content;
        QString error;
        QVERIFY(PidFile::read(path, content, &error));
        QCOMPARE(content.head.size(), PidFile::MAX_READ_BYTES);
        QVERIFY(start.startsWith(content.head.left(5)));
        // size is that of the whole file, not of the part read, so it stays usable for telling how
        // much was left out.
        QCOMPARE(content.size, size);
        // The head ended before the line did. With "12345" the number could have gone on, and with
        // zeros the digits that matter might still follow, so neither may be valid.
        QVERIFY(!content.lineComplete);
        QVERIFY(!PidFile::isValid(content));
        QCOMPARE(PidFile::shownHead(content).size(), PidFile::MAX_SHOWN_HEAD_BYTES);
    }
}

void TestPidFile::shownHeadIsTheFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<int>("notShown");

    QTest::newRow("one line") << QByteArray("12 34\n") << QByteArray("12 34") << 0;
    QTest::newRow("no terminator") << QByteArray("12 34") << QByteArray("12 34") << 0;
    // 12 bytes in all, 5 shown. The two bytes of the line end are not counted as missing, which
    // leaves the 5 of "more\n".
    QTest::newRow("crlf and more lines") << QByteArray("12 34\r\nmore\n") << QByteArray("12 34") << 5;
    // 101 bytes in all, 64 shown. The line itself is cut here, so its newline counts as well: 36
    // characters and one newline make 37.
    QTest::newRow("long line") << (QByteArray(100, 'x') + '\n') << QByteArray(64, 'x') << 37;
}

// Needs no file: both functions are asked about a Content in which just head and size have been
// set, the other members keeping their initial values.
void TestPidFile::shownHeadIsTheFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, shown);
    QFETCH(int, notShown);
    PidFile::Content read;
    read.head = content;
    read.size = content.size();
    QCOMPARE(PidFile::shownHead(read), shown);
    QCOMPARE(PidFile::bytesNotShown(read), qint64(notShown));
}

// mode is that of the target file, whatever links lead to it. The disclosure goes through the
// table as an int, which spares registering the enum as a meta type.
void TestPidFile::contentShownOnlyForPlainPublicFiles_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<int>("disclosure");

    // Made longer than the 64 bytes shown of a line, so the rows using it also check the cut.
    const QByteArray shadow = "root:$6$notarealhash$" + QByteArray(80, 'h') + ":19000:0:99999:7:::";
    QTest::newRow("readable by all") << "none" << 0644 << shadow << int(PidFile::Shown);
    QTest::newRow("group only") << "none" << 0640 << shadow << int(PidFile::HiddenPermissions);
    QTest::newRow("owner only") << "none" << 0600 << shadow << int(PidFile::HiddenPermissions);
    // Even a harmless number is withheld if the file is not readable by all: the permissions
    // decide, not the content.
    QTest::newRow("number, owner only") << "none" << 0600 << QByteArray("4242") << int(PidFile::HiddenPermissions);
    QTest::newRow("own link to a public file") << "own" << 0644 << shadow << int(PidFile::Shown);
    QTest::newRow("own link to a secret") << "own" << 0600 << shadow << int(PidFile::HiddenPermissions);
    // The target is readable by all, yet the content stays hidden: the owner of the link is what
    // counts.
    QTest::newRow("foreign link to a public file") << "foreign" << 0644 << shadow << int(PidFile::HiddenLink);
    QTest::newRow("foreign link to a public number") << "foreign" << 0644 << QByteArray("4242")
                                                     << int(PidFile::HiddenLink);
    // Checking just the first link would pass this one, as it belongs to the caller; the foreign
    // link sits one step further on.
    QTest::newRow("own link to a foreign link") << "own to foreign" << 0644 << QByteArray("4242")
                                                << int(PidFile::HiddenLink);
}

void TestPidFile::contentShownOnlyForPlainPublicFiles()
{
    QFETCH(QString, link);
    QFETCH(int, mode);
    QFETCH(QByteArray, firstLine);
    QFETCH(int, disclosure);
    // Giving a link to another user takes privileges, so without root the foreign rows are skipped
    // rather than failed.
    if (link.contains(QLatin1String("foreign")) && ::geteuid() != 0)
        QSKIP("a link of another user needs root to make");

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The second line must not turn up in what is shown, which the comparison at the end would
    // catch.
    QVERIFY(file.write(firstLine + "\nbin:*:19000:0:99999:7:::\n") > 0);
    file.close();
    // Set explicitly, since the mode of a newly created file depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
    QString path = target;
    if (link != QLatin1String("none")) {
        path = dir.filePath(QStringLiteral("x.pid"));
        QString first = target;
        // Builds the chain x.pid -> middle -> target, in which only middle changes owner.
        if (link == QLatin1String("own to foreign")) {
            first = dir.filePath(QStringLiteral("middle"));
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(first).constData()), 0);
            // lchown() changes the link itself; chown() would follow it and change the target
            // instead.
            QCOMPARE(::lchown(QFile::encodeName(first).constData(), 65534, 65534), 0);
        }
        QCOMPARE(::symlink(QFile::encodeName(first).constData(), QFile::encodeName(path).constData()), 0);
        if (link == QLatin1String("foreign"))
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    PidFile::Content content;
    QString error;
    QVERIFY(PidFile::read(path, content, &error));
    // read() succeeds for hidden content too: the refusal to show it is an answer of disclosure(),
    // not an error.
    QCOMPARE(int(PidFile::disclosure(content)), disclosure);
    // Nothing is read through another user's link: it may lead anywhere.
    const bool read = disclosure != PidFile::HiddenLink;
    // With HiddenPermissions the file is still read, so its number stays valid and shownHead()
    // still returns its bytes; it is disclosure() that says they are not to be shown. With
    // HiddenLink there is no content at all.
    QCOMPARE(PidFile::isValid(content), read && firstLine == "4242");
    // Of the first line, and never more than its head.
    QCOMPARE(PidFile::shownHead(content), read ? firstLine.left(PidFile::MAX_SHOWN_HEAD_BYTES) : QByteArray());
}

QTEST_GUILESS_MAIN(TestPidFile)
#include "tst_pidfile.moc"
