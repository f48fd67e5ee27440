/*
 * Runs DirCreator::checkAndCreate() on real directories and looks at its result, the directories
 * it leaves behind and their permissions. Each test call works below its own QTemporaryDir, which
 * is removed at the end of the call, so rows cannot affect one another. Permissions are compared
 * through ownerGroupOther(), which hides bits that depend on who runs the test.
 */
#include "dircreator.h"

#include <QtTest>

class TestDirCreator : public QObject
{
    Q_OBJECT

private slots:
    void createsMissingParentsWithPermissions_data();
    void createsMissingParentsWithPermissions();
    void leavesExistingDirectoriesAlone();
    void failsWhereAFileIsInTheWay();
};

namespace {

QFileDevice::Permissions ownerGroupOther(QFileDevice::Permissions p)
{
    // The "User" bits mirror the owner's when we own the file.
    return p & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

} // namespace

void TestDirCreator::createsMissingParentsWithPermissions_data()
{
    QTest::addColumn<QString>("relative");
    // Carried as int, a type QTest columns handle directly, and turned back into permission flags
    // in the test.
    QTest::addColumn<int>("permissions");

    QTest::newRow("one level, default") << "a" << int(DirCreator::DEFAULT_ALL);
    QTest::newRow("three levels, default") << "a/b/c" << int(DirCreator::DEFAULT_ALL);
    QTest::newRow("three levels, private")
            << "x/y/z" << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Cleans to p/q/r, so three directories are expected.
    QTest::newRow("unclean path") << "p//q/./r/" << int(DirCreator::DEFAULT_ALL);
}

void TestDirCreator::createsMissingParentsWithPermissions()
{
    QFETCH(QString, relative);
    QFETCH(int, permissions);
    const QFileDevice::Permissions wanted(permissions);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.path() + QLatin1Char('/') + relative;

    QVERIFY(DirCreator::checkAndCreate(path, wanted));
    QVERIFY(QFileInfo(path).isDir());
    // Climbs from the deepest directory to the root, for example a/b/c, a/b, a. The root itself is
    // left out because QTemporaryDir made it. Both paths are cleaned because the loop ends on a
    // text comparison.
    QString dir = QDir::cleanPath(path);
    while (dir != QDir::cleanPath(root.path())) {
        QCOMPARE(ownerGroupOther(QFileInfo(dir).permissions()), ownerGroupOther(wanted));
        dir = QFileInfo(dir).absolutePath();
    }
}

void TestDirCreator::leavesExistingDirectoriesAlone()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString existing = root.path() + QStringLiteral("/existing");
    QVERIFY(QDir().mkdir(existing));
    // Recorded rather than assumed, since the mode mkdir gives depends on the umask.
    const QFileDevice::Permissions before = QFileInfo(existing).permissions();

    // The owner-only permissions are meant for "new" and must not reach its parent.
    QVERIFY(DirCreator::checkAndCreate(existing + QStringLiteral("/new"),
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(QFileInfo(existing).permissions(), before);
    // A directory that is already there counts as success.
    QVERIFY(DirCreator::checkAndCreate(existing, DirCreator::DEFAULT_ALL));
    QCOMPARE(QFileInfo(existing).permissions(), before);
}

void TestDirCreator::failsWhereAFileIsInTheWay()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QFile file(root.path() + QStringLiteral("/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QVERIFY(!DirCreator::checkAndCreate(file.fileName(), DirCreator::DEFAULT_ALL));
    // Here the file stands where a parent directory would be needed.
    QVERIFY(!DirCreator::checkAndCreate(file.fileName() + QStringLiteral("/below"), DirCreator::DEFAULT_ALL));
    QVERIFY(!DirCreator::checkAndCreate(QString(), DirCreator::DEFAULT_ALL));
}

QTEST_APPLESS_MAIN(TestDirCreator)
#include "tst_dircreator.moc"
