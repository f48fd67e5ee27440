#include "loggermanager.h"

#include "dircreator.h"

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
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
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
    int fd = -1;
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

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    size_t left = size_t(data.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, p, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        left -= size_t(written);
    }
    return true;
}

int openLogFile(const QByteArray& path)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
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
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
}

// Caller holds the mutex.
bool ensureFileOpen(LoggerState& s)
{
    if (s.encodedPath.isEmpty())
        return false;
    if (s.fd >= 0 && pathNamesOpenFile(s.fd, s.encodedPath))
        return true;
    closeFile(s);
    s.fd = openLogFile(s.encodedPath);
    if (s.fd < 0 && errno == ENOENT) {
        // The whole directory went away; recreate it rather than lose lines.
        DirCreator::checkAndCreate(QFileInfo(s.filePath).absolutePath(), DirCreator::DEFAULT_ALL);
        s.fd = openLogFile(s.encodedPath);
    }
    return s.fd >= 0;
}

void fileOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    const QByteArray line = formatLine(type, context, message, s.withSource);
    if (ensureFileOpen(s))
        writeAll(s.fd, line);
}

void consoleOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    QByteArray line = formatLine(type, context, message, s.withSource);
    if (s.journal)
        line.prepend(syslogPriority(type));
    writeAll(STDERR_FILENO, line);
}

// Last resort for messages raised inside the logger itself.
void writeRaw(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    writeAll(STDERR_FILENO, formatLine(type, context, message, false));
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
    QString path;
};

// This application's log files in dir and dir/old. Another application
// whose name starts with ours ("app_extra_...") is not matched: the part
// after "<app>_" has to begin with the start time.
std::vector<LogFile> applicationLogFiles(const QString& dir, const QString& application)
{
    const QRegularExpression pattern(QStringLiteral("^%1_\\d{8}-\\d{6}.*\\.log$")
                                     .arg(QRegularExpression::escape(application)));
    std::vector<LogFile> files;
    for (const QString& where : {dir, dir + QStringLiteral("/old")}) {
        const QStringList names = QDir(where).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : names) {
            if (pattern.match(name).hasMatch())
                files.push_back(LogFile{name, where + QLatin1Char('/') + name});
        }
    }
    return files;
}

// The names carry the start time, so sorting them sorts by age.
std::vector<LogFile> filesBeyondKeep(std::vector<LogFile> files, unsigned keep)
{
    if (keep == 0 || files.size() <= keep)
        return {};
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    files.resize(files.size() - keep);
    return files;
}

void removeOldLogs(const QString& dir, const QString& application, unsigned keep,
                   const QString& current)
{
    for (const LogFile& file : filesBeyondKeep(applicationLogFiles(dir, application), keep)) {
        if (file.path != current)
            QFile::remove(file.path);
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
    s.withSource = withSource;
    s.minLevel = minLevel;
    s.journal = qEnvironmentVariableIsSet("JOURNAL_STREAM");

    bool fileOk = true;
    if (s.outs.testFlag(DefaultOuts)) {
        const QString application = applicationLogName();
        const QString filePath = path + QLatin1Char('/') + application + QLatin1Char('_')
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                + QStringLiteral(".log");
        fileOk = DirCreator::checkAndCreate(path, DirCreator::DEFAULT_ALL);
        if (fileOk) {
            s.filePath = filePath;
            s.encodedPath = QFile::encodeName(filePath);
            fileOk = ensureFileOpen(s);
        }
        if (fileOk) {
            // Counted after creating our own file, which thus is one of the kept.
            removeOldLogs(path, application, keep, filePath);
            setOutput(s.outputs, QLatin1String(FILE_OUTPUT), fileOutput);
        } else {
            s.filePath.clear();
            s.encodedPath.clear();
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
