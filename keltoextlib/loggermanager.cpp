#include "loggermanager.h"

#include "dircreator.h"
#include "logutils.h"

#include <posixio.h>
#include <scopedfd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr const char LoggerManager::FILE_OUTPUT[];
constexpr const char LoggerManager::CONSOLE_OUTPUT[];

namespace {

using Output = std::pair<QString, LoggerManager::Handler>;

// Everything the message handler touches; Qt may call it from any thread.
struct LoggerState
{
    QMutex mutex;
    LoggerManager::QtDebugOuts outs = LoggerManager::DefaultOuts;
    bool keepHandlers = false;
    bool installed = false;
    QtMessageHandler previous = nullptr;
    std::vector<Output> outputs;
    QString filePath;
    QByteArray encodedPath;
    posixio::ScopedFd fd;
    // Set once the refusal of filePath has been reported, so that a log
    // file that stays unusable costs one line on stderr, not one a message.
    bool refusalReported = false;
    bool withSource = false;
    QtMsgType minLevel = QtDebugMsg;
    bool journal = false;
};

LoggerState& state()
{
    static LoggerState instance;
    return instance;
}

// Set while this thread is inside the logger. A message raised in there (by
// Qt itself, or by an output that logs) must not come back into the logger:
// it would wait for the mutex it holds, or recurse without end.
thread_local bool insideLogger = false;

// The time of the message being dispatched on this thread, so that the file
// and the console show one message with one timestamp.
thread_local QDateTime dispatchTime;

class InsideLogger
{
public:
    InsideLogger() : m_outer(insideLogger) { insideLogger = true; }
    ~InsideLogger() { insideLogger = m_outer; }

private:
    bool m_outer;
};

int severity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 4;
    }
    return 4;
}

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return 'D';
    case QtInfoMsg: return 'I';
    case QtWarningMsg: return 'W';
    case QtCriticalMsg: return 'C';
    case QtFatalMsg: return 'F';
    }
    return '?';
}

const char* syslogPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "<7>";
    case QtInfoMsg: return "<6>";
    case QtWarningMsg: return "<4>";
    case QtCriticalMsg: return "<2>";
    case QtFatalMsg: return "<0>";
    }
    return "<0>";
}

// Keeps the message on its line. Backslashes are left alone: texts escaped
// by logutils arrive here already and must not be escaped twice.
QString keepOnOneLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == '\n') {
            out += QLatin1String("\\n");
        } else if (code == '\r') {
            out += QLatin1String("\\r");
        } else if (code != '\t' && (code < 0x20 || (code >= 0x7f && code <= 0x9f))) {
            out += QLatin1String("\\x")
                    + QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                      bool withSource)
{
    const QDateTime time = dispatchTime.isValid() ? dispatchTime : QDateTime::currentDateTime();
    QString line = time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    line += QLatin1Char(' ');
    line += QLatin1Char(levelLetter(type));
    line += QLatin1Char(' ');
    line += keepOnOneLine(message);
    if (withSource && context.file != nullptr && context.file[0] != '\0') {
        line += QStringLiteral(" (%1:%2, %3)")
                .arg(keepOnOneLine(QString::fromUtf8(context.file)))
                .arg(context.line)
                .arg(keepOnOneLine(QString::fromUtf8(context.function ? context.function : "")));
    }
    line += QLatin1Char('\n');
    return line.toUtf8();
}

// Pure: why the opened file must not take our lines; empty when it may.
QString refusalOf(const struct stat& st, uid_t user)
{
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    if (st.st_uid != user)
        return QStringLiteral("it belongs to user %1").arg(st.st_uid);
    if (st.st_nlink != 1)
        return QStringLiteral("it has %1 names (hard links)").arg(st.st_nlink);
    return QString();
}

