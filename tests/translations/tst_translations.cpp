// The locale hook: default locale, the service's and Qt's catalogues, codec.

#include "devicetree.h"
#include "ownlockfile.h"

#include <tendwellroot.h>

#include <QTextCodec>
#include <QtTest>

namespace {

// Looks the text up afresh on each call, so the result follows the translators installed at that
// moment. With none that knows it, translate() gives the source text back.
QString serviceText()
{
    return QCoreApplication::translate("TendwellRoot", "The orvanegui is not run");
}

QString frameText()
{
    return QCoreApplication::translate("BaseDaemonRoot", "The service is already running!");
}

QString probeText()
{
    return QCoreApplication::translate("Probe", "probe");
}

// Fails when the name is already taken in the target directory, so a catalogue can be linked only
// once into the same tree.
bool link(const QString& dir, const QString& file, const QString& into)
{
    return QFile::link(dir + QLatin1Char('/') + file, into + QLatin1Char('/') + file);
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
public:
    explicit TestTranslations(TendwellRoot& root) : m_root(root) {}

private slots:
    void init();
    void noCatalogueKeepsEnglishAndSetsDefaultLocale();
    void onlyServiceCatalogue();
    void allCataloguesLatestInstalledFirst();
    void secondRunKeepsTextsAndCodecIsUtf8();

private:
    void uninstallAll();
    TendwellRoot& m_root;
};

// Runs before each test function. m_root outlives them all, so without this the catalogues of one
// test would still answer in the next.
void TestTranslations::init()
{
    uninstallAll();
    // The C locale makes sure that a later de_DE default can only come from setUpLocale().
    QLocale::setDefault(QLocale::c());
}

// Finds the translators as children of m_root. findChildren() returns a list of its own, so
// deleting the children inside the loop does not disturb it.
void TestTranslations::uninstallAll()
{
    for (QTranslator* t : m_root.findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

void TestTranslations::noCatalogueKeepsEnglishAndSetsDefaultLocale()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    m_root.setUpLocale(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(QLocale().name(), QStringLiteral("de_DE"));
    QCOMPARE(serviceText(), QStringLiteral("The orvanegui is not run"));
    QCOMPARE(frameText(), QStringLiteral("The service is already running!"));
}

void TestTranslations::onlyServiceCatalogue()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(link(QStringLiteral(SERVICE_QM_DIR), QStringLiteral("tendwell_de.qm"), tree.translationsDir()));
    m_root.setUpLocale(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(serviceText(), QStringLiteral("Die orvanegui läuft nicht"));
    QCOMPARE(frameText(), QStringLiteral("Der Dienst läuft bereits!"));
    // No linked catalogue has the Probe context, so its source text comes back.
    QCOMPARE(probeText(), QStringLiteral("probe"));

    // Another language finds no catalogue and leaves the texts English.
    uninstallAll();
    m_root.setUpLocale(QLocale(QStringLiteral("en_US")));
    QCOMPARE(serviceText(), QStringLiteral("The orvanegui is not run"));
}

void TestTranslations::allCataloguesLatestInstalledFirst()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(link(QStringLiteral(SERVICE_QM_DIR), QStringLiteral("tendwell_de.qm"), tree.translationsDir()));
    QVERIFY(link(QStringLiteral(PROBE_QM_DIR), QStringLiteral("qt_de.qm"), tree.translationsDir()));
    // Linking alone changes nothing; the text turns only once setUpLocale() has run.
    QCOMPARE(QCoreApplication::translate("Probe", "probe"), QStringLiteral("probe"));
    m_root.setUpLocale(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(probeText(), QStringLiteral("qt-probe"));
    QVERIFY(link(QStringLiteral(PROBE_QM_DIR), QStringLiteral("qtbase_de.qm"), tree.translationsDir()));
    m_root.setUpLocale(QLocale(QStringLiteral("de_DE")));
    // "qtbase" is installed after "qt", so it is asked first.
    QCOMPARE(probeText(), QStringLiteral("qtbase-probe"));
    // A translator without the text passes the question on, so the service's catalogue still
    // answers behind the Qt ones.
    QCOMPARE(serviceText(), QStringLiteral("Die orvanegui läuft nicht"));
}

void TestTranslations::secondRunKeepsTextsAndCodecIsUtf8()
{
    DeviceTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(link(QStringLiteral(SERVICE_QM_DIR), QStringLiteral("tendwell_de.qm"), tree.translationsDir()));
    // Starts from another codec, so that the UTF-8 check at the end cannot pass merely because the
    // environment already uses UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    m_root.setUpLocale(QLocale(QStringLiteral("de_DE")));
    const QString first = serviceText();
    m_root.setUpLocale(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(serviceText(), first);
    QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

int main(int argc, char** argv)
{
    // Made before the test object, which keeps a reference to it, and therefore destroyed after
    // it.
    TendwellRoot root(argc, argv);
    TestTranslations test(root);
    const int status = QTest::qExec(&test, argc, argv);
    // The status is held across this call, so the exit code remains that of the tests.
    removeOwnLockFile();
    return status;
}

#include "tst_translations.moc"
