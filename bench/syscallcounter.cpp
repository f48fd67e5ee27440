/*
 * Has strace write a per-call summary to a temporary file and parses it into a map from call name
 * to count. The counts are doubles so that difference() can scale them, for example down to one
 * check.
 */
#include "syscallcounter.h"

#include "synccounter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

bool SyscallCounter::count(const QString& program, const QStringList& arguments, const QStringList& environment,
                           Calls* calls)
{
    QTemporaryFile summary(QDir::tempPath() + QStringLiteral("/tendwell_bench_calls.XXXXXX"));
    if (!summary.open())
        return false;
    summary.close();
    // Limits the table to two columns, the shape parseSummary() relies on.
    const QStringList options{QStringLiteral("-c"), QStringLiteral("-U"), QStringLiteral("name,calls"),
                              QStringLiteral("-o"), summary.fileName()};
    if (!SyncCounter::runTraced(options, program, arguments, environment))
        return false;
    QFile file(summary.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *calls = parseSummary(file.readAll());
    return !calls->isEmpty();
}

SyscallCounter::Calls SyscallCounter::parseSummary(const QByteArray& summary)
{
    Calls calls;
    for (const QByteArray& line : summary.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        bool number = false;
        const double value = words.size() == 2 ? words[1].toDouble(&number) : 0;
        // "openat 42" is kept; the heading and the dashed rules have no number as second word. The
        // "total" line is left out, or total() would count everything twice.
        if (number && words[0] != "total")
            calls.insert(words[0], value);
    }
    return calls;
}

SyscallCounter::Calls SyscallCounter::difference(const Calls& later, const Calls& earlier, double factor)
{
    Calls result;
    for (auto it = later.cbegin(); it != later.cend(); ++it)
        result.insert(it.key(), (it.value() - earlier.value(it.key())) * factor);
    // Calls seen only in earlier come out negative: 4 of them with factor 0.5 give -2.
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
        if (!later.contains(it.key()))
            result.insert(it.key(), -it.value() * factor);
    }
    return result;
}

double SyscallCounter::total(const Calls& calls)
{
    double sum = 0;
    for (double value : calls)
        sum += value;
    return sum;
}
