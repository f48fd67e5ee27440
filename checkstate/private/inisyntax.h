#ifndef INISYNTAX_H
#define INISYNTAX_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

class QTextCodec;

// The grammar of Qt's INI settings text: lines, comments, section headers,
// and the escaping of names and values, quirks included, as QSettings reads
// and writes them. Bytes and strings only; what a value means is
// SettingsValueText's, what the sections hold is CheckStateSections'.
class IniSyntax
{
public:
    // One logical line from pos on: leading white space and comment lines
    // skipped, quoted newlines and escaped line ends kept inside, a comment
    // after the text cut off. equalsPos is the first '=' outside quotes, or
    // -1. false at the end of data.
    static bool nextLine(const QByteArray& data, int& pos, int& lineStart, int& lineLen, int& equalsPos);

    // Section and key names: '\' stands for '/', %XX and %UXXXX for any
    // other character.
    static void unescapeName(const QByteArray& data, int from, int to, QString& out);
    static void escapeName(const QString& name, QByteArray& out);

    // A value between from and to: quotes, escapes and commas. true when an
    // unquoted comma made it a list (then in list, else in text). codec
    // null: Latin-1.
    static bool unescapeValue(const QByteArray& data, int from, int to, QTextCodec* codec, QString& text,
                              QStringList& list);
    static void escapeValue(const QString& text, QByteArray& out, QTextCodec* codec);

    // Each section's lines, however often the section appears, in the order
    // of the section names, each name with its trailing '/' ("" before the
    // first header). error names the first header without its bracket.
    static QMap<QString, QByteArray> splitSections(const QByteArray& text, int pos, QString& error);

    // Whether a line holds a zero byte. The service never writes one; where
    // one stands, the disk lost what was written there, and the line is
    // read as QSettings reads it, or skipped as it skips it, without making
    // the whole text invalid.
    static bool holdsZero(const QByteArray& data, int start, int length);

    // The error text for a line that is neither a key nor a comment.
    static QString badLine(const QByteArray& data, int start, int length);
};

#endif
