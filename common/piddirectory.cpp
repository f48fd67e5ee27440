#include "piddirectory.h"

#include <posixio.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTextCodec>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char pidFilePattern[] = "*.pid";
const char pidSuffix[] = ".pid";

// The test QDir itself makes before it lists an entry at all.
bool decodes(const QByteArray& name)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    if (codec == nullptr)
        return true;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    codec->toUnicode(name.constData(), name.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

bool hasPidSuffix(const QByteArray& name)
{
    const int suffixLength = int(sizeof pidSuffix) - 1;
    return name.size() >= suffixLength
            && qstricmp(name.right(suffixLength).constData(), pidSuffix) == 0;
}

} // namespace

QFileInfoList PidDirectory::pidFiles(const QString& dir)
{
    // QDir::Files leaves out directories, hidden entries and special files.
    return QDir(dir).entryInfoList(QStringList{QString::fromLatin1(pidFilePattern)},
                                   QDir::Files, QDir::Name | QDir::IgnoreCase);
}

bool PidDirectory::isUndecodablePidName(const QByteArray& name)
{
    return !name.startsWith('.') && hasPidSuffix(name) && !decodes(name);
}

QList<QByteArray> PidDirectory::undecodableNames(const QString& dir)
{
    QList<QByteArray> names;
    const int fd = posixio::safeOpen(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return names;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        posixio::safeClose(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        struct stat st;
        // Followed, as QDir follows links: a link to a file is a file.
        if (isUndecodablePidName(name) && ::fstatat(fd, entry->d_name, &st, 0) == 0
                && S_ISREG(st.st_mode))
            names << name;
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

QString PidDirectory::appName(const QFileInfo& file)
{
    return file.baseName();
}
