// "cmake --install" of this build tree into a temporary DESTDIR: every file
// in its place with its mode, nothing that the device owns, nothing public
// that could shadow the device's own extension library, and a binary that
// finds its private copy of that library through its RUNPATH.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
const QFileDevice::Permissions data = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
const QFileDevice::Permissions readOnlyRootAndGroup = QFileDevice::ReadOwner | QFileDevice::ReadGroup;

// QFileInfo reports the owner's permissions twice (user and owner).
QFileDevice::Permissions modeOf(const QFileInfo& info)
{
    return info.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

QString p(const char* dir, const char* name)
{
    return QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name);
}

bool runTool(const QString& program, const QStringList& arguments, QString& output,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestInstallLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installedWithMode_data();
    void installedWithMode();
    void nothingBeyondTheLayout();
    void nothingTheDeviceOwnsNorPublicLibrary_data();
    void nothingTheDeviceOwnsNorPublicLibrary();
    void binaryFindsPrivateLibraryThroughRunpath();

private:
    QString staged(const QString& path) const { return m_dest.path() + path; }

    QTemporaryDir m_dest;
};

void TestInstallLayout::initTestCase()
{
    QVERIFY(m_dest.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), m_dest.path());
    QString output;
    QVERIFY2(runTool(QStringLiteral(CMAKE_EXECUTABLE), {QStringLiteral("--install"), QStringLiteral(BUILD_DIR)},
                     output, env),
             qPrintable(output));
}

void TestInstallLayout::installedWithMode_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");
    QTest::newRow("service binary") << p(SBIN_DIR, "tendwell") << int(executable);
    QTest::newRow("extension library") << p(PRIVATE_LIB_DIR, "libkeltoextlib.so.4.0.0") << int(data);
    QTest::newRow("German catalogue") << p(TRANSLATIONS_DIR, "tendwell_de.qm") << int(data);
    QTest::newRow("example configuration") << p(DOC_DIR, "examples/orvaneV4.conf.example") << int(data);
    QTest::newRow("copyright") << p(DOC_DIR, "copyright") << int(data);
    QTest::newRow("changelog") << p(DOC_DIR, "changelog.gz") << int(data);
    QTest::newRow("manual page") << p(MAN_DIR, "man8/tendwell.8.gz") << int(data);
    QTest::newRow("systemd unit") << p(UNIT_DIR, "tendwell.service") << int(data);
    // sudo ignores a drop-in that others may read or that has a dot in its name.
    QTest::newRow("sudoers drop-in") << p(SUDOERS_DIR, "tendwell") << int(readOnlyRootAndGroup);
    QTest::newRow("control command") << p(BIN_DIR, "tendwellctl") << int(executable);
    QTest::newRow("control manual page") << p(MAN_DIR, "man1/tendwellctl.1.gz") << int(data);
    QTest::newRow("metrics unit") << p(PREFIX_DIR, "lib/systemd/system/tendwell-metrics.service") << int(data);
    QTest::newRow("metrics timer") << p(PREFIX_DIR, "lib/systemd/system/tendwell-metrics.timer") << int(data);
}

void TestInstallLayout::installedWithMode()
{
    QFETCH(QString, path);
    QFETCH(int, mode);
    const QFileInfo info(staged(path));
    QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(path));
    QCOMPARE(int(modeOf(info)), mode);
}

