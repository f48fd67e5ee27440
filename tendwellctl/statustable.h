#ifndef STATUSTABLE_H
#define STATUSTABLE_H

#include "statusreport.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The programs' columns, defined once: the text table shows those with a
// header, the JSON document holds every one under its key.
class StatusTable
{
    Q_DECLARE_TR_FUNCTIONS(StatusTable)
public:
    // A member's value: null, a bool, a number or a text. Lighter than a
    // QJsonValue, which keeps each text in a container of its own: a
    // thousand rows of two dozen members each.
    struct Value {
        enum Type { Null, Bool, Number, Text };
        Type type = Null;
        bool boolean = false;
        double number = 0;
        QString text;

        Value() = default;
        explicit Value(bool b) : type(Bool), boolean(b) {}
        explicit Value(int n) : type(Number), number(n) {}
        explicit Value(double n) : type(Number), number(n) {}
        explicit Value(const QString& t) : type(Text), text(t) {}
        Value(const char*) = delete;

        QString toString() const { return type == Text ? text : QString(); }
        QJsonValue toJson() const;
    };

    struct Column {
        const char* key;    // JSON member
        QString header;     // empty: JSON only
        // Appends the cell's text: a table's cells are one string.
        std::function<void(QString& out, const ProgramStatus&, const QDateTime& now)> text;
        std::function<Value(const ProgramStatus&, const QDateTime& now)> json;
    };

    // The words of the table, translated once per report: a thousand rows
    // each asking the translator cost more than the rest of their text.
    struct Words {
        QString seconds, minutesSeconds, hoursMinutes, daysHours;
        QString future, secondsAgo, minutesAgo, hoursAgo, daysAgo;
        QString restartsPerHour, restartsUnknown;
        QString crashLoop, stale, passed, failed, probeError, invalid, unchecked;
        static Words translated();
    };

    static QVector<Column> columns();

    // Stable, untranslated names for the machine-readable outputs.
    static QString stateKey(ProgramStatus::State state);
    // The word the table shows in the state column (crash loop and an
    // overdue check before the verdict).
    static QString stateText(const ProgramStatus& row, bool serviceRunning);
    static QString stateText(const ProgramStatus& row, bool serviceRunning, const Words& words);
    // The row's name, with its PID file where the name has several.
    static QString nameText(const ProgramStatus& row);
    // Why the row is what it is, in words (PID file problem, probe
    // problem, a failed restart): one line each, without the name.
    static QStringList reasons(const ProgramStatus& row);
    // "42s ago", "5m ago"; "future" for a time ahead of now (the clock was
    // set back).
    static QString relativeAge(qint64 secondsAgo);
    static QString relativeAge(qint64 secondsAgo, const Words& words);
    static void appendRelativeAge(QString& out, qint64 secondsAgo, const Words& words);
    // "3d 4h", "2h 5m", "5m 3s", "42s".
    static QString duration(qint64 seconds);
    static QString duration(qint64 seconds, const Words& words);
    static void appendDuration(QString& out, qint64 seconds, const Words& words);
    // ISO 8601 in the system's zone with its offset; null for an invalid time.
    static Value time(const QDateTime& when);
    // Control characters, line and paragraph separators as escapes, so
    // that a hostile name cannot break the table or the terminal.
    static QString printable(const QString& text);
};

#endif
