/*
 * Lists the PID files of a directory from its raw entries. pidFileNames() does the work: it
 * filters by name, then by file type, parts the names that decode from those that do not, and
 * sorts both lists; pidFiles() and undecodableNames() each build on one of the two. Nothing is
 * kept between calls, so each call reads the directory again.
 */
#include "piddirectory.h"

#include <posixio.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTextCodec>

#include <algorithm>
#include <cstring>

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
    // Without a state, toUnicode() would replace bad bytes silently; with one it counts them in
    // invalidChars, and a sequence cut off at the end in remainingChars.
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

bool isAscii(const QByteArray& name)
{
    for (const char c : name) {
        // Where char is signed, 0xC3 would be negative and pass for ASCII without the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// QDir's order for QDir::Name | QDir::IgnoreCase: by the lower-cased
// names, equal ones by their bytes. Plain ASCII names, the rule on a
// device, are compared without decoding them.
bool isBefore(const QByteArray& a, const QByteArray& b)
{
    int byKey = 0;
    if (isAscii(a) && isAscii(b)) {
        byKey = qstricmp(a.constData(), b.constData());
    } else {
        byKey = QFile::decodeName(a).toLower().compare(QFile::decodeName(b).toLower());
    }
    // std::sort is not stable: without the byte comparison "A.pid" and "a.pid" could come out
    // either way round; with it 'A' (0x41) goes first.
    return byKey != 0 ? byKey < 0 : a < b;
}

} // namespace

QList<QByteArray> PidDirectory::pidFileNames(const QString& dir, QList<QByteArray>* undecodable)
{
    QList<QByteArray> names;
    if (undecodable)
        undecodable->clear();
    // fdopendir takes the descriptor over.
    const int fd = posixio::safeOpen(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return names;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        // Only a successful fdopendir() owns fd, so here it still has to be closed.
        posixio::safeClose(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        // Points into the entry without copying and holds only until the next readdir(), so the
        // lists get deep copies.
        const QByteArray name = QByteArray::fromRawData(entry->d_name, int(std::strlen(entry->d_name)));
        if (name.startsWith('.') || !hasPidSuffix(name))
            continue;
        struct stat st;
        // Followed, as QDir follows links: a link to a file is a file.
        if (::fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (decodes(name))
            names << QByteArray(entry->d_name);
        else if (undecodable)
            *undecodable << QByteArray(entry->d_name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end(), [](const QByteArray& a, const QByteArray& b) {
        return isBefore(a, b);
    });
    if (undecodable)
        std::sort(undecodable->begin(), undecodable->end());
    return names;
}

QFileInfoList PidDirectory::pidFiles(const QString& dir)
{
    QFileInfoList files;
    const QString prefix = dir + QLatin1Char('/');
    for (const QByteArray& name : pidFileNames(dir))
        files << QFileInfo(prefix + QFile::decodeName(name));
    return files;
}

bool PidDirectory::isUndecodablePidName(const QByteArray& name)
{
    // Judges the name alone; unlike pidFileNames(), it does not ask whether a regular file is
    // behind it.
    return !name.startsWith('.') && hasPidSuffix(name) && !decodes(name);
}

QList<QByteArray> PidDirectory::undecodableNames(const QString& dir)
{
    QList<QByteArray> undecodable;
    pidFileNames(dir, &undecodable);
    return undecodable;
}

// Expects a bare file name: "foo.bar.pid" gives "foo", but a directory in front would stay in the
// result.
QString PidDirectory::appName(const QString& fileName)
{
    // QFileInfo::baseName(): up to the first dot.
    return fileName.section(QLatin1Char('.'), 0, 0);
}

QString PidDirectory::appName(const QFileInfo& file)
{
    return file.baseName();
}
