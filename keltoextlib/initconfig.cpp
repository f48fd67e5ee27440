#include "initconfig.h"

#include "logutils.h"

#include <posixio.h>

#include <QCoreApplication>
#include <QFile>
#include <QMultiMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

constexpr const char InitConfig::DEVICE_CONFIG[];
constexpr const char InitConfig::DEFAULT_WORK_DIR[];
constexpr const char InitConfig::DEFAULT_LOGGER_PATH[];
constexpr const char InitConfig::DEFAULT_VERSIONS_PATH[];
constexpr const char InitConfig::DEFAULT_TRANSLATIONS_PATH[];
constexpr unsigned InitConfig::DEFAULT_KEEP_LOGS;

namespace {

const char ignoredLogsGroup[] = "IgnoredLogs";

// An unquoted INI value with commas comes back from QSettings as a list, a
// value without commas as a single string; both name outputs.
QStringList outputNames(const QVariant& value)
{
    const QStringList parts = value.type() == QVariant::StringList
            ? value.toStringList()
            : QStringList{value.toString()};
    QStringList names;
    for (const QString& part : parts) {
        for (const QString& name : part.split(QLatin1Char(','))) {
            const QString trimmed = name.trimmed();
            if (!trimmed.isEmpty())
                names << trimmed;
        }
    }
    return names;
}

// A hand-written path with a comma comes back as a list; rejoin it.
QString textOf(const QVariant& value)
{
    return value.type() == QVariant::StringList
            ? value.toStringList().join(QLatin1Char(','))
            : value.toString();
}

// An empty path is as good as a missing one.
QString pathValue(const InitConfig& config, const QString& key, const char* defaultPath)
{
    const QString path = textOf(config.value(key)).trimmed();
    return path.isEmpty() ? QString::fromLatin1(defaultPath) : path;
}

// Pure: whether a file of this mode may be handed to QSettings, which
// opens it by name and would wait forever on a FIFO without a writer.
bool isReadableKind(mode_t mode)
{
    return S_ISREG(mode);
}

// Every reader makes its own InitConfig, several per start and one per
// check: the same refused path is reported once per process.
void reportRefusedPath(const QString& path)
{
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    if (reported.contains(path))
        return;
    reported.insert(path);
    const QString application = QCoreApplication::applicationName();
    const QString line = (application.isEmpty() ? QStringLiteral("configuration") : application)
            + QStringLiteral(": configuration \"%1\" is not a regular file and is not read; the defaults apply\n")
                      .arg(escapeForLog(path));
    posixio::writeAll(STDERR_FILENO, line.toUtf8());
}

// A missing or unreadable file is usable: QSettings gives the defaults for
// it, and setValue() may create it. Between this look and QSettings' own open the
// name could still be swapped; that needs write access to the
// configuration's directory, which is the device's own.
bool isUsableConfigPath(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    return isReadableKind(st.st_mode);
}

} // namespace

InitConfig::InitConfig(const QString& path)
    : m_path(effectivePath(path))
{
    if (isUsableConfigPath(m_path))
        m_settings.reset(new QSettings(m_path, QSettings::IniFormat));
    else
        reportRefusedPath(m_path);
}

InitConfig::~InitConfig() = default;

QString InitConfig::effectivePath(const QString& path)
{
    const QByteArray fromEnvironment = qgetenv("KELTO_CONFIG");
    return fromEnvironment.isEmpty() ? path : QFile::decodeName(fromEnvironment);
}

QString InitConfig::workDir() const
{
    return pathValue(*this, QStringLiteral("workDir"), DEFAULT_WORK_DIR);
}

QString InitConfig::loggerPath() const
{
    return pathValue(*this, QStringLiteral("loggerPath"), DEFAULT_LOGGER_PATH);
}

QString InitConfig::runPath() const
{
    return workDir() + QStringLiteral("/run");
}

unsigned InitConfig::keepLogs() const
{
    bool ok = false;
    const unsigned keep = textOf(value(QStringLiteral("keepLogs"))).trimmed().toUInt(&ok);
    return ok ? keep : DEFAULT_KEEP_LOGS;
}

QMap<QString, QString> InitConfig::ignoredLogs() const
{
    QMultiMap<QString, QString> ignored;
    if (!m_settings)
        return ignored;
    m_settings->beginGroup(QLatin1String(ignoredLogsGroup));
    const QStringList applications = m_settings->childKeys();
    for (const QString& application : applications) {
        const QStringList names = outputNames(m_settings->value(application));
        // QMultiMap::values() lists the latest insertion first; inserting
        // backwards hands the names out in the order they were written.
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            ignored.insert(application, *it);
    }
    m_settings->endGroup();
    return ignored;
}

QString InitConfig::versionsPath() const
{
    return pathValue(*this, QStringLiteral("versionsPath"), DEFAULT_VERSIONS_PATH);
}

QString InitConfig::translationsPath() const
{
    return pathValue(*this, QStringLiteral("translationsPath"), DEFAULT_TRANSLATIONS_PATH);
}

QString InitConfig::configPath() const
{
    return m_settings ? m_settings->fileName() : m_path;
}

QLocale InitConfig::locale() const
{
    const QString name = textOf(value(QStringLiteral("locale"))).trimmed();
    return name.isEmpty() ? QLocale::system() : QLocale(name);
}

void InitConfig::setlocale(const QLocale& locale)
{
    setValue(QStringLiteral("locale"), locale.name());
}

QVariant InitConfig::value(const QString& key, const QVariant& defaultValue) const
{
    return m_settings ? m_settings->value(key, defaultValue) : defaultValue;
}

void InitConfig::setValue(const QString& key, const QVariant& value)
{
    if (!m_settings) {
        reportRefusedPath(m_path);
        return;
    }
    m_settings->setValue(key, value);
    // Other readers of the file open it afresh; they must see the change now.
    m_settings->sync();
}
