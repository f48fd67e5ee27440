#include "versionmanager.h"

#include "appversion.h"
#include "initconfig.h"
#include "posixio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString VersionManager::QT_APP_NAME = QStringLiteral("Qt");

namespace {

const QString APPLICATION_KEY = QStringLiteral("application");
const QString BUILD_KEY = QStringLiteral("build");
const QString EXEPATH_KEY = QStringLiteral("exepath");
const QString VERSION_KEY = QStringLiteral("version");

// Read afresh on every call: the configuration may change while the
// program runs, and KELTO_CONFIG may point elsewhere.
QString versionsPath()
{
    return InitConfig(QString::fromLatin1(InitConfig::DEVICE_CONFIG)).versionsPath();
}

QString versionFilePath(const QString& appName)
{
    // One arg() call, so that a "%" in either part is never substituted.
    return QStringLiteral("%1/%2.ver").arg(versionsPath(), appName);
}

QVariant toVariant(const QJsonValue& value);

// Every number a double and null an invalid QVariant, whatever the Qt version:
// QJsonObject::toVariantMap() of Qt 5.15 gives whole numbers as qlonglong and
// null as std::nullptr_t, which differs from older Qt 5.
QVariantMap toVariantMap(const QJsonObject& object)
{
    QVariantMap map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        map.insert(it.key(), toVariant(it.value()));
    return map;
}

QVariant toVariant(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : value.toArray())
            list.append(toVariant(element));
        return list;
    }
    case QJsonValue::Object:
        return toVariantMap(value.toObject());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

bool parseObject(const QByteArray& content, QJsonObject& object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    // An array has no members, so it fails the checks below.
    const QJsonObject candidate = document.object();
    if (!candidate.contains(VERSION_KEY) || !candidate.contains(BUILD_KEY)
            || !candidate.contains(APPLICATION_KEY))
        return false;
    object = candidate;
    return true;
}

bool readObject(const QString& fileName, QJsonObject& object)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return parseObject(file.readAll(), object);
}

// The files of the versions directory in the order they are read.
QFileInfoList versionFiles()
{
    // NoSort falls back to the QDir's own order: by name, ignoring case.
    return QDir(versionsPath()).entryInfoList(QStringList{QStringLiteral("*.ver")},
                                              QDir::Files, QDir::NoSort);
}

// The owner and group a replacement made in dir would get: ours, with the
// directory's group when it hands its group down (set-group-ID).
bool replacementKeepsOwner(const struct stat& file, const struct stat& dir)
{
    const gid_t newGroup = (dir.st_mode & S_ISGID) ? dir.st_gid : ::getegid();
    return file.st_uid == ::geteuid() && file.st_gid == newGroup;
}

