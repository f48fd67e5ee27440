#include "checkstatefile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef QMap<QString, QVariant> KeyValues;

// The state of the file being replaced.
struct OldFile
{
    QByteArray content;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

mode_t currentUmask()
{
    // Read from /proc: calling umask() to query it would briefly change
    // the mask for every other thread of the service.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

bool readAll(int fd, QByteArray& content)
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(buffer, int(n));
    }
}

bool readOldFile(const QString& path, OldFile& old)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            return false;
        old.mode = 0666 & ~currentUmask();
        old.owner = ::geteuid();
        old.group = ::getegid();
        return true;
    }
    struct stat st = {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAll(fd, old.content);
    ::close(fd);
    old.mode = st.st_mode & 07777;
    old.owner = st.st_uid;
    old.group = st.st_gid;
    return ok;
}

// A new, empty, uniquely named file next to path; its name in fileName.
bool createSibling(const QString& path, const QByteArray& content, QString& fileName)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        return false;
    fileName = file.fileName();
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

bool writeValue(const QString& fileName, const QString& group, const QString& key,
                const QString& value, KeyValues& oldValues)
{
    QSettings settings(fileName, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    const QStringList keys = settings.allKeys();
    for (const QString& k : keys)
        oldValues.insert(k, settings.value(k));
    settings.beginGroup(group);
    const QString fullKey = settings.group().isEmpty() ? key : settings.group() + QLatin1Char('/') + key;
    settings.setValue(key, value);
    settings.endGroup();
    settings.sync();
    oldValues.remove(fullKey);
    return settings.status() == QSettings::NoError;
}

// Reads the file back. The name must never have been opened by QSettings
// in this process: QSettings answers a known name from its cache, which
// would hide a file the write left short.
bool holdsValues(const QString& fileName, const QString& group, const QString& key,
                 const QString& value, const KeyValues& oldValues)
{
    QSettings settings(fileName, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    for (KeyValues::const_iterator it = oldValues.constBegin(); it != oldValues.constEnd(); ++it) {
        if (settings.value(it.key()) != it.value())
            return false;
    }
    settings.beginGroup(group);
    const QVariant stored = settings.value(key);
    settings.endGroup();
    return stored.isValid() && stored.toString() == value;
}

bool syncDirectory(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool finishFile(const QString& fileName, const OldFile& old)
{
    const QByteArray name = QFile::encodeName(fileName);
    if (::chown(name.constData(), old.owner, old.group) != 0) {
        // Keeping another user's ownership needs privileges the service may
        // not have; the content matters more than the owner.
    }
    // No sync of its own: QSettings wrote the content through QSaveFile,
    // which synced it, and the renames keep that inode.
    return ::chmod(name.constData(), old.mode) == 0;
}

void removeFiles(const QStringList& fileNames)
{
    for (const QString& f : fileNames) {
        if (!f.isEmpty())
            QFile::remove(f);
    }
}

} // namespace

bool CheckStateFile::save(const QString& path, const QString& group, const QString& key,
                          const QString& value)
{
    OldFile old;
    if (!readOldFile(path, old))
        return false;

    // The value is written into a copy, which is then renamed to a second
    // fresh name so that it can be read back uncached before it replaces
    // the file.
    QString written;
    QString verified;
    KeyValues oldValues;
    if (!createSibling(path, old.content, written)
            || !writeValue(written, group, key, value, oldValues)
            || !createSibling(path, QByteArray(), verified)
            || ::rename(QFile::encodeName(written).constData(),
                        QFile::encodeName(verified).constData()) != 0) {
        removeFiles(QStringList() << written << verified);
        return false;
    }
    if (!holdsValues(verified, group, key, value, oldValues)
            || !finishFile(verified, old)
            || ::rename(QFile::encodeName(verified).constData(),
                        QFile::encodeName(path).constData()) != 0) {
        removeFiles(QStringList() << verified);
        return false;
    }
    return syncDirectory(QFileInfo(path).absolutePath());
}
