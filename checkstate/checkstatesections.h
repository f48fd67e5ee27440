#ifndef CHECKSTATESECTIONS_H
#define CHECKSTATESECTIONS_H

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

class QTextCodec;

// The content of the check-state file: sections of keys and values, read
// from and written to the text of Qt's INI settings format. The text that
// toText() gives is the one QSettings would write for the same content,
// byte for byte, so that the file looks the same whichever of the two
// wrote it last. No file access here: text in, sections out, and back.
class CheckStateSections
{
public:
    // Where a value's bytes stand in a text: offset and length.
    struct Span
    {
        int offset = 0;
        int length = 0;
    };
    // Spans by spanKey().
    typedef QHash<QString, Span> Spans;

    // Replaces the content by what text holds. false when the text is not
    // valid INI as QSettings reads it (a section header without its closing
    // bracket, a line that is neither a comment nor a key); error then names
    // the first bad line. Everything readable is taken in either case, as
    // QSettings takes it.
    bool parse(const QByteArray& text, QString& error);

    // spans, when given, receives where each value stands in the text.
    QByteArray toText(Spans* spans = nullptr) const;

    // Text that, appended to a text of these sections written before keys
    // of group changed, makes it read as these sections: group's header
    // again with those keys, which a later header of the same section
    // overrides. spans receives where the values stand in the appended text.
    // Empty when no such text exists (the unnamed section, any "general",
    // a UTF-8 file, an empty key).
    QByteArray appendText(const QString& group, const QStringList& keys, Spans* spans) const;

    // Sets key in group, as QSettings::beginGroup(group) followed by
    // setValue(key, value) would: the same name normalisation, so that a
    // group holding slashes or an empty group lands where QSettings puts it.
    // false, and nothing changed, for a key that is empty once normalised.
    bool setValue(const QString& group, const QString& key, const QString& value);

    // The value as QSettings::value() would give it for a plain string or a
    // list of strings; an invalid QVariant when there is no such key.
    QVariant value(const QString& group, const QString& key) const;

    // The bytes toText() writes for the value of key in group; empty also
    // for a missing key.
    QByteArray valueText(const QString& group, const QString& key) const;

    // The one name of key in group for Spans, whatever way group and key
    // split it.
    static QString spanKey(const QString& group, const QString& key);
    // The section that key in group lands in.
    static QString sectionOf(const QString& group, const QString& key);

    // Section names, sorted as QSettings sorts them on writing; "" is the
    // section written as [General].
    QStringList sectionNames() const;
    QStringList keys(const QString& section) const;
    bool isEmpty() const { return m_sections.isEmpty(); }
    void clear();

    // Removes the named sections.
    void remove(const QStringList& sections);
    // Sections not in kept, the longest unchecked first (by the text of
    // checkKey; a section without it first of all), as many as it takes to
    // make up bytes of the text toText() gives; all of them when they do
    // not. text receives how much of the text they make up.
    QStringList longestUnchecked(const QSet<QString>& kept, const QString& checkKey, qint64 bytes,
                                 qint64& text) const;

    // true when reading toText() back would not give these sections again:
    // QSettings writes a file that began with a UTF-8 byte order mark in
    // UTF-8 but reads it back without one, and writes any case of a section
    // called "general" as "[%General]".
    bool changesWhenReadBack() const;

private:
    // A value as QSettings keeps it once written: each item in the text
    // form its variant conversion gives (so "@@..." for a string that
    // begins with '@'), and whether it is a list.
    struct Value
    {
        QStringList items;
        bool isList = false;
    };
    typedef QMap<QString, Value> Keys;
    // A section's text and where its values stand in it.
    struct SectionText
    {
        QByteArray text;
        Spans spans;
    };

    static void split(const QString& group, const QString& key, QString& section, QString& name);
    // The stored value of key in group, or null.
    const Value* find(const QString& group, const QString& key) const;
    QTextCodec* codec() const;
    void insert(const QString& fullKey, const Value& value);
    void readSection(const QString& prefix, const QByteArray& data, QTextCodec* codec, QString& error);
    static void appendValue(const Value& value, QByteArray& out, QTextCodec* codec);
    static QByteArray header(const QString& name);
    SectionText sectionText(const QString& name, const Keys& keys, QTextCodec* codec) const;

    QMap<QString, Keys> m_sections;
    bool m_utf8 = false;
    // Each section's text as toText() last wrote it. A check changes one
    // section, so a save of a file with a thousand sections escapes one
    // section, not a thousand.
    mutable QHash<QString, SectionText> m_sectionTexts;
};

#endif
