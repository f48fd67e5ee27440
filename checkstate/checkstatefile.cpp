#include "checkstatefile.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

const char CheckStateFile::FILE_NAME[] = "watcher.dat";
const char CheckStateFile::LAST_CHECK_KEY[] = "lastCheckDt";
const char CheckStateFile::LAST_ERROR_KEY[] = "lastErrorDt";

namespace {

const char temporaryInfix[] = ".tmp.";
const int maxLinkHops = 8;
const int maxNameAttempts = 100;
// The smallest unit in which a file system drops unsynced data.
const int fileSystemBlock = 4096;

enum class Fault { None, Io, TooLarge, Malformed };

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// Texts that both the service's log (plain, never translated) and tools
// that show the state (translated, as all they print) take from here.
QString shownText(const char* source, bool translated)
{
    return translated ? QCoreApplication::translate("CheckStateFile", source) : QString::fromLatin1(source);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Follows symbolic links from path to the file that is really meant, but
// only links that the service's own user or root made: anyone else's link
// could point the service's writes at a file of their choosing. refused
// tells a refused link from other faults.
QString linkTarget(const QString& link)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(encoded(link).constData(), target.data(), size_t(target.size()));
    if (n <= 0 || n >= target.size())
        return QString();
    target.truncate(int(n));
    const QString name = QFile::decodeName(target);
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QFileInfo(link).absolutePath() + QLatin1Char('/') + name;
}

bool resolve(const QString& path, CheckStateFile::Location& where, QString& error, bool& refused,
             bool translated = false)
{
    refused = false;
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop <= maxLinkHops; ++hop) {
        struct stat st;
        const bool found = ::lstat(encoded(current).constData(), &st) == 0;
        if (!found && errno != ENOENT) {
            error = shownText(QT_TRANSLATE_NOOP("CheckStateFile",
                                           "Cannot examine %1: %2"), translated).arg(current, systemError(errno));
            return false;
        }
        if (!found || !S_ISLNK(st.st_mode)) {
            const QFileInfo info(current);
            where.dir = info.absolutePath();
            where.name = info.fileName();
            return true;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            refused = true;
            error = shownText(QT_TRANSLATE_NOOP("CheckStateFile",
                                           "Check-state file %1 is a symbolic link of user %2; it is not followed"),
                         translated)
                            .arg(current)
                            .arg(st.st_uid);
            return false;
        }
        current = linkTarget(current);
        if (current.isEmpty()) {
            error = shownText(QT_TRANSLATE_NOOP("CheckStateFile",
                                           "Cannot examine %1: %2"), translated).arg(path, systemError(errno));
            return false;
        }
    }
    error = shownText(QT_TRANSLATE_NOOP("CheckStateFile", "Check-state file %1 leads through too many symbolic links"),
                 translated)
                    .arg(path);
    return false;
}

// A file that grew shortly before a power cut can come back with its new
// length but without its new bytes, which then read as zeros: the file
// system makes the size durable on its own schedule, and an append that
// was not synced may not have reached the disk, wholly or block by block.
// That leaves zeros to the end of the file, or zeros over at least one
// whole block with text of the same append after them; whatever follows
// the first zero then was never synced, and what stands before it, up to
// its last whole line, is what the disk kept. Any other zero byte is data
// (the service never writes one, but others may), read as QSettings reads
// it. text's own length when it holds no such loss.
int lengthBeforeLostTail(const QByteArray& text)
{
    const int zero = text.indexOf('\0');
    if (zero < 0)
        return text.size();
    int end = zero;
    while (end < text.size() && text.at(end) == '\0')
        ++end;
    const int firstWholeBlock = (zero + fileSystemBlock - 1) / fileSystemBlock * fileSystemBlock;
    if (end < text.size() && firstWholeBlock + fileSystemBlock > end)
        return text.size();
    return zero == 0 ? 0 : text.lastIndexOf('\n', zero - 1) + 1;
}