void TestInstallLayout::nothingBeyondTheLayout()
{
    const QStringList expected{
        p(SBIN_DIR, "tendwell"),
        p(PRIVATE_LIB_DIR, "libkeltoextlib.so.4"),
        p(PRIVATE_LIB_DIR, "libkeltoextlib.so.4.0.0"),
        p(TRANSLATIONS_DIR, "tendwell_de.qm"),
        p(DOC_DIR, "examples/orvaneV4.conf.example"),
        p(DOC_DIR, "copyright"),
        p(DOC_DIR, "changelog.gz"),
        p(MAN_DIR, "man8/tendwell.8.gz"),
        p(UNIT_DIR, "tendwell.service"),
        p(SUDOERS_DIR, "tendwell"),
        p(BIN_DIR, "tendwellctl"),
        p(MAN_DIR, "man1/tendwellctl.1.gz"),
        p(PREFIX_DIR, "lib/systemd/system/tendwell-metrics.service"),
        p(PREFIX_DIR, "lib/systemd/system/tendwell-metrics.timer"),
    };
    QStringList installed;
    QDirIterator it(m_dest.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        installed << QDir::cleanPath(it.next()).mid(m_dest.path().size());
    installed.sort();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    QCOMPARE(installed, sortedExpected);

    // The soname link is the only link, and points next to itself.
    const QFileInfo link(staged(p(PRIVATE_LIB_DIR, "libkeltoextlib.so.4")));
    QVERIFY(link.isSymLink());
    QCOMPARE(QFile::symLinkTarget(link.filePath()),
             QFileInfo(staged(p(PRIVATE_LIB_DIR, "libkeltoextlib.so.4.0.0"))).canonicalFilePath());
}

void TestInstallLayout::nothingTheDeviceOwnsNorPublicLibrary_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("device configuration") << p(SYSCONF_DIR, "kelto/orvaneV4.conf");
    QTest::newRow("device configuration directory") << p(SYSCONF_DIR, "kelto");
    QTest::newRow("device state and logs") << QStringLiteral("/var");
    QTest::newRow("library in the public path") << p(PUBLIC_LIB_DIR, "libkeltoextlib.so.4");
    QTest::newRow("development link in the public path") << p(PUBLIC_LIB_DIR, "libkeltoextlib.so");
    QTest::newRow("development link in the private path") << p(PRIVATE_LIB_DIR, "libkeltoextlib.so");
}

void TestInstallLayout::nothingTheDeviceOwnsNorPublicLibrary()
{
    QFETCH(QString, path);
    const QFileInfo info(staged(path));
    QVERIFY2(!info.exists() && !info.isSymLink(), qPrintable(path));
}

void TestInstallLayout::binaryFindsPrivateLibraryThroughRunpath()
{
    const QString binary = staged(p(SBIN_DIR, "tendwell"));
    QString dynamic;
    QVERIFY2(runTool(QStringLiteral("readelf"), {QStringLiteral("-d"), binary}, dynamic), qPrintable(dynamic));
    // Relative to the binary, never a build directory.
    const QString expected = QStringLiteral("$ORIGIN/")
            + QDir(QStringLiteral(SBIN_DIR)).relativeFilePath(QStringLiteral(PRIVATE_LIB_DIR));
    const QRegularExpressionMatch runpath =
            QRegularExpression(QStringLiteral("\\(RUNPATH\\)\\s+Library runpath: \\[([^\\]]*)\\]")).match(dynamic);
    QVERIFY2(runpath.hasMatch(), qPrintable(dynamic));
    QCOMPARE(runpath.captured(1), expected);
    QVERIFY2(!dynamic.contains(QStringLiteral("(RPATH)")), qPrintable(dynamic));

    // The dynamic linker resolves the staged copy, with nothing on
    // LD_LIBRARY_PATH to help.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    QString libraries;
    QVERIFY2(runTool(QStringLiteral("ldd"), {binary}, libraries, env), qPrintable(libraries));
    const QRegularExpression line(QStringLiteral("libkeltoextlib\\.so\\.4 => (\\S+) "));
    const QRegularExpressionMatch match = line.match(libraries);
    QVERIFY2(match.hasMatch(), qPrintable(libraries));
    QCOMPARE(QFileInfo(match.captured(1)).canonicalFilePath(),
             QFileInfo(staged(p(PRIVATE_LIB_DIR, "libkeltoextlib.so.4.0.0"))).canonicalFilePath());
}

QTEST_GUILESS_MAIN(TestInstallLayout)
#include "tst_installlayout.moc"