// Opens the log file at path for appending, creating it when the name is
// free. The start-up archive moves the log away, so the file is made anew
// by name again and again, in a directory others may write to: a symbolic
// link or a hard link planted at the next name must not make us append to
// a file of someone else's choosing. So the name is never followed, and an
// existing file is used only when it is a regular file of our own with no
// other name. On failure not open, with *reason set (errno kept).
posixio::ScopedFd openLogFile(const QByteArray& path, QString* reason)
{
    posixio::ScopedFd fd(
            posixio::safeOpen(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    if (!fd.isOpen() && errno == EEXIST) {
        // O_NONBLOCK: a FIFO at the name must not stall the logger.
        fd.reset(posixio::safeOpen(path.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    }
    if (!fd.isOpen()) {
        const int saved = errno;
        *reason = saved == ELOOP ? QStringLiteral("it is a symbolic link")
                                 : QString::fromLocal8Bit(std::strerror(saved));
        errno = saved;
        return fd;
    }
    struct stat st;
    *reason = ::fstat(fd.get(), &st) == 0 ? refusalOf(st, ::geteuid()) : QString::fromLocal8Bit(std::strerror(errno));
    if (!reason->isEmpty()) {
        fd.reset();
        errno = EPERM;
        return fd;
    }
    // Marks the file as the log of a running program: retention, ours or
    // that of another start, leaves a file so marked alone.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        // Without the mark the file is only less protected; logging goes on.
    }
    return fd;
}

void reportRefusedFile(LoggerState& s, const QString& reason)
{
    if (s.refusalReported)
        return;
    s.refusalReported = true;
    const QString application = QCoreApplication::applicationName();
    const QString line = (application.isEmpty() ? QStringLiteral("logger") : application)
            + QStringLiteral(": log file \"%1\" not used: %2; messages go to the console only\n")
                      .arg(escapeForLog(s.filePath), reason);
    posixio::writeAll(STDERR_FILENO, line.toUtf8());
}

// True while path still names the file open on fd; archiving the log
// directory renames or removes it under our feet.
bool pathNamesOpenFile(int fd, const QByteArray& path)
{
    struct stat opened;
    struct stat named;
    if (::fstat(fd, &opened) != 0 || ::stat(path.constData(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void closeFile(LoggerState& s)
{
    s.fd.reset();
}

// Caller holds the mutex.
bool ensureFileOpen(LoggerState& s)
{
    if (s.encodedPath.isEmpty())
        return false;
    if (s.fd.isOpen() && pathNamesOpenFile(s.fd.get(), s.encodedPath))
        return true;
    closeFile(s);
    QString reason;
    s.fd = openLogFile(s.encodedPath, &reason);
    if (!s.fd.isOpen() && errno == ENOENT) {
        // The whole directory went away; recreate it rather than lose lines.
        DirCreator::checkAndCreate(QFileInfo(s.filePath).absolutePath(), DirCreator::DEFAULT_ALL);
        reason.clear();
        s.fd = openLogFile(s.encodedPath, &reason);
    }
    if (!s.fd.isOpen()) {
        reportRefusedFile(s, reason);
        return false;
    }
    s.refusalReported = false;
    return true;
}

void fileOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    const QByteArray line = formatLine(type, context, message, s.withSource);
    if (ensureFileOpen(s))
        posixio::writeAll(s.fd.get(), line);
}

void consoleOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    QByteArray line = formatLine(type, context, message, s.withSource);
    if (s.journal)
        line.prepend(syslogPriority(type));
    posixio::writeAll(STDERR_FILENO, line);
}

// Last resort for messages raised inside the logger itself.
void writeRaw(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    posixio::writeAll(STDERR_FILENO, formatLine(type, context, message, false));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (insideLogger) {
        writeRaw(type, context, message);
        return;
    }
    InsideLogger guard;
    LoggerState& s = state();
    std::vector<Output> outputs;
    {
        QMutexLocker lock(&s.mutex);
        if (type != QtFatalMsg && severity(type) < severity(s.minLevel))
            return;
        outputs = s.outputs;
    }
    // Outside the lock, so that an output may change the outputs itself.
    dispatchTime = QDateTime::currentDateTime();
    for (const Output& output : outputs)
        output.second(type, context, message);
    dispatchTime = QDateTime();
    // A fatal message returns into Qt, which aborts the program.
}

void setOutput(std::vector<Output>& outputs, const QString& name, const LoggerManager::Handler& handler)
{
    for (Output& output : outputs) {
        if (output.first == name) {
            output.second = handler;
            return;
        }
    }
    outputs.emplace_back(name, handler);
}

QString applicationLogName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("app") : name;
}

struct LogFile
{
    QString name;
    QString path;   // for ordering, as shown to people
    int dirFd;      // where name is removed
};

// The names in the open directory dirFd that match pattern.
QList<QByteArray> matchingNames(int dirFd, const QRegularExpression& pattern)
{
    QList<QByteArray> names;
    // fdopendir takes the descriptor over; the caller keeps its own.
    posixio::ScopedFd listFd(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!listFd.isOpen())
        return names;
    DIR* dir = ::fdopendir(listFd.get());
    if (!dir)
        return names;
    listFd.release();
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (pattern.match(QFile::decodeName(name)).hasMatch())
            names << name;
    }
    ::closedir(dir);
    return names;
}

// Only a file this logger could have made counts as one of its logs: a
// regular file of the effective user with one name. In a log directory
// others may write, anything else may have been planted to push real logs
// out of the count.
bool isOwnLogFile(int dirFd, const QByteArray& name)
{
    struct stat st;
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// This application's log files in dir and dir/old, by the name the logger
// makes. Another application whose name starts with ours
// ("app_extra_...") is not matched: the part after "<app>_" has to be the
// start time.
std::vector<LogFile> applicationLogFiles(const posixio::ScopedFd& dir, const posixio::ScopedFd& old,
                                         const QString& path, const QString& application)
{
    const QRegularExpression pattern(QStringLiteral("^%1_\\d{8}-\\d{6}\\.log$")
                                     .arg(QRegularExpression::escape(application)));
    std::vector<LogFile> files;
    const std::pair<const posixio::ScopedFd*, QString> places[] = {{&dir, path},
                                                                    {&old, path + QStringLiteral("/old")}};
    for (const auto& place : places) {
        if (!place.first->isOpen())
            continue;
        for (const QByteArray& encoded : matchingNames(place.first->get(), pattern)) {
            if (!isOwnLogFile(place.first->get(), encoded))
                continue;
            const QString name = QFile::decodeName(encoded);
            files.push_back(LogFile{name, place.second + QLatin1Char('/') + name, place.first->get()});
        }
    }
    return files;
}

// The names carry the start time, so sorting them sorts by age. A name
// later than the current log's (a clock that was wrong once) counts as the
// oldest: it must not keep newer logs from being kept.
std::vector<LogFile> filesBeyondKeep(std::vector<LogFile> files, unsigned keep, const QString& currentName)
{
    if (keep == 0 || files.size() <= keep)
        return {};
    std::sort(files.begin(), files.end(), [&currentName](const LogFile& a, const LogFile& b) {
        const bool aLater = a.name > currentName;
        const bool bLater = b.name > currentName;
        if (aLater != bLater)
            return aLater;
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    files.resize(files.size() - keep);
    return files;
}

// Removes name from dirFd unless it is the open log of a running program
// (openLogFile marks each with a shared lock). A link is removed as a link;
// what it points to is never opened or touched.
void removeUnlessInUse(int dirFd, const QByteArray& name)
{
    const posixio::ScopedFd fd(
            posixio::safeOpenAt(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.isOpen()) {
        const bool inUse = ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!inUse)
            ::unlinkat(dirFd, name.constData(), 0);
        return;
    }
    if (errno == ELOOP)
        ::unlinkat(dirFd, name.constData(), 0);
}

// The archive "old" in dir: a directory, or one that a symbolic link of
// root or of the effective user names (itself no link); anyone else's link
// is not followed, so retention never deletes where it points.
int openArchive(int dirFd)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    const int fd = posixio::safeOpenAt(dirFd, "old", flags);
    struct stat st;
    if (fd >= 0 || ::fstatat(dirFd, "old", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)
            || (st.st_uid != 0 && st.st_uid != ::geteuid()))
        return fd;
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(dirFd, "old", target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return -1;
    target[length] = '\0';
    return posixio::safeOpenAt(dirFd, target, flags);
}

void removeOldLogs(const QString& path, const QString& application, unsigned keep, const QString& current)
{
    if (keep == 0)
        return;
    const posixio::ScopedFd dir(posixio::safeOpen(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY));
    if (!dir.isOpen())
        return;
    const posixio::ScopedFd old(openArchive(dir.get()));
    const QString currentName = QFileInfo(current).fileName();
    for (const LogFile& file : filesBeyondKeep(applicationLogFiles(dir, old, path, application), keep, currentName)) {
        if (file.path != current)
            removeUnlessInUse(file.dirFd, QFile::encodeName(file.name));
    }
}

void releaseLocked(LoggerState& s)
{
    if (s.installed) {
        qInstallMessageHandler(s.keepHandlers ? s.previous : nullptr);
        s.installed = false;
        s.previous = nullptr;
    }
    closeFile(s);
    s.filePath.clear();
    s.encodedPath.clear();
    s.outputs.clear();
}

} // namespace

void LoggerManager::setDebugOuts(QFlags<EQtDebugOut> outs)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    s.outs = outs;
}

void LoggerManager::setKeepLogHandlers(bool keep)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    s.keepHandlers = keep;
}

bool LoggerManager::initLog(const QString& path, unsigned keep, bool withSource, QtMsgType minLevel)
{
    InsideLogger guard;
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    closeFile(s);
    s.filePath.clear();
    s.encodedPath.clear();
    s.refusalReported = false;
    s.withSource = withSource;
    s.minLevel = minLevel;
    s.journal = qEnvironmentVariableIsSet("JOURNAL_STREAM");

    bool fileOk = true;
    if (s.outs.testFlag(DefaultOuts)) {
        const QString application = applicationLogName();
        const QString filePath = path + QLatin1Char('/') + application + QLatin1Char('_')
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                + QStringLiteral(".log");
        const bool dirOk = DirCreator::checkAndCreate(path, DirCreator::DEFAULT_ALL);
        if (dirOk) {
            s.filePath = filePath;
            s.encodedPath = QFile::encodeName(filePath);
            fileOk = ensureFileOpen(s);
            // Counted after creating our own file, which thus is one of the kept.
            if (fileOk)
                removeOldLogs(path, application, keep, filePath);
            // Also when the name was refused: once the thing planted there
            // is gone (the start-up archive moves it), a message makes the
            // file anew.
            setOutput(s.outputs, QLatin1String(FILE_OUTPUT), fileOutput);
        } else {
            fileOk = false;
        }
        setOutput(s.outputs, QLatin1String(CONSOLE_OUTPUT), consoleOutput);
    }
    if (!s.installed) {
        s.previous = qInstallMessageHandler(messageHandler);
        s.installed = true;
    }
    return fileOk;
}

void LoggerManager::removeOutput(const QString& name)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    s.outputs.erase(std::remove_if(s.outputs.begin(), s.outputs.end(),
                                   [&name](const Output& output) { return output.first == name; }),
                    s.outputs.end());
}

void LoggerManager::setOutputs(const QString& name, const Handler& handler)
{
    if (!handler)
        return;
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    setOutput(s.outputs, name, handler);
}

void LoggerManager::ignoreLogs(QtMsgType, const QMessageLogContext&, const QString&)
{
}

void LoggerManager::releaseLog()
{
    InsideLogger guard;
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    releaseLocked(s);
}

QString LoggerManager::logFilePath()
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.filePath;
}