// Reads the file name in dirFd into sections, and its bytes into text;
// st receives what the read file was. A missing file is not a fault:
// exists is then false. A file that is not valid INI still gives what
// QSettings would read of it.
bool readSections(int dirFd, const CheckStateFile::Location& where, CheckStateSections& sections,
                  QByteArray& text, bool& exists, struct stat& st, Fault& fault, QString& error,
                  bool translated = false)
{
    sections.clear();
    text.clear();
    fault = Fault::None;
    exists = false;
    // O_NONBLOCK: a FIFO planted in place of the file must not hang the
    // service; it is refused below as not a regular file.
    const posixio::ScopedFd fd(posixio::safeOpenAt(dirFd, encoded(where.name).constData(),
                                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) {
        if (errno == ENOENT)
            return true;
        fault = Fault::Io;
        error = shownText(QT_TRANSLATE_NOOP("CheckStateFile",
                                           "Cannot open %1: %2"), translated).arg(where.path(), systemError(errno));
        return false;
    }
    exists = true;
    bool truncated = false;
    bool ok = ::fstat(fd.get(), &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        fault = Fault::Io;
        error = shownText(QT_TRANSLATE_NOOP("CheckStateFile",
                                           "Check-state file %1 is not a regular file"), translated).arg(where.path());
        return false;
    }
    // The size is checked first, so that a huge sparse file costs nothing;
    // the bounded read catches a file that grows meanwhile.
    if (ok && st.st_size <= CheckStateFile::MAX_SIZE)
        ok = posixio::readAll(fd.get(), text, CheckStateFile::MAX_SIZE, &truncated);
    if (!ok) {
        fault = Fault::Io;
        error = shownText(QT_TRANSLATE_NOOP("CheckStateFile",
                                           "Cannot read %1: %2"), translated).arg(where.path(), systemError(errno));
        return false;
    }
    if (st.st_size > CheckStateFile::MAX_SIZE || truncated) {
        fault = Fault::TooLarge;
        error = shownText(QT_TRANSLATE_NOOP("CheckStateFile",
                                           "larger than %1 bytes"), translated).arg(CheckStateFile::MAX_SIZE);
        text.clear();
        return false;
    }
    const int kept = lengthBeforeLostTail(text);
    if (!sections.parse(kept == text.size() ? text : text.left(kept), error)) {
        fault = Fault::Malformed;
        return false;
    }
    return true;
}

// Renames the file aside under a name not yet taken; never replaces or
// deletes anything.
bool keepAside(int dirFd, const QString& name, QString& keptName, QString& error)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int failure = EEXIST;
    for (int attempt = 1; attempt <= maxNameAttempts && failure == EEXIST; ++attempt) {
        keptName = CheckStateFile::keptAsideName(name, stamp, attempt);
        failure = posixio::renameNoReplaceAt(dirFd, encoded(name).constData(), dirFd, encoded(keptName).constData());
    }
    if (failure == 0)
        return true;
    error = systemError(failure);
    return false;
}

// pwrite(2) of all of data at offset, going on after short writes and
// EINTR; a write that makes no progress counts as ENOSPC.
bool writeAllAt(int fd, const QByteArray& data, off_t offset)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool CheckStateFile::isTemporaryName(const QString& name, const QString& fileName)
{
    const QString prefix = fileName + QLatin1String(temporaryInfix);
    if (name.size() != prefix.size() + posixio::temporaryRandomLength || !name.startsWith(prefix))
        return false;
    for (int i = prefix.size(); i < name.size(); ++i) {
        if (!isNameCharacter(name.at(i)))
            return false;
    }
    return true;
}

QString CheckStateFile::keptAsideName(const QString& fileName, const QString& stamp, int attempt)
{
    QString name = fileName + QStringLiteral(".bad-") + stamp;
    if (attempt > 1)
        name += QLatin1Char('-') + QString::number(attempt);
    return name;
}

CheckStateFile::Identity CheckStateFile::identityOf(const struct stat& st)
{
    Identity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.mtimeSec = st.st_mtim.tv_sec;
    identity.mtimeNsec = st.st_mtim.tv_nsec;
    return identity;
}