// Empty when the file may be replaced atomically: it does not exist yet (a
// directory that refuses a new file makes the save fail, as it should), or
// the directory takes a new file and the new file keeps the old one's
// owner and group. Otherwise why it is written in place: the registry is
// shared, and a file that another program's user owns, or that lies in a
// directory only root may change, must stay where and whose it is.
QString inPlaceReason(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray dir = QFile::encodeName(QFileInfo(path).path());
    struct stat fileStat;
    struct stat dirStat;
    if (::stat(file.constData(), &fileStat) != 0 || ::stat(dir.constData(), &dirStat) != 0)
        return QString();
    if (::faccessat(AT_FDCWD, dir.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        return VersionManager::tr("The versions directory %1 does not allow replacing %2: it is rewritten in place")
                .arg(QFile::decodeName(dir), path);
    }
    if (!replacementKeepsOwner(fileStat, dirStat))
        return VersionManager::tr("%1 belongs to another user or group: it is rewritten in place").arg(path);
    return QString();
}

// Readers must never see a partial file, and a failed write must leave the
// old one whole. Unbuffered: with a buffer, the last bytes are only written
// inside commit(), and a short write there still renames the truncated
// file over the old one.
bool replaceFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(content) != content.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Never creates the file. Cut to zero first, so that an interrupted write
// leaves a prefix of an entry, which no reader takes for a valid one. A file
// that cannot be opened fails silently, as any failed open does.
bool rewriteInPlace(const QString& path, const QByteArray& content, const QString& reason)
{
    const int fd = posixio::safeOpen(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
    if (fd == -1)
        return false;
    qWarning() << reason;
    struct stat st;
    const bool written = posixio::writeAll(fd, content) && posixio::syncFile(fd) && ::fstat(fd, &st) == 0
            && st.st_size == content.size();
    const bool closed = posixio::safeClose(fd) == 0;
    return written && closed;
}

} // namespace

QByteArray VersionManager::serialize(const QString& appName, const QString& versionText,
                                     const QString& buildText, const QString& exePath)
{
    QJsonObject object;
    object.insert(APPLICATION_KEY, appName);
    object.insert(BUILD_KEY, buildText);
    object.insert(EXEPATH_KEY, exePath);
    object.insert(VERSION_KEY, versionText);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool VersionManager::parse(const QByteArray& content, QMap<QString, QVariant>& values)
{
    QJsonObject object;
    if (!parseObject(content, object))
        return false;
    values = toVariantMap(object);
    return true;
}

bool VersionManager::saveAppVersion(const QString& appName, const QString& versionText,
                                    const QString& buildText, const QString& exePath)
{
    const QByteArray content = serialize(appName, versionText, buildText, exePath);
    const QString path = versionFilePath(appName);
    const QString reason = inPlaceReason(path);
    if (reason.isEmpty())
        return replaceFile(path, content);
    return rewriteInPlace(path, content, reason);
}

bool VersionManager::saveAppVersion(int argc, char** argv)
{
    if (argc < 1 || !argv)
        return false;
    const QString exePath = QString::fromLocal8Bit(argv[0]);
    if (!QFileInfo::exists(exePath))
        return false;
    return saveAppVersion(QStringLiteral("tendwell"), AppVersion::VERSION, AppVersion::BUILD, exePath);
}

bool VersionManager::saveQtVersion()
{
    return saveAppVersion(QT_APP_NAME, QString::fromLatin1(qVersion()), QString(), QString());
}

bool VersionManager::loadVersionFromFile(const QString& fileName, QString& appName, AppVersion& appVersion)
{
    QJsonObject object;
    if (!readObject(fileName, object))
        return false;
    appName = object.value(APPLICATION_KEY).toString();
    appVersion = AppVersion(object.value(VERSION_KEY).toString(), object.value(BUILD_KEY).toString());
    return true;
}

bool VersionManager::loadVersionFromFile(const QString& fileName, QMap<QString, QVariant>& values)
{
    QJsonObject object;
    if (!readObject(fileName, object))
        return false;
    values = toVariantMap(object);
    return true;
}

bool VersionManager::loadVersion(const QString& appName, QMap<QString, QVariant>& values)
{
    return loadVersionFromFile(versionFilePath(appName), values);
}

bool VersionManager::loadVersions(QMap<QString, QVariant>& versions, bool keepApplication)
{
    versions.clear();
    const QFileInfoList files = versionFiles();
    if (files.isEmpty())
        return false;
    for (const QFileInfo& info : files) {
        QMap<QString, QVariant> values;
        if (!loadVersionFromFile(info.absoluteFilePath(), values))
            return false;
        const QString key = values.value(APPLICATION_KEY).toString();
        if (!keepApplication)
            values.remove(APPLICATION_KEY);
        versions.insert(key, QVariant(values));
    }
    return true;
}

bool VersionManager::loadVersions(QMap<QString, AppVersion>& versions)
{
    versions.clear();
    const QFileInfoList files = versionFiles();
    if (files.isEmpty())
        return false;
    for (const QFileInfo& info : files) {
        QString appName;
        AppVersion appVersion;
        if (!loadVersionFromFile(info.absoluteFilePath(), appName, appVersion))
            return false;
        versions.insert(appName, appVersion);
    }
    return true;
}

bool VersionManager::loadVersion(QString& versionText)
{
    QMap<QString, QVariant> versions;
    if (!loadVersions(versions, true))
        return false;
    QList<AppVersion> found;
    for (auto it = versions.constBegin(); it != versions.constEnd(); ++it) {
        if (it.key() == QT_APP_NAME)
            continue;
        const QMap<QString, QVariant> entry = it.value().toMap();
        found.append(AppVersion(entry.value(VERSION_KEY).toString(), entry.value(BUILD_KEY).toString()));
    }
    if (found.isEmpty())
        return false;
    std::sort(found.begin(), found.end());
    versionText = found.last().version();
    return true;
}
