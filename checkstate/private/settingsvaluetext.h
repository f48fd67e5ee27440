#ifndef SETTINGSVALUETEXT_H
#define SETTINGSVALUETEXT_H

#include <QString>
#include <QStringList>
#include <QVariant>

// Qt's special value texts in INI settings ("@Variant(...)", "@DateTime(...)",
// "@ByteArray(...)", "@Rect(...)", "@@" for a leading '@'...): what a text
// means and how QSettings writes a value back, so that values the service
// does not own survive a save unchanged.
class SettingsValueText
{
public:
    // The variant QSettings reads from one unescaped text; invalid for a
    // "@Variant(...)" of a type that is not decoded (see readBack).
    static QVariant toVariant(const QString& text);
    // The text QSettings writes for a plain string ("@@..." for a leading
    // '@', "@String(...)" when it holds a NUL).
    static QString fromString(const QString& text);
    // What QSettings writes back for a value it read as one text or as a
    // list, except that a "@Variant(...)" of a type not decoded (lists, maps,
    // types of other programs) is written back as it was read, and reads as
    // an invalid variant.
    static void readBack(const QString& single, const QStringList& list, bool isList, QStringList& items,
                         bool& itemsAreList);
};

#endif
