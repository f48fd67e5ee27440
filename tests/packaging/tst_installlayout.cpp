// "cmake --install --prefix" of this build tree into temporary DESTDIRs,
// once under a prefix of its own and once under /usr as the Debian package
// installs it: every file in its place with its mode, nothing outside the
// prefix but the unit and sudoers drop-in that /usr puts under /, a unit
// that starts the binary installed with it, nothing that the device owns,
// nothing public that could shadow the device's own extension library, and
// a binary that finds its private copy of that library through its RUNPATH.

#include "guardedprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// 0755 as Qt flags.
const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
// 0644 as Qt flags.
const QFileDevice::Permissions data = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// 0440 as Qt flags: not even the owner may write.
const QFileDevice::Permissions readOnlyRootAndGroup = QFileDevice::ReadOwner | QFileDevice::ReadGroup;

// QFileInfo reports the owner's permissions twice (user and owner).
QFileDevice::Permissions modeOf(const QFileInfo& info)
{
    // The User flags have bit values of their own, so without the mask a 0644 file would not
    // compare equal to data.
    return info.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// A directory of the install rules under prefix, as cmake resolves it.
QString under(const QString& prefix, const char* dir)
{
    // An absolute directory is returned unchanged and ignores the prefix. A relative one is joined
    // to it: "lib/tmpfiles.d" with "/usr" gives "/usr/lib/tmpfiles.d".
    const QString path = QString::fromUtf8(dir);
    return path.startsWith(QLatin1Char('/')) ? path : prefix + QLatin1Char('/') + path;
}

// One installation and where its files are expected.
struct Layout
{
    // Has no slash at the end, since under() and the tests add their own.
    QString prefix;
    // This and sudoersDir are given outright instead of being derived through under(), because
    // with the prefix /usr they lie outside the prefix.
    QString unitDir;
    QString sudoersDir;
    // Staging root of this installation. The other members describe paths as they will be on the
    // device, and staged() alone puts this directory in front. A QTemporaryDir cannot be copied,
    // so a Layout is handed around by reference or pointer.
    QTemporaryDir destDir;

    QString sbinDir() const { return under(prefix, SBIN_DIR); }
    QString binDir() const { return under(prefix, BIN_DIR); }
    QString privateLibDir() const { return under(prefix, PRIVATE_LIB_DIR); }
    QString publicLibDir() const { return under(prefix, PUBLIC_LIB_DIR); }
    // Where the extension library looks without a translationsPath key.
    QString translationsDir() const { return under(prefix, DATA_DIR) + QStringLiteral("/kelto/translations"); }
    QString tmpfilesDir() const { return under(prefix, "lib/tmpfiles.d"); }
    QString docDir() const { return under(prefix, DATA_DIR) + QStringLiteral("/doc/tendwell"); }
    QString manDir() const { return under(prefix, MAN_DIR); }
    QString rulesFile() const { return under(prefix, DATA_DIR) + QStringLiteral("/tendwell/prometheus/tendwell-rules.yml"); }
    // Plain joining, so path must begin with a slash: "/etc/sudoers.d/tendwell" becomes
    // "<destDir>/etc/sudoers.d/tendwell".
    QString staged(const QString& path) const { return destDir.path() + path; }

    // nothingBeyondTheLayout compares this list for equality, so a newly installed file must be
    // added here, and also in installedWithMode_data if its mode is to be checked. The name ending
    // in .so.4 is a link and therefore has no row there.
    QStringList files() const
    {
        return {
            sbinDir() + QStringLiteral("/tendwell"),
            privateLibDir() + QStringLiteral("/libkeltoextlib.so.4"),
            privateLibDir() + QStringLiteral("/libkeltoextlib.so.4.0.0"),
            translationsDir() + QStringLiteral("/tendwell_de.qm"),
            docDir() + QStringLiteral("/examples/orvaneV4.conf.example"),
            docDir() + QStringLiteral("/copyright"),
            docDir() + QStringLiteral("/changelog.gz"),
            manDir() + QStringLiteral("/man8/tendwell.8.gz"),
            unitDir + QStringLiteral("/tendwell.service"),
            sudoersDir + QStringLiteral("/tendwell"),
            binDir() + QStringLiteral("/tendwellctl"),
            manDir() + QStringLiteral("/man1/tendwellctl.1.gz"),
            unitDir + QStringLiteral("/tendwell-metrics.service"),
            unitDir + QStringLiteral("/tendwell-metrics.timer"),
            tmpfilesDir() + QStringLiteral("/tendwell.conf"),
            rulesFile(),
        };
    }
};

// True only if the tool started, ended by itself within two minutes and returned 0. output is
// filled in either case, so a caller can show it when the call fails.
bool runTool(const QString& program, const QStringList& arguments, QString& output,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    GuardedProcess process;
    process.setProcessEnvironment(env);
    // Error text goes into the same output, so a failed check shows why the tool gave up.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    output = QString::fromLocal8Bit(process.readAll());
    // An exit code means something only after a normal exit, so that is tested first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Both installations are made once in initTestCase and the tests only read them, so no test
// depends on another. A bool in each data row selects the installation that the row is about.
class TestInstallLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installedWithMode_data();
    void installedWithMode();
    void nothingBeyondTheLayout_data();
    void nothingBeyondTheLayout();
    void ownPrefixHoldsEverything();
    void unitStartsTheInstalledBinary_data();
    void unitStartsTheInstalledBinary();
    void nothingTheDeviceOwnsNorPublicLibrary_data();
    void nothingTheDeviceOwnsNorPublicLibrary();
    void binaryFindsPrivateLibraryThroughRunpath_data();
    void binaryFindsPrivateLibraryThroughRunpath();

private:
    // Declares the column that fetchLayout() reads. A data function calls it before adding columns
    // of its own, so the layout flag is the first value in each row.
    void addLayoutColumn();
    const Layout& fetchLayout() const;

    // Neither is the prefix the build was configured with: the install
    // step alone must place every file.
    Layout m_own{QStringLiteral("/opt/tendwell-staged"), QStringLiteral("/opt/tendwell-staged/lib/systemd/system"),
                 QStringLiteral("/opt/tendwell-staged/etc/sudoers.d"), {}};
    Layout m_usr{QStringLiteral("/usr"), QStringLiteral("/lib/systemd/system"), QStringLiteral("/etc/sudoers.d"), {}};
};

void TestInstallLayout::initTestCase()
{
    // Goes through pointers, since an initialiser list of Layout values would need copies.
    for (const Layout* layout : {&m_own, &m_usr}) {
        QVERIFY(layout->destDir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // cmake puts DESTDIR in front of absolute destinations too, so /etc/sudoers.d lands in the
        // temporary directory and not on the machine that runs the test. The variable is set for
        // this one process.
        env.insert(QStringLiteral("DESTDIR"), layout->destDir.path());
        QString output;
        // If a check fails in initTestCase, Qt Test runs none of the test functions, so they can
        // rely on both trees being complete.
        QVERIFY2(runTool(QStringLiteral(CMAKE_EXECUTABLE),
                         {QStringLiteral("--install"), QStringLiteral(BUILD_DIR), QStringLiteral("--prefix"),
                          layout->prefix},
                         output, env),
                 qPrintable(output));
    }
}

void TestInstallLayout::addLayoutColumn()
{
    QTest::addColumn<bool>("usr");
}

const Layout& TestInstallLayout::fetchLayout() const
{
    // QFETCH reads the row that is running, so this works only inside a test function whose data
    // has the "usr" column.
    QFETCH(bool, usr);
    return usr ? m_usr : m_own;
}

void TestInstallLayout::installedWithMode_data()
{
    addLayoutColumn();
    QTest::addColumn<QString>("path");
    // The flags travel as int, and the test converts the mode it finds in the same way.
    QTest::addColumn<int>("mode");
    for (bool usr : {false, true}) {
        const Layout& l = usr ? m_usr : m_own;
        // Put in front of each row name, so the same file gets a different name for each of the
        // two layouts.
        const QByteArray tag = usr ? "/usr: " : "own prefix: ";
        QTest::newRow(tag + "service binary") << usr << l.sbinDir() + "/tendwell" << int(executable);
        QTest::newRow(tag + "extension library")
                << usr << l.privateLibDir() + "/libkeltoextlib.so.4.0.0" << int(data);
        QTest::newRow(tag + "German catalogue") << usr << l.translationsDir() + "/tendwell_de.qm" << int(data);
        QTest::newRow(tag + "example configuration")
                << usr << l.docDir() + "/examples/orvaneV4.conf.example" << int(data);
        QTest::newRow(tag + "copyright") << usr << l.docDir() + "/copyright" << int(data);
        QTest::newRow(tag + "changelog") << usr << l.docDir() + "/changelog.gz" << int(data);
        QTest::newRow(tag + "manual page") << usr << l.manDir() + "/man8/tendwell.8.gz" << int(data);
        QTest::newRow(tag + "systemd unit") << usr << l.unitDir + "/tendwell.service" << int(data);
        // sudo ignores a drop-in that others may read or that has a dot in its name.
        QTest::newRow(tag + "sudoers drop-in") << usr << l.sudoersDir + "/tendwell" << int(readOnlyRootAndGroup);
        QTest::newRow(tag + "control command") << usr << l.binDir() + "/tendwellctl" << int(executable);
        QTest::newRow(tag + "control manual page") << usr << l.manDir() + "/man1/tendwellctl.1.gz" << int(data);
        QTest::newRow(tag + "metrics unit") << usr << l.unitDir + "/tendwell-metrics.service" << int(data);
        QTest::newRow(tag + "metrics timer") << usr << l.unitDir + "/tendwell-metrics.timer" << int(data);
        QTest::newRow(tag + "device tree for tmpfiles.d") << usr << l.tmpfilesDir() + "/tendwell.conf" << int(data);
        QTest::newRow(tag + "Prometheus rules") << usr << l.rulesFile() << int(data);
    }
}

void TestInstallLayout::installedWithMode()
{
    const Layout& layout = fetchLayout();
    QFETCH(QString, path);
    QFETCH(int, mode);
    const QFileInfo info(layout.staged(path));
    // isFile() follows links, so the second condition is needed to insist on a regular file at
    // this very path.
    QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(path));
    QCOMPARE(int(modeOf(info)), mode);
}

void TestInstallLayout::nothingBeyondTheLayout_data()
{
    addLayoutColumn();
    QTest::newRow("own prefix") << false;
    QTest::newRow("/usr") << true;
}

void TestInstallLayout::nothingBeyondTheLayout()
{
    const Layout& layout = fetchLayout();
    QStringList installed;
    // System brings in broken links and special files and Hidden brings in dot files, so a stray
    // one also shows up in the comparison. Directories are not listed here.
    QDirIterator it(layout.destDir.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    // Cutting off the staging root leaves a path that starts with a slash, the form that files()
    // returns.
    while (it.hasNext())
        installed << QDir::cleanPath(it.next()).mid(layout.destDir.path().size());
    // The iterator gives no particular order, so both lists are sorted before they are compared.
    installed.sort();
    QStringList expected = layout.files();
    expected.sort();
    QCOMPARE(installed, expected);

    // The soname link is the only link, and points next to itself.
    const QFileInfo link(layout.staged(layout.privateLibDir() + QStringLiteral("/libkeltoextlib.so.4")));
    QVERIFY(link.isSymLink());
    // symLinkTarget() returns an absolute path, with a relative target resolved from the link's
    // own directory. A link holding the final path on the device would lead out of the staging
    // tree and fail here.
    QCOMPARE(QFile::symLinkTarget(link.filePath()),
             QFileInfo(layout.staged(layout.privateLibDir() + QStringLiteral("/libkeltoextlib.so.4.0.0")))
                     .canonicalFilePath());
}

void TestInstallLayout::ownPrefixHoldsEverything()
{
    // The slash at the end keeps a neighbour such as "/opt/tendwell-staged2" from passing as part
    // of the prefix.
    const QString prefix = m_own.prefix + QLatin1Char('/');
    // Directories are included this time, so an empty one made outside the prefix is found as
    // well.
    QDirIterator it(m_own.destDir.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next()).mid(m_own.destDir.path().size());
        // The second condition admits the prefix itself and its parents: "/opt" passes because the
        // prefix begins with "/opt/", while "/etc" passes neither condition.
        QVERIFY2(path.startsWith(prefix) || prefix.startsWith(path + QLatin1Char('/')), qPrintable(path));
    }
}

void TestInstallLayout::unitStartsTheInstalledBinary_data()
{
    addLayoutColumn();
    QTest::addColumn<QString>("unitName");
    // Selects the expected program: tendwellctl if true, the service binary if false.
    QTest::addColumn<bool>("control");
    for (bool usr : {false, true}) {
        const QByteArray tag = usr ? "/usr: " : "own prefix: ";
        QTest::newRow(tag + "service") << usr << QStringLiteral("tendwell.service") << false;
        QTest::newRow(tag + "metrics") << usr << QStringLiteral("tendwell-metrics.service") << true;
    }
}

void TestInstallLayout::unitStartsTheInstalledBinary()
{
    const Layout& layout = fetchLayout();
    QFETCH(QString, unitName);
    QFETCH(bool, control);
    QFile unit(layout.staged(layout.unitDir + QLatin1Char('/') + unitName));
    QVERIFY2(unit.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(unit.fileName()));
    QStringList execStart;
    // Collects every matching line, so a unit with a second ExecStart= fails the comparison below,
    // as does one without it.
    while (!unit.atEnd()) {
        const QString line = QString::fromUtf8(unit.readLine()).trimmed();
        // Takes the first word after the key, so "ExecStart=/x/y --z" gives "/x/y". ExecStartPre=
        // does not match because the equals sign is part of the search text.
        if (line.startsWith(QLatin1String("ExecStart=")))
            execStart << line.mid(int(qstrlen("ExecStart="))).section(QLatin1Char(' '), 0, 0);
    }
    const QString binary = control ? layout.binDir() + QStringLiteral("/tendwellctl")
                                   : layout.sbinDir() + QStringLiteral("/tendwell");
    QCOMPARE(execStart, QStringList{binary});
    // The unit names the path on the device, but the file to look at lies in the staging tree.
    QVERIFY(QFileInfo(layout.staged(binary)).isExecutable());
}

void TestInstallLayout::nothingTheDeviceOwnsNorPublicLibrary_data()
{
    addLayoutColumn();
    QTest::addColumn<QString>("path");
    for (bool usr : {false, true}) {
        const Layout& layout = usr ? m_usr : m_own;
        const QByteArray name = usr ? "/usr: " : "own prefix: ";
        QTest::newRow(name + "device configuration directory") << usr << QStringLiteral("/etc/kelto");
        // An install rule with a relative directory would land here and one with an absolute
        // directory in the row before, so both places are looked at.
        QTest::newRow(name + "configuration directory under the prefix") << usr << layout.prefix + QStringLiteral("/etc/kelto");
        QTest::newRow(name + "device state and logs") << usr << QStringLiteral("/var");
        QTest::newRow(name + "state and logs under the prefix") << usr << layout.prefix + QStringLiteral("/var");
        QTest::newRow(name + "library in the public path")
                << usr << layout.publicLibDir() + QStringLiteral("/libkeltoextlib.so.4");
        QTest::newRow(name + "development link in the public path")
                << usr << layout.publicLibDir() + QStringLiteral("/libkeltoextlib.so");
        QTest::newRow(name + "development link in the private path")
                << usr << layout.privateLibDir() + QStringLiteral("/libkeltoextlib.so");
    }
}

void TestInstallLayout::nothingTheDeviceOwnsNorPublicLibrary()
{
    const Layout& layout = fetchLayout();
    QFETCH(QString, path);
    const QFileInfo info(layout.staged(path));
    // exists() follows links and is false for a dangling one, so the link has to be asked about
    // separately.
    QVERIFY2(!info.exists() && !info.isSymLink(), qPrintable(path));
}

void TestInstallLayout::binaryFindsPrivateLibraryThroughRunpath_data()
{
    // The same two rows serve here, as the layout flag is the only value needed.
    nothingBeyondTheLayout_data();
}

void TestInstallLayout::binaryFindsPrivateLibraryThroughRunpath()
{
    const Layout& layout = fetchLayout();
    const QString binary = layout.staged(layout.sbinDir() + QStringLiteral("/tendwell"));
    QString dynamic;
    QVERIFY2(runTool(QStringLiteral("readelf"), {QStringLiteral("-d"), binary}, dynamic), qPrintable(dynamic));
    // Relative to the binary, never a build directory.
    const QString expected = QStringLiteral("$ORIGIN/") + QDir(layout.sbinDir()).relativeFilePath(layout.privateLibDir());
    // Captures what readelf prints between the square brackets. Several directories would be
    // captured as one text with colons, so an additional entry fails the comparison too.
    const QRegularExpressionMatch runpath =
            QRegularExpression(QStringLiteral("\\(RUNPATH\\)\\s+Library runpath: \\[([^\\]]*)\\]")).match(dynamic);
    QVERIFY2(runpath.hasMatch(), qPrintable(dynamic));
    // The expected path leads from the binary's directory to the library's: from /a/sbin to
    // /a/lib/x it would be "$ORIGIN/../lib/x". It stays right when the whole tree is moved, which
    // is what staging does.
    QCOMPARE(runpath.captured(1), expected);
    // The older RPATH entry is searched before LD_LIBRARY_PATH, whereas RUNPATH is searched after
    // it.
    QVERIFY2(!dynamic.contains(QStringLiteral("(RPATH)")), qPrintable(dynamic));

    // The dynamic linker resolves the staged copy, with nothing on
    // LD_LIBRARY_PATH to help.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable takes precedence over RUNPATH, so a value left in the environment could supply
    // another copy and hide a wrong entry.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    QString libraries;
    QVERIFY2(runTool(QStringLiteral("ldd"), {binary}, libraries, env), qPrintable(libraries));
    // For a library that is not found, ldd prints "=> not found", from which this pattern captures
    // "not"; the comparison of paths below then fails.
    const QRegularExpression line(QStringLiteral("libkeltoextlib\\.so\\.4 => (\\S+) "));
    const QRegularExpressionMatch match = line.match(libraries);
    QVERIFY2(match.hasMatch(), qPrintable(libraries));
    // Both sides are made canonical, which resolves the ".." parts from RUNPATH and the soname
    // link to the real file.
    QCOMPARE(QFileInfo(match.captured(1)).canonicalFilePath(),
             QFileInfo(layout.staged(layout.privateLibDir() + QStringLiteral("/libkeltoextlib.so.4.0.0")))
                     .canonicalFilePath());
}

QTEST_GUILESS_MAIN(TestInstallLayout)
#include "tst_installlayout.moc"
