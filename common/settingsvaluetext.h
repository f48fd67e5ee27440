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
    // The variant QSettings reads from one unescaped text.
    static QVariant toVariant(const QString& text);
    // The variant QSettings reads from an unescaped list of texts.
    static QVariant listToVariant(const QStringList& list);
    // The text QSettings writes for a plain string ("@@..." for a leading
    // '@', "@String(...)" when it holds a NUL).
    static QString fromString(const QString& text);
    // What QSettings writes back for a variant: a list for string lists and
    // for variant lists of other than one item, one text otherwise.
    static void toItems(const QVariant& value, QStringList& items, bool& isList);
};

#endif
