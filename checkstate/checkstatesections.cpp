/*
 * Keeps INI text as a map from section to keys and values, and turns that map back into text.
 * Reading cuts the text into one chunk per section, unescapes each line into a full key and stores
 * it under the part before the first slash. Writing builds a section's text when it is first
 * needed and caches it with the offsets of its values; insert() drops that cached text whenever a
 * key is set. Lookups and changes by group and key normalise slashes the same way, so they agree
 * on where a key lands.
 */
#include "checkstatesections.h"

#include "inisyntax.h"
#include "settingsvaluetext.h"

#include <QTextCodec>

#include <algorithm>

namespace {

// QSettings' key normalisation: no slash at either end, none doubled.
QString normalizedName(const QString& name)
{
    // Most names hold no slash at all; the split would allocate a list for
    // each lookup of each section.
    if (!name.contains(QLatin1Char('/')))
        return name;
    // "/a//b/" becomes "a/b", and a name made of slashes alone becomes empty, which setValue()
    // refuses.
    return name.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Unambiguous whatever the names hold (a NUL, a slash): the section's
// length first.
QString joinedKey(const QString& section, const QString& name)
{
    // Section "ab" with name "c" gives "2:abc", section "a" with name "bc" gives "1:abc"; without
    // the length the two would collide.
    return QString::number(section.size()) + QLatin1Char(':') + section + name;
}

} // namespace

// The first slash of the joined key decides, whichever argument it came from: group "a/b" with key
// "c" gives section "a" and name "b/c", just as group "a" with key "b/c" does. Without a slash the
// key lands in the unnamed section.
void CheckStateSections::split(const QString& group, const QString& key, QString& section, QString& name)
{
    const QString prefix = normalizedName(group);
    const QString normalized = normalizedName(key);
    const QString fullKey = prefix.isEmpty() ? normalized : prefix + QLatin1Char('/') + normalized;
    const int slash = fullKey.indexOf(QLatin1Char('/'));
    section = slash < 0 ? QString() : fullKey.left(slash);
    name = slash < 0 ? fullKey : fullKey.mid(slash + 1);
}

QString CheckStateSections::spanKey(const QString& group, const QString& key)
{
    QString section;
    QString name;
    split(group, key, section, name);
    return joinedKey(section, name);
}

QString CheckStateSections::sectionOf(const QString& group, const QString& key)
{
    QString section;
    QString name;
    split(group, key, section, name);
    return section;
}

QTextCodec* CheckStateSections::codec() const
{
    // With a null codec, values are read as Latin-1, and characters from 0x7F up are written as \x
    // escapes.
    return m_utf8 ? QTextCodec::codecForName("UTF-8") : nullptr;
}

void CheckStateSections::clear()
{
    // The cached texts were escaped for the codec that m_utf8 selects, so both are reset together.
    m_sections.clear();
    m_sectionTexts.clear();
    m_utf8 = false;
}

// Takes the full key as it stands, without normalising it. A key that is already there is
// replaced, so the last of several duplicates read wins.
void CheckStateSections::insert(const QString& fullKey, const Value& value)
{
    const int slash = fullKey.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : fullKey.left(slash);
    m_sections[section].insert(slash < 0 ? fullKey : fullKey.mid(slash + 1), value);
    // Otherwise toText() would go on giving the section's old text.
    m_sectionTexts.remove(section);
}

bool CheckStateSections::parse(const QByteArray& text, QString& error)
{
    clear();
    error.clear();
    int pos = 0;
    if (text.startsWith("\xef\xbb\xbf")) {
        m_utf8 = true;
        // The scan for headers starts behind the mark; a '[' right after it would otherwise not be
        // the first character of its line.
        pos = 3;
    }
    const QMap<QString, QByteArray> chunks = IniSyntax::splitSections(text, pos, error);
    // Chunks come in the order of their prefixes, each named one ending in a slash. Key b\c in [a]
    // and key c in [a\b] both mean "a/b/c"; "a/" sorts before "a/b/", so the value from [a\b]
    // stays. Headers have been scanned by now, so a bad header is reported ahead of a bad line.
    for (auto chunk = chunks.cbegin(); chunk != chunks.cend(); ++chunk)
        readSection(chunk.key(), chunk.value(), codec(), error);
    return error.isEmpty();
}

void CheckStateSections::readSection(const QString& prefix, const QByteArray& data, QTextCodec* codec,
                                     QString& error)
{
    int at = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (IniSyntax::nextLine(data, at, lineStart, lineLen, equalsPos)) {
        if (equalsPos == -1) {
            // A line from nextLine() has at least one byte, so at() is in range. The first error
            // is kept, and a line holding a zero byte is skipped without one.
            if (data.at(lineStart) != ';' && error.isEmpty() && !IniSyntax::holdsZero(data, lineStart, lineLen))
                error = IniSyntax::badLine(data, lineStart, lineLen);
            continue;
        }
        int keyEnd = equalsPos;
        // Blanks before the '=' are not part of the name. escapeName() writes a space that is part
        // of it as %20, which is unescaped after this cut and so survives.
        while (keyEnd > lineStart && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        QString key = prefix;
        IniSyntax::unescapeName(data, lineStart, keyEnd, key);
        QString single;
        QStringList list;
        const bool isList = IniSyntax::unescapeValue(data, equalsPos + 1, lineStart + lineLen, codec, single, list);
        Value value;
        SettingsValueText::readBack(single, list, isList, value.items, value.isList);
        insert(key, value);
    }
}

QByteArray CheckStateSections::toText(Spans* spans) const
{
    if (spans)
        spans->clear();
    QByteArray out;
    for (auto section = m_sections.cbegin(); section != m_sections.cend(); ++section) {
        if (section != m_sections.cbegin())
            out += '\n';
        auto cached = m_sectionTexts.constFind(section.key());
        if (cached == m_sectionTexts.cend())
            cached = m_sectionTexts.insert(section.key(), sectionText(section.key(), section.value(), codec()));
        // Cached offsets count from the start of their section, so they are shifted by what out
        // holds before this section is appended. After "[a]\nk=v\n" and the blank line, [b] starts
        // at 9; a value at 6 within it stands at 15.
        if (spans) {
            for (auto span = cached->spans.cbegin(); span != cached->spans.cend(); ++span)
                spans->insert(span.key(), Span{out.size() + span->offset, span->length});
        }
        out += cached->text;
    }
    return out;
}

QByteArray CheckStateSections::header(const QString& name)
{
    QByteArray escaped;
    IniSyntax::escapeName(name, escaped);
    if (escaped.isEmpty())
        return "[General]\n";
    // A real section of this name must not be written as [General], which reads back as the
    // unnamed section.
    if (qstricmp(escaped.constData(), "general") == 0)
        return "[%General]\n";
    return '[' + escaped + "]\n";
}

void CheckStateSections::appendValue(const Value& value, QByteArray& out, QTextCodec* codec)
{
    if (!value.isList) {
        IniSyntax::escapeValue(value.items.value(0), out, codec);
    } else if (value.items.isEmpty()) {
        out += "@Invalid()";
    } else {
        for (int i = 0; i < value.items.size(); ++i) {
            if (i != 0)
                out += ", ";
            // An item holding a comma or an outer space gets quotes here, so it stays one item;
            // the space after the separator is skipped on reading.
            IniSyntax::escapeValue(value.items.at(i), out, codec);
        }
    }
}

CheckStateSections::SectionText CheckStateSections::sectionText(const QString& name, const Keys& keys,
                                                                 QTextCodec* codec) const
{
    SectionText result;
    QByteArray& out = result.text;
    out += header(name);
    for (auto key = keys.cbegin(); key != keys.cend(); ++key) {
        IniSyntax::escapeName(key.key(), out);
        out += '=';
        const int start = out.size();
        appendValue(key.value(), out, codec);
        // The span takes in any quotes around the value but not the line end; an empty value has
        // length 0.
        result.spans.insert(joinedKey(name, key.key()), Span{start, out.size() - start});
        out += '\n';
    }
    return result;
}

QByteArray CheckStateSections::appendText(const QString& group, const QStringList& keys, Spans* spans) const
{
    if (spans)
        spans->clear();
    if (m_utf8 || keys.isEmpty())
        return QByteArray();
    QString section;
    QString name;
    split(group, keys.first(), section, name);
    if (section.isEmpty() || section.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        return QByteArray();
    const auto stored = m_sections.constFind(section);
    if (stored == m_sections.cend())
        return QByteArray();
    QByteArray out = header(section);
    for (const QString& key : keys) {
        QString keySection;
        QString keyName;
        split(group, key, keySection, keyName);
        const auto value = stored->constFind(keyName);
        // The name was looked up in the first key's section, so the result counts only if this key
        // lands there too. One key that does not fit voids the whole text.
        if (keySection != section || keyName.isEmpty() || value == stored->cend())
            return QByteArray();
        IniSyntax::escapeName(keyName, out);
        out += '=';
        const int start = out.size();
        // m_utf8 is false here, so null is what codec() would give, and the bytes match those of
        // toText().
        appendValue(value.value(), out, nullptr);
        if (spans)
            spans->insert(joinedKey(section, keyName), Span{start, out.size() - start});
        out += '\n';
    }
    return out;
}

bool CheckStateSections::setValue(const QString& group, const QString& key, const QString& value)
{
    const QString name = normalizedName(key);
    // Checked before the group is joined on: group "a" with key "/" would otherwise store an empty
    // name in section "a".
    if (name.isEmpty())
        return false;
    const QString prefix = normalizedName(group);
    Value stored;
    stored.items << SettingsValueText::fromString(value);
    insert(prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name, stored);
    return true;
}

// The pointer leads into the map itself, so use it before the content changes.
const CheckStateSections::Value* CheckStateSections::find(const QString& group, const QString& key) const
{
    QString section;
    QString name;
    split(group, key, section, name);
    const auto keys = m_sections.constFind(section);
    if (keys == m_sections.cend())
        return nullptr;
    const auto found = keys->constFind(name);
    return found == keys->cend() ? nullptr : &found.value();
}

QVariant CheckStateSections::value(const QString& group, const QString& key) const
{
    const Value* found = find(group, key);
    if (!found)
        return QVariant();
    if (!found->isList)
        return SettingsValueText::toVariant(found->items.value(0));
    QStringList items;
    for (const QString& item : found->items)
        items << SettingsValueText::toVariant(item).toString();
    return items;
}

QByteArray CheckStateSections::valueText(const QString& group, const QString& key) const
{
    const Value* found = find(group, key);
    if (!found)
        return QByteArray();
    QByteArray out;
    appendValue(*found, out, codec());
    return out;
}

QStringList CheckStateSections::sectionNames() const
{
    return m_sections.keys();
}

QStringList CheckStateSections::keys(const QString& section) const
{
    // An unknown section gives an empty list and is not created.
    return m_sections.value(section).keys();
}

void CheckStateSections::remove(const QStringList& sections)
{
    for (const QString& section : sections) {
        m_sections.remove(section);
        m_sectionTexts.remove(section);
    }
}

QStringList CheckStateSections::longestUnchecked(const QSet<QString>& kept, const QString& checkKey, qint64 bytes,
                                                 qint64& text) const
{
    struct Candidate
    {
        QString name;
        QString checked;
    };
    QList<Candidate> others;
    for (auto section = m_sections.cbegin(); section != m_sections.cend(); ++section) {
        // A section without checkKey gets an empty string, which sorts before any date.
        if (!kept.contains(section.key()))
            others.append({section.key(), section->value(checkKey).items.value(0)});
    }
    // ISO date-times sort as text; the earliest checked go first.
    std::stable_sort(others.begin(), others.end(),
                     [](const Candidate& a, const Candidate& b) { return a.checked < b.checked; });
    QStringList chosen;
    text = 0;
    for (const Candidate& other : others) {
        // Tested before adding, so the last section may overshoot: with bytes at 100 and sections
        // of 60 bytes, two are chosen and text ends at 122. With bytes at 0 none is chosen.
        if (text >= bytes)
            break;
        auto cached = m_sectionTexts.constFind(other.name);
        if (cached == m_sectionTexts.cend())
            cached = m_sectionTexts.insert(other.name, sectionText(other.name, m_sections.value(other.name), codec()));
        // With the blank line that parts it from its neighbour.
        text += cached->text.size() + 1;
        chosen << other.name;
    }
    return chosen;
}

bool CheckStateSections::changesWhenReadBack() const
{
    if (m_utf8)
        return true;
    for (auto section = m_sections.cbegin(); section != m_sections.cend(); ++section) {
        // "General" itself survives, since [%General] reads back as exactly that; "GENERAL" would
        // come back as "General".
        if (section.key() != QLatin1String("General")
                && section.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
