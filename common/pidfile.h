#ifndef PIDFILE_H
#define PIDFILE_H

#include <QByteArray>
#include <QString>

// Reads the PID files that the supervised daemons write. Those files belong
// to other programs, so reading one must neither block nor load an
// unbounded amount of data, whatever has been put at that path, and what
// the log shows of one must not give away a file that the service can read
// and others cannot.
class PidFile
{
public:
    // At most this many bytes of a PID file are read.
    static constexpr int MAX_READ_BYTES = 4096;
    // What a message shows of a PID text, in characters...
    static constexpr int MAX_SHOWN_PID_CHARS = 32;
    // ...and of the first line of an invalid file, in bytes.
    static constexpr int MAX_SHOWN_HEAD_BYTES = 64;

    // What read() found.
    struct Content
    {
        // The first line, decoded as UTF-8, without its line terminator.
        QString pidText;
        // false when the first line goes on past the bytes read.
        bool lineComplete = false;
        // The first MAX_READ_BYTES bytes at most.
        QByteArray head;
        qint64 size = 0;
        // The path itself is a symbolic link (or was swapped while read).
        bool throughLink = false;
        // A link on the way is of someone other than root and the reading
        // user (or the path was swapped while read): what was read may be
        // any file that someone else pointed at.
        bool throughForeignLink = false;
        bool readableByOthers = false;
        // Why read() returned false: the errno of the failed step, or the
        // file type (S_IFMT bits) of something that is not a regular file.
        int error = 0;
        unsigned fileType = 0;
    };

    enum Disclosure { Shown, HiddenLink, HiddenPermissions };

    // The same rule as QString::toInt(): surrounding white space, one sign,
    // decimal digits, within a signed 32-bit integer. Zero and negative
    // numbers are accepted here; callers decide what they mean.
    static bool isValidPidText(const QString& text);
    // The number a PID text stands for, by that rule; 0 with *ok false when
    // the text is not valid. This, in plain decimal, is what ps is asked
    // about: " 42", "+42" and "000042" all name process 42.
    static int pidNumber(const QString& text, bool* ok = nullptr);
    // A whole first line that is a valid PID text, however long: leading
    // zeros or blanks never turn into another number by being cut off.
    static bool isValid(const Content& content);

    // The first line of the content decoded as UTF-8, without its line
    // terminator (LF or CR LF).
    static QString pidTextFromContent(const QByteArray& head);
    // A PID text as messages show it: its first MAX_SHOWN_PID_CHARS
    // characters, otherwise as written.
    static QString shownPidText(const QString& text);
    // Whether a file's content, its PID text included, may appear in the
    // log or on a command line: not when the file was reached through a
    // link of another user (it may be any file on the system) or is kept
    // from other users.
    static Disclosure disclosure(const Content& content);
    // The bytes of the first line, without its terminator, that a message
    // may show...
    static QByteArray shownHead(const Content& content);
    // ...and how many bytes of the file that leaves out (the terminator of
    // a line shown whole not counted).
    static qint64 bytesNotShown(const Content& content);

    // Looks at what path leads to (symlinks followed) without opening it,
    // and only when that is a regular file reads its first MAX_READ_BYTES
    // bytes: a device or FIFO behind the name is never opened, as opening
    // one may already act (a serial line's modem signals, a watchdog).
    // Nothing is read through a link of another user. Returns false, with
    // the reason in errorString, content.error and content.fileType, when
    // the path leads to no regular file or it cannot be read.
    static bool read(const QString& path, Content& content, QString* errorString);

    // The symbolic errno name ("EACCES"), or the number where there is none.
    static QString errorName(int error);
    // "directory", "fifo", "character-device", "block-device", "socket".
    static QString fileTypeName(unsigned fileType);
};

#endif
