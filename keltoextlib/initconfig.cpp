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

// Pure: QSettings reads the whole file into memory, in every reader, at
// every check. A device configuration is a few KB; anything near this is
// not one.
bool isReadableSize(off_t size)
{
    return size <= off_t(InitConfig::MAX_CONFIG_BYTES);
}

// Every reader makes its own InitConfig, several per start and one per
// check: the same refused path is reported once per process.
void reportRefusedPath(const QString& path, const QString& why)
{
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    if (reported.contains(path))
        return;
    reported.insert(path);
    const QString application = QCoreApplication::applicationName();
    const QString line = (application.isEmpty() ? QStringLiteral("configuration") : application)
            + QStringLiteral(": configuration \"%1\" %2 and is not read; the defaults apply\n")
                      .arg(escapeForLog(path), why);
    posixio::writeAll(STDERR_FILENO, line.toUtf8());
}

// A missing or unreadable file is usable: QSettings gives the defaults for
// it, and setValue() may create it. Between this look and QSettings' own open the
// name could still be swapped or the file grow; that needs write access to
// the configuration, which is the device's own. Empty when usable, else why not.
QString refusal(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    if (!isReadableKind(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (!isReadableSize(st.st_size))
        return QStringLiteral("is larger than %1 bytes").arg(InitConfig::MAX_CONFIG_BYTES);
    return QString();
}

} // namespace

InitConfig::InitConfig(const QString& path)
    : m_path(effectivePath(path))
{
    const QString why = refusal(m_path);
    if (why.isEmpty())
        m_settings.reset(new QSettings(m_path, QSettings::IniFormat));
    else
        reportRefusedPath(m_path, why);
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
        const QString why = refusal(m_path);
        reportRefusedPath(m_path, why.isEmpty() ? QStringLiteral("could not be used") : why);
        return;
    }
    m_settings->setValue(key, value);
    // Other readers of the file open it afresh; they must see the change now.
    m_settings->sync();
}