bool CheckStateFile::load(const QString& path, CheckStateSections& out, QString& error)
{
    out.clear();
    Location where;
    bool refused = false;
    if (!resolve(path, where, error, refused, true))
        return false;
    const posixio::ScopedFd dirFd(posixio::safeOpen(encoded(where.dir).constData(), O_RDONLY | O_DIRECTORY));
    if (!dirFd.isOpen()) {
        if (errno == ENOENT)
            return true;
        error = tr("Cannot open %1: %2").arg(where.dir, systemError(errno));
        return false;
    }
    bool exists = false;
    struct stat st;
    Fault fault = Fault::None;
    QByteArray text;
    const bool ok = readSections(dirFd.get(), where, out, text, exists, st, fault, error, true);
    if (fault == Fault::TooLarge || fault == Fault::Malformed)
        error = tr("Check-state file %1 cannot be used: %2").arg(where.path(), error);
    return ok;
}

bool CheckStateFile::save(const QString& path, const QString& group, const Values& values, QString* errorString)
{
    QString error;
    const bool ok = write(path, group, values, true, error);
    if (errorString)
        *errorString = ok ? QString() : error;
    return ok;
}

bool CheckStateFile::record(const QString& path, const QString& group, const Values& values, QString* errorString)
{
    QString error;
    const bool ok = write(path, group, values, false, error);
    if (errorString)
        *errorString = ok ? QString() : error;
    return ok;
}

bool CheckStateFile::save(const QString& path, const QString& group, const QString& key, const QString& value)
{
    CheckStateFile file;
    return file.save(path, group, {{key, value}});
}

void CheckStateFile::setSupervised(const QSet<QString>& sections)
{
    m_supervised = sections;
    m_supervisedKnown = true;
}

bool CheckStateFile::openDirectory(const QString& path, Location& where, posixio::ScopedFd& dirFd, QString& error)
{
    bool refused = false;
    if (!resolve(path, where, error, refused))
        return false;
    dirFd.reset(posixio::safeOpen(encoded(where.dir).constData(), O_RDONLY | O_DIRECTORY));
    if (!dirFd.isOpen())
        error = QStringLiteral("Cannot open %1: %2").arg(where.dir, systemError(errno));
    return dirFd.isOpen();
}

bool CheckStateFile::write(const QString& path, const QString& group, const Values& values, bool durable,
                           QString& error)
{
    bool ok = false;
    m_grew = false;
    if (!writeOpenFile(path, group, values, durable, error, ok)) {
        Location where;
        posixio::ScopedFd dirFd;
        ok = openDirectory(path, where, dirFd, error) && writeIn(dirFd.get(), where, group, values, durable, error);
        // Kept open for the next write only for an absolute name that is no
        // link: a link's target, or a relative name's directory, can change
        // under the same name.
        if (ok && m_open.isOpen() && m_openWhere.path() == where.path())
            m_openPath = QDir::isAbsolutePath(path) && QFileInfo(path).absoluteFilePath() == where.path() ? path
                                                                                                         : QString();
    }
    if (!ok) {
        m_valid = false;
        closeOpenFile();
    }
    report(ok, path, error);
    return ok;
}

// A pass writes the same file again and again: while path still names,
// with no link, the file this object last wrote, unchanged since, one
// lstat stands for finding the file, opening its directory and the file,
// and examining both. false, with nothing done, when that is not so or
// the values do not fit in place; the caller then takes the long way.
bool CheckStateFile::writeOpenFile(const QString& path, const QString& group, const Values& values, bool durable,
                                   QString& error, bool& ok)
{
    if (!m_open.isOpen() || m_openPath.isEmpty() || path != m_openPath || !m_valid || !m_layoutKnown)
        return false;
    struct stat st;
    if (::lstat(encoded(m_openWhere.path()).constData(), &st) != 0 || !S_ISREG(st.st_mode)
            || !(identityOf(st) == m_known) || st.st_dev != m_openDevice || st.st_ino != m_openInode)
        return false;
    const QStringList keys = setValues(group, values);
    if (keys.isEmpty())
        return false;
    const Outcome patched = patch(-1, m_openWhere, group, keys, durable, error);
    if (patched == Outcome::NotPossible)
        return false;
    ok = patched == Outcome::Done;
    return true;
}

