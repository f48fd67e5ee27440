#include "settingsvaluetext.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace {

// The arguments of "@Rect(1 2 3 4)" and its kind, split at spaces.
QStringList splitArguments(const QString& text, int open)
{
    QStringList result;
    QString item;
    for (int i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(')')) {
            result.append(item);
        } else if (c == QLatin1Char(' ')) {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

// A streamed variant declares its own sizes, and Qt reserves a container's
// declared count before reading a single item: a few planted bytes ask for
// exabytes. Only types whose stream holds no count, or a string's count that
// Qt reads in bounded steps, are decoded; the service never writes any other.
bool isDecodedVariantType(quint32 type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
        return true;
    default:
        return false;
    }
}

// "@Variant(" with a payload of any other type: kept as its text, never
// decoded. The type comes first, big-endian, as QVariant streams it.
bool isOpaqueText(const QString& text)
{
    static const QLatin1String prefix("@Variant(");
    if (!text.startsWith(prefix) || !text.endsWith(QLatin1Char(')')))
        return false;
    if (text.size() < prefix.size() + 4 + 1)
        return true;
    quint32 type = 0;
    for (int i = 0; i < 4; ++i) {
        const ushort byte = text.at(prefix.size() + i).unicode();
        if (byte > 0xff)
            return true;
        type = (type << 8) | byte;
    }
    return !isDecodedVariantType(type);
}

// QRect keeps its corners; its width and height come from int arithmetic
// that overflows for corners a planted file may hold. QSettings' own build
// wraps around there; these do the same without undefined behaviour.
int wrapped(qint64 value)
{
    return int(quint32(quint64(value)));
}

QRect rectFromSize(int x, int y, int width, int height)
{
    return QRect(QPoint(x, y), QPoint(wrapped(qint64(x) + width - 1), wrapped(qint64(y) + height - 1)));
}

QVariant streamedVariant(const QString& text, int offset, QDataStream::Version version)
{
    if (isOpaqueText(text))
        return QVariant();
    QByteArray bytes = text.midRef(offset).toLatin1();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    return result;
}

QVariant textToVariant(const QString& text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return QVariant(text);
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(text.midRef(11, text.size() - 12).toLatin1());
        if (text.startsWith(QLatin1String("@String(")))
            return QVariant(text.mid(8, text.size() - 9));
        if (text.startsWith(QLatin1String("@Variant(")))
            return streamedVariant(text, 9, QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return streamedVariant(text, 10, QDataStream::Qt_5_6);
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = splitArguments(text, 5);
            if (a.size() == 4)
                return QVariant(rectFromSize(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList a = splitArguments(text, 5);
            if (a.size() == 2)
                return QVariant(QSize(a[0].toInt(), a[1].toInt()));
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList a = splitArguments(text, 6);
            if (a.size() == 2)
                return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return QVariant(text.mid(1));
    return QVariant(text);
}

QString stringToText(QString text)
{
    if (text.contains(QChar::Null))
        return QLatin1String("@String(") + text + QLatin1Char(')');
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    return text;
}

QString variantToText(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray a = v.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(a.constData(), a.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence:
        return stringToText(v.toString());
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        const int width = wrapped(qint64(r.right()) - r.left() + 1);
        const int height = wrapped(qint64(r.bottom()) - r.top() + 1);
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(width).arg(height);
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        const bool dateTime = v.userType() == QMetaType::QDateTime;
        QByteArray a;
        {
            QDataStream s(&a, QIODevice::WriteOnly);
            s.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            s << v;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(a.constData(), a.size())
                + QLatin1Char(')');
    }
    }
}

// What QSettings writes back for a variant: a list for string lists and
// for variant lists of other than one item, one text otherwise. texts are
// what was read, item for item: an opaque one is written as it was read.
void variantToItems(const QVariant& v, const QStringList& texts, QStringList& items, bool& isList)
{
    isList = v.userType() == QMetaType::QStringList
            || (v.userType() == QMetaType::QVariantList && v.toList().size() != 1);
    items.clear();
    if (!isList) {
        // A list of one is written as one variant, a list.
        const QString text = v.userType() == QMetaType::QVariantList ? QString() : texts.value(0);
        items << (isOpaqueText(text) ? text : variantToText(v));
        return;
    }
    const QVariantList values = v.toList();
    for (int i = 0; i < values.size(); ++i) {
        const QString text = texts.value(i);
        items << (isOpaqueText(text) ? text : variantToText(values.at(i)));
    }
}

QVariant listToVariant(const QStringList& list)
{
    QStringList strings = list;
    for (QString& s : strings) {
        if (!s.startsWith(QLatin1Char('@')))
            continue;
        if (s.startsWith(QLatin1String("@@"))) {
            s.remove(0, 1);
            continue;
        }
        QVariantList variants;
        for (const QString& item : list)
            variants << textToVariant(item);
        return variants;
    }
    return strings;
}

} // namespace

QVariant SettingsValueText::toVariant(const QString& text)
{
    return textToVariant(text);
}

QString SettingsValueText::fromString(const QString& text)
{
    return stringToText(text);
}

void SettingsValueText::readBack(const QString& single, const QStringList& list, bool isList, QStringList& items,
                                 bool& itemsAreList)
{
    if (isList)
        variantToItems(::listToVariant(list), list, items, itemsAreList);
    else
        variantToItems(textToVariant(single), QStringList{single}, items, itemsAreList);
}
