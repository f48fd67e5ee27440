#ifndef PIDFILE_H
#define PIDFILE_H

#include <QByteArray>
#include <QString>

// Reads the PID files that the supervised daemons write. Those files belong
// to other programs, so reading one must neither block nor load an
// unbounded amount of data, whatever has been put at that path.
class PidFile
{
public:
    // At most this many bytes of a PID file are read (and logged).
    static const int MAX_LOGGED_BYTES = 4096;

    // The same rule as QString::toInt(): surrounding white space, one sign,
    // decimal digits, within a signed 32-bit integer. Zero and negative
    // numbers are accepted here; callers decide what they mean.
    static bool isValidPidText(const QString& text);

    // The first line of the content decoded as UTF-8, without its line
    // terminator and cut to 32 characters.
    static QString pidTextFromContent(const QByteArray& head);

    // Opens path as a regular file (symlinks followed) and reads its first
    // MAX_LOGGED_BYTES bytes into head, its size into totalSize and its PID
    // text into pidText. Returns false, with the reason in errorString,
    // when the path cannot be opened or read as a regular file.
    static bool read(const QString& path, QString& pidText, QByteArray& head,
                     qint64& totalSize, QString& errorString);

private:
    static const int MAX_PID_TEXT_LENGTH = 32;
};

#endif