QStringList CheckStateFile::setValues(const QString& group, const Values& values)
{
    QStringList keys;
    for (const auto& value : values) {
        if (m_sections.setValue(group, value.first, value.second))
            keys << value.first;
    }
    if (!keys.isEmpty())
        m_writing = CheckStateSections::sectionOf(group, keys.first());
    return keys;
}

bool CheckStateFile::openForPatch(int dirFd, const Location& where)
{
    if (m_open.isOpen() && m_openWhere.path() == where.path() && m_openDevice == m_known.device
            && m_openInode == m_known.inode)
        return true;
    closeOpenFile();
    if (dirFd < 0)
        return false;
    posixio::ScopedFd fd(posixio::safeOpenAt(dirFd, encoded(where.name).constData(),
                                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !(identityOf(st) == m_known))
        return false;
    m_open = std::move(fd);
    m_openDevice = st.st_dev;
    m_openInode = st.st_ino;
    m_openWhere = where;
    return true;
}

void CheckStateFile::closeOpenFile()
{
    m_open.reset();
    m_openPath.clear();
}

bool CheckStateFile::commit(const QString& path, QString* errorString)
{
    // A pass ends here: its next one finds the file by its name again.
    closeOpenFile();
    m_writing.clear();
    m_grew = false;
    if (errorString)
        errorString->clear();
    if (!m_unsynced && m_tidy)
        return true;
    QString error;
    Location where;
    posixio::ScopedFd dirFd;
    const bool ok = openDirectory(path, where, dirFd, error) && commitIn(dirFd.get(), where, error);
    if (!ok)
        m_valid = false;
    report(ok, path, error);
    if (errorString && !ok)
        *errorString = error;
    return ok;
}

bool CheckStateFile::writeIn(int dirFd, const Location& where, const QString& group, const Values& values,
                             bool durable, QString& error)
{
    bool exists = false;
    struct stat st;
    if (!refresh(dirFd, where, exists, st, error))
        return false;
    const QStringList keys = setValues(group, values);
    if (exists && m_layoutKnown && !keys.isEmpty()) {
        const Outcome patched = patch(dirFd, where, group, keys, durable, error);
        if (patched != Outcome::NotPossible)
            return patched == Outcome::Done;
    }
    return replaceAll(dirFd, where, exists ? &st : nullptr, error);
}

bool CheckStateFile::commitIn(int dirFd, const Location& where, QString& error)
{
    bool exists = false;
    struct stat st;
    if (!refresh(dirFd, where, exists, st, error))
        return false;
    if (!exists || !m_tidy)
        return replaceAll(dirFd, where, exists ? &st : nullptr, error);
    if (!m_unsynced)
        return true;
    const posixio::ScopedFd fd(posixio::safeOpenAt(dirFd, encoded(where.name).constData(),
                                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen() || ::fdatasync(fd.get()) != 0) {
        error = QStringLiteral("Cannot sync %1: %2").arg(where.path(), systemError(errno));
        return false;
    }
    m_unsynced = false;
    return true;
}

// Writes the changed values into the file as it stands: over the old
// values when each keeps its width, else appended under the section's
// header again. NotPossible when neither keeps the file small and sound.
CheckStateFile::Outcome CheckStateFile::patch(int dirFd, const Location& where, const QString& group,
                                              const QStringList& keys, bool durable, QString& error)
{
    QList<QPair<CheckStateSections::Span, QByteArray>> writes;
    for (const QString& key : keys) {
        const auto span = m_spans.constFind(CheckStateSections::spanKey(group, key));
        const QByteArray text = m_sections.valueText(group, key);
        if (span == m_spans.cend() || span->length != text.size()) {
            writes.clear();
            break;
        }
        writes.append({span.value(), text});
    }
    CheckStateSections::Spans added;
    QByteArray appended;
    // Appending is for the many changes of a pass, tidied once at its end:
    // what must be durable at once gets the clean text, unless the file is
    // untidy anyway, as in a pass that met new programs.
    if (writes.isEmpty()) {
        if (durable && m_tidy)
            return Outcome::NotPossible;
        appended = m_sections.appendText(group, keys, &added);
        if (appended.isEmpty() || m_known.size + 1 + appended.size() > MAX_SIZE)
            return Outcome::NotPossible;
        if (m_known.size > 0)
            appended.prepend('\n');
        writes.append({CheckStateSections::Span{int(m_known.size), appended.size()}, appended});
    }
    if (!openForPatch(dirFd, where))
        return Outcome::NotPossible;
    const int fd = m_open.get();
    struct stat st;
    for (const auto& piece : writes) {
        if (!writeAllAt(fd, piece.second, piece.first.offset)) {
            const int failure = errno;
            // A part of an appended piece would be a line cut short.
            if (!appended.isEmpty() && ::ftruncate(fd, m_known.size) != 0)
                m_layoutKnown = false;
            error = QStringLiteral("Cannot write %1: %2").arg(where.path(), systemError(failure));
            return Outcome::Failed;
        }
    }
    if (durable && ::fdatasync(fd) != 0) {
        error = QStringLiteral("Cannot sync %1: %2").arg(where.path(), systemError(errno));
        return Outcome::Failed;
    }
    if (::fstat(fd, &st) != 0) {
        error = QStringLiteral("Cannot examine %1: %2").arg(where.path(), systemError(errno));
        return Outcome::Failed;
    }
    const int appendedAt = int(m_known.size) + (m_known.size > 0 ? 1 : 0);
    for (auto span = added.cbegin(); span != added.cend(); ++span)
        m_spans.insert(span.key(), CheckStateSections::Span{appendedAt + span->offset, span->length});
    if (!appended.isEmpty()) {
        m_tidy = false;
        m_grew = true;
    }
    m_known = identityOf(st);
    m_unsynced = !durable;
    return Outcome::Done;
}

// A text past MAX_SIZE would be refused by the next read, and with it
// every time the file holds: sections nobody supervises now make room
// instead, the longest unchecked first, with room left for the next ones.
bool CheckStateFile::fitWithinBound(const Location& where, CheckStateSections::Spans& spans, QByteArray& text,
                                    QString& error)
{
    if (text.size() <= MAX_SIZE)
        return true;
    QStringList dropped;
    qint64 freed = 0;
    if (m_supervisedKnown) {
        QSet<QString> kept = m_supervised;
        kept.insert(m_writing);
        dropped = m_sections.longestUnchecked(kept, QLatin1String(LAST_CHECK_KEY), text.size() - TRIMMED_SIZE, freed);
    }
    if (text.size() - freed > MAX_SIZE) {
        error = QStringLiteral("Cannot write %1: it would be larger than %2 bytes with the sections of the programs "
                               "supervised now alone")
                        .arg(where.path()).arg(MAX_SIZE);
        return false;
    }
    m_sections.remove(dropped);
    text = m_sections.toText(&spans);
    qWarning() << QStringLiteral("Check-state file %1 would be larger than %2 bytes: removed the sections of %3 "
                                 "programs not supervised now, the longest unchecked first")
                          .arg(where.path()).arg(MAX_SIZE).arg(dropped.size());
    return true;
}

// Replaces the file by the clean text of the sections, durably.
bool CheckStateFile::replaceAll(int dirFd, const Location& where, const struct stat* old, QString& error)
{
    CheckStateSections::Spans spans;
    QByteArray text = m_sections.toText(&spans);
    if (!fitWithinBound(where, spans, text, error)) {
        // The values just set are not on disk: read the file again next
        // time rather than keep them in memory past the bound.
        m_valid = false;
        return false;
    }
    Identity written;
    closeOpenFile();
    if (!replace(dirFd, where, text, old, written, error)) {
        // The file on disk is the old one: read it again next time, so a
        // lost value stays lost rather than coming back later.
        m_valid = false;
        return false;
    }
    m_spans = spans;
    m_layoutKnown = true;
    m_tidy = true;
    m_unsynced = false;
    m_grew = true;
    if (m_sections.changesWhenReadBack()) {
        QString ignored;
        m_sections.parse(text, ignored);
        m_layoutKnown = false;
    }
    m_knownPath = where.path();
    m_known = written;
    m_valid = true;
    if (!posixio::syncDirectoryFd(dirFd)) {
        error = QStringLiteral("Cannot sync %1: %2").arg(where.dir, systemError(errno));
        return false;
    }
    return true;
}

// Makes the sections in memory those of the file as it is now, reading it
// only when it is not the file last written or read. A file that cannot
// be used is kept aside and the sections start with what could be read.
bool CheckStateFile::refresh(int dirFd, const Location& where, bool& exists, struct stat& st, QString& error)
{
    exists = ::fstatat(dirFd, encoded(where.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        error = QStringLiteral("Cannot examine %1: %2").arg(where.path(), systemError(errno));
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        error = QStringLiteral("Check-state file %1 is not a regular file").arg(where.path());
        return false;
    }
    if (m_valid && exists && m_knownPath == where.path() && identityOf(st) == m_known)
        return true;
    const bool wasOurs = m_valid && exists && m_knownPath == where.path() && st.st_dev == m_known.device
            && st.st_ino == m_known.inode;
    closeOpenFile();
    m_valid = false;
    m_layoutKnown = false;
    m_tidy = false;
    Fault fault = Fault::None;
    QByteArray text;
    if (readSections(dirFd, where, m_sections, text, exists, st, fault, error)) {
        m_knownPath = where.path();
        m_known = identityOf(st);
        m_valid = exists;
        // The lost bytes stay in text, so that the layout is not taken for
        // known: the next write gives the file its clean text again.
        const int kept = lengthBeforeLostTail(text);
        if (kept != text.size())
            qWarning() << QStringLiteral("Check-state file %1: its last %2 bytes were lost to a power cut (zeros "
                                         "where it had just grown); read without them")
                                  .arg(where.path()).arg(text.size() - kept);
        if (exists)
            learnLayout(text);
        return true;
    }
    if (fault == Fault::Io)
        return false;
    const bool foreign = st.st_uid != ::geteuid() || (!wasOurs && !m_knownPath.isEmpty());
    keepAsideOrDrop(dirFd, where, error, foreign);
    exists = false;
    return true;
}

// Learns where the values stand in text, the file just read, when it is
// the clean text of its sections (as the service wrote it): values can
// then be written in place at once.
void CheckStateFile::learnLayout(const QByteArray& text)
{
    CheckStateSections::Spans spans;
    if (m_sections.changesWhenReadBack() || m_sections.toText(&spans) != text)
        return;
    m_spans = spans;
    m_layoutKnown = true;
    m_tidy = true;
}

bool CheckStateFile::replace(int dirFd, const Location& where, const QByteArray& text, const struct stat* old,
                             Identity& written, QString& error)
{
    posixio::ReplaceOptions options;
    if (old) {
        options.mode = old->st_mode & 07777;
        options.owner = old->st_uid;
        options.group = old->st_gid;
    } else {
        // 0666 less the umask, as for any new file of the service. The mask
        // can only be read by setting it; the service has one thread.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        options.mode = 0666 & ~mask;
    }
    struct stat st;
    const int failure = posixio::replaceFileAt(dirFd, encoded(where.name).constData(), text.constData(),
                                               size_t(text.size()), options, &st);
    if (failure != 0) {
        error = QStringLiteral("Cannot write %1: %2").arg(where.path(), systemError(failure));
        return false;
    }
    written = identityOf(st);
    return true;
}

// A file that cannot be used is kept aside for whoever wants to look at
// it, but only a bounded number of them: a file that others put there
// again and again would otherwise fill the run directory. Only one file
// of theirs is kept aside per run; later ones are removed.
void CheckStateFile::keepAsideOrDrop(int dirFd, const Location& where, const QString& reason, bool foreign)
{
    if (foreign && m_foreignKeptAside) {
        if (::unlinkat(dirFd, encoded(where.name).constData(), 0) == 0)
            qWarning() << QStringLiteral("Check-state file %1 cannot be used (%2); removed, as one such file is "
                                         "kept aside already; a new one is started")
                                  .arg(where.path(), reason);
        else
            qWarning() << QStringLiteral("Check-state file %1 cannot be used (%2) nor removed: %3")
                                  .arg(where.path(), reason, systemError(errno));
        return;
    }
    QString keptName;
    QString keepError;
    if (!keepAside(dirFd, where.name, keptName, keepError)) {
        qWarning() << QStringLiteral("Check-state file %1 cannot be used (%2) nor kept aside: %3")
                              .arg(where.path(), reason, keepError);
        return;
    }
    if (foreign)
        m_foreignKeptAside = true;
    qWarning() << QStringLiteral("Check-state file %1 cannot be used (%2); kept as %3, a new one is started")
                          .arg(where.path(), reason, where.dir + QLatin1Char('/') + keptName);
    removeOldKeptAside(dirFd, where);
}

void CheckStateFile::removeOldKeptAside(int dirFd, const Location& where)
{
    const QString prefix = keptAsideName(where.name, QString(), 1);
    QStringList kept = QDir(where.dir).entryList({prefix + QLatin1Char('*')},
                                                 QDir::Files | QDir::Hidden | QDir::System);
    // The stamp sorts by time; "-2" after the name without it.
    std::sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) { return a > b; });
    for (int i = KEPT_ASIDE_MAX; i < kept.size(); ++i) {
        struct stat st;
        if (::fstatat(dirFd, encoded(kept.at(i)).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(dirFd, encoded(kept.at(i)).constData(), 0) != 0)
            qWarning() << QStringLiteral("Cannot remove %1: %2").arg(where.dir + QLatin1Char('/') + kept.at(i),
                                                                    systemError(errno));
    }
}

void CheckStateFile::report(bool ok, const QString& path, const QString& error)
{
    // The same fault comes back at every check: said when it begins and
    // when it ends, not every 30 seconds. On a full disk a value rewritten
    // in place succeeds between failed appends; only a write that took new
    // space shows that the fault is over.
    if (!ok && !m_failing) {
        m_failing = true;
        qWarning() << QStringLiteral("Check-state file %1 cannot be saved: %2").arg(path, error);
    } else if (ok && m_failing && m_grew) {
        m_failing = false;
        qWarning() << QStringLiteral("Check-state file %1 is saved again").arg(path);
    }
}

void CheckStateFile::removeStaleTemporaries(const QString& path)
{
    QList<Location> places;
    places << Location{QFileInfo(path).absolutePath(), QFileInfo(path).fileName()};
    Location target;
    QString error;
    bool refused = false;
    if (resolve(path, target, error, refused) && target.dir != places.first().dir)
        places << target;
    for (const Location& place : places) {
        const posixio::ScopedFd dir(posixio::safeOpen(encoded(place.dir).constData(), O_RDONLY | O_DIRECTORY));
        if (!dir.isOpen())
            continue;
        const int dirFd = dir.get();
        const QStringList candidates = QDir(place.dir).entryList(
                    {place.name + QLatin1String(temporaryInfix) + QLatin1Char('*')},
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : candidates) {
            struct stat st;
            if (!isTemporaryName(name, place.name)
                    || ::fstatat(dirFd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
                    || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            const QString file = place.dir + QLatin1Char('/') + name;
            if (::unlinkat(dirFd, encoded(name).constData(), 0) == 0)
                qDebug() << QStringLiteral("Removed %1, left behind by an interrupted save").arg(file);
            else
                qWarning() << QStringLiteral("Cannot remove %1: %2").arg(file, systemError(errno));
        }
    }
}
