/*
 * Turns step text into word lists and accepts a step when its verb is known and its word count
 * fits. What the words mean is not checked here.
 */
#include "propertystep.h"

#include <QHash>
#include <QRegularExpression>

bool PropertyStep::isWellFormed() const
{
    // Counts the words after the verb, so "write" with 3 needs four words in all.
    static const QHash<QString, int> arity{
        {QStringLiteral("write"), 3}, {QStringLiteral("remove"), 1}, {QStringLiteral("rename"), 2},
        {QStringLiteral("copy"), 2},  {QStringLiteral("spawn"), 2},  {QStringLiteral("exit"), 1},
        {QStringLiteral("zombie"), 1}, {QStringLiteral("reuse"), 1}, {QStringLiteral("ps"), 1},
        {QStringLiteral("sudo"), 1},  {QStringLiteral("churn"), 1},  {QStringLiteral("pass"), 0},
        {QStringLiteral("stop"), 0},  {QStringLiteral("kill"), 0},   {QStringLiteral("start"), 0},
        {QStringLiteral("cut"), 2}};
    const auto found = arity.constFind(verb());
    return found != arity.cend() && words.size() == found.value() + 1;
}

bool PropertyStep::parse(const QString& text, QList<PropertyStep>* steps, QString* error)
{
    // The list is emptied first; on failure it keeps the steps read before the bad one. Blank
    // pieces, as after a trailing ';', are skipped.
    steps->clear();
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[;\n]")))) {
        PropertyStep step;
        step.words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (step.words.isEmpty())
            continue;
        if (!step.isWellFormed()) {
            *error = QStringLiteral("not a step: \"%1\"").arg(line.trimmed());
            return false;
        }
        *steps << step;
    }
    return true;
}
