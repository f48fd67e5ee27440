#include "versionmanager.h"

#include "appversion.h"
#include "initconfig.h"
#include "posixio.h"
#include "scopedfd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString VersionManager::QT_APP_NAME = QStringLiteral("Qt");
const QString VersionManager::APPLICATION_KEY = QStringLiteral("application");
const QString VersionManager::BUILD_KEY = QStringLiteral("build");
const QString VersionManager::EXEPATH_KEY = QStringLiteral("exepath");
const QString VersionManager::VERSION_KEY = QStringLiteral("version");

namespace {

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

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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
    if (!candidate.contains(VersionManager::VERSION_KEY) || !candidate.contains(VersionManager::BUILD_KEY)
            || !candidate.contains(VersionManager::APPLICATION_KEY))
        return false;
    object = candidate;
    return true;
}

// Reads one version file. Links are followed, as reading through them
// cannot harm; but only a regular file is read (a FIFO or a device put in
// the registry would block the reader or feed it without end), never
// waiting, and never more than an entry can hold.
bool readEntryFile(const QString& fileName, QByteArray& content, QString* why)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        *why = systemError(errno);
        return false;
    }
    // Checked before the open too, as opening a device can act on it.
    if (!S_ISREG(st.st_mode)) {
        *why = VersionManager::tr("not a regular file");
        return false;
    }
    posixio::ScopedFd fd(posixio::safeOpen(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0) {
        *why = systemError(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = VersionManager::tr("not a regular file");
        return false;
    }
    bool truncated = false;
    if (!posixio::readAll(fd.get(), content, VersionManager::MAX_ENTRY_BYTES, &truncated)) {
        *why = systemError(errno);
        return false;
    }
    if (truncated) {
        *why = VersionManager::tr("larger than %1 bytes").arg(VersionManager::MAX_ENTRY_BYTES);
        return false;
    }
    return true;
}

bool readObject(const QString& fileName, QJsonObject& object, QString* why)
{
    QByteArray content;
    if (!readEntryFile(fileName, content, why))
        return false;
    if (!parseObject(content, object)) {
        *why = VersionManager::tr("not a valid version entry");
        return false;
    }
    return true;
}

bool readObject(const QString& fileName, QJsonObject& object)
{
    QString unused;
    return readObject(fileName, object, &unused);
}

// The files of the versions directory in the order they are read; false
// when the directory cannot be read at all.
bool versionFiles(QFileInfoList& files, QString* errorString)
{
    const QString path = versionsPath();
    const QDir dir(path);
    if (!dir.isReadable()) {
        if (errorString)
            *errorString = VersionManager::tr("Cannot read the versions directory %1").arg(path);
        return false;
    }
    // NoSort falls back to the QDir's own order: by name, ignoring case.
    files = dir.entryInfoList(QStringList{QStringLiteral("*.ver")}, QDir::Files, QDir::NoSort);
    return true;
}

void addUnreadable(QString* errorString, const QString& fileName, const QString& why)
{
    if (!errorString)
        return;
    if (!errorString->isEmpty())
        *errorString += QLatin1Char('\n');
    *errorString += VersionManager::tr("Cannot read version file %1: %2").arg(fileName, why);
}

// Calls take(object) for every readable entry of the registry in listing
// order; the rest as loadVersions() says.
template <typename Take>
bool forEachEntry(QString* errorString, Take take)
{
    if (errorString)
        errorString->clear();
    QFileInfoList files;
    if (!versionFiles(files, errorString))
        return false;
    // A registry without a single entry is as good as none to a caller
    // that wants versions; errorString stays empty, as nothing failed.
    if (files.isEmpty())
        return false;
    bool complete = true;
    for (const QFileInfo& info : files) {
        QJsonObject object;
        QString why;
        if (!readObject(info.absoluteFilePath(), object, &why)) {
            complete = false;
            addUnreadable(errorString, info.absoluteFilePath(), why);
            continue;
        }
        take(object);
    }
    return complete;
}

// How an entry is written.
enum class WriteMode { Replace, InPlace, Refuse };

// Decides on what is at the entry's name (st, not followed) and its
// directory. A replacement is atomic but gets our owner, and the registry
// is shared: a file that another program's user owns, or that lies in a
// directory we may not change, must stay where and whose it is, and is
// rewritten in place. But only a file with this one name: in a directory
// open to all, a second name of someone else's file is a way to make us
// write into that file.
WriteMode decideWrite(const struct stat& st, const struct stat& dir, bool dirTakesNewFiles, uid_t euid, gid_t egid)
{
    if (!S_ISREG(st.st_mode))
        return WriteMode::Refuse;
    // A replacement made in dir gets our user, and the directory's group
    // when it hands its group down (set-group-ID).
    const gid_t newGroup = (dir.st_mode & S_ISGID) ? dir.st_gid : egid;
    const bool keepsOwner = st.st_uid == euid && st.st_gid == newGroup;
    if (dirTakesNewFiles && keepsOwner)
        return WriteMode::Replace;
    if (st.st_uid != euid && st.st_nlink != 1)
        return WriteMode::Refuse;
    return WriteMode::InPlace;
}

// Only the service's own user or root can have made such a link: it says
// where the entry really lives.
bool isTrustedLink(const struct stat& st)
{
    return S_ISLNK(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

mode_t creationMode()
{
    // The registry is written at start, before any thread exists, so
    // reading the umask by setting it races with nothing.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// Never creates the file, and writes only into the file that was decided
// on. Cut to zero first, so that an interrupted write leaves a prefix of an
// entry, which no reader takes for a valid one.
bool rewriteInPlace(int dirFd, const char* name, const struct stat& decided, const QByteArray& content)
{
    posixio::ScopedFd fd(posixio::safeOpenAt(dirFd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || st.st_dev != decided.st_dev || st.st_ino != decided.st_ino)
        return false;
    const bool written = ::ftruncate(fd.get(), 0) == 0 && posixio::writeAll(fd.get(), content)
            && posixio::syncFile(fd.get()) && ::fstat(fd.get(), &st) == 0 && st.st_size == content.size();
    const bool closed = posixio::safeClose(fd.release()) == 0;
    return written && closed;
}

bool replaceEntry(int dirFd, const char* name, mode_t mode, const QByteArray& content)
{
    posixio::ReplaceOptions options;
    options.mode = mode;
    return posixio::replaceFileAt(dirFd, name, content.constData(), size_t(content.size()), options) == 0;
}

// Writes content as the entry path. A link at the name is followed once,
// and only when trusted; the file it leads to is then judged like any.
bool writeEntry(const QString& path, const QByteArray& content, bool mayFollow)
{
    const QFileInfo info(path);
    posixio::ScopedFd dirFd(posixio::safeOpen(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY));
    if (!dirFd.isOpen())
        return false;
    const QByteArray name = QFile::encodeName(info.fileName());
    // O_PATH: nothing is opened for reading or writing yet, so neither a
    // FIFO nor a device can block or be acted on while we decide.
    posixio::ScopedFd entry(posixio::safeOpenAt(dirFd.get(), name.constData(), O_PATH | O_NOFOLLOW));
    if (!entry.isOpen())
        return errno == ENOENT && replaceEntry(dirFd.get(), name.constData(), creationMode(), content);
    struct stat st;
    struct stat dirStat;
    if (::fstat(entry.get(), &st) != 0 || ::fstat(dirFd.get(), &dirStat) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        if (!mayFollow || !isTrustedLink(st))
            return false;
        const QString target = info.canonicalFilePath();
        return !target.isEmpty() && writeEntry(target, content, false);
    }
    const bool dirTakesNewFiles = ::faccessat(dirFd.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
    switch (decideWrite(st, dirStat, dirTakesNewFiles, ::geteuid(), ::getegid())) {
    case WriteMode::Replace:
        return replaceEntry(dirFd.get(), name.constData(), st.st_mode & 07777, content);
    case WriteMode::InPlace:
        return rewriteInPlace(dirFd.get(), name.constData(), st, content);
    case WriteMode::Refuse:
        break;
    }
    return false;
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
    return writeEntry(versionFilePath(appName), serialize(appName, versionText, buildText, exePath), true);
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

bool VersionManager::loadVersions(QMap<QString, QVariant>& versions, bool keepApplication, QString* errorString)
{
    versions.clear();
    return forEachEntry(errorString, [&](const QJsonObject& object) {
        QVariantMap values = toVariantMap(object);
        const QString key = values.value(APPLICATION_KEY).toString();
        if (!keepApplication)
            values.remove(APPLICATION_KEY);
        versions.insert(key, QVariant(values));
    });
}

bool VersionManager::loadVersions(QMap<QString, AppVersion>& versions, QString* errorString)
{
    versions.clear();
    return forEachEntry(errorString, [&](const QJsonObject& object) {
        versions.insert(object.value(APPLICATION_KEY).toString(),
                        AppVersion(object.value(VERSION_KEY).toString(), object.value(BUILD_KEY).toString()));
    });
}

bool VersionManager::loadVersion(QString& versionText)
{
    QMap<QString, QVariant> versions;
    loadVersions(versions, true);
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
