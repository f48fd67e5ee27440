#include "appversion.h"

#include "buildinfo.h"

#include <QStringList>

const QString AppVersion::VERSION = QStringLiteral(TENDWELL_VERSION);
const QString AppVersion::BUILD = QStringLiteral(TENDWELL_BUILD);

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

// Compares two runs of decimal digits by value, however long they are:
// without leading zeros, the longer run is the greater number, and runs of
// equal length compare like their text.
int compareDigitRuns(const QString& a, const QString& b)
{
    int i = 0;
    while (i < a.size() - 1 && a.at(i) == QLatin1Char('0'))
        ++i;
    int j = 0;
    while (j < b.size() - 1 && b.at(j) == QLatin1Char('0'))
        ++j;
    const QStringRef x = a.midRef(i);
    const QStringRef y = b.midRef(j);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return sign(x.compare(y));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int leadingDigits(const QString& text)
{
    int n = 0;
    while (n < text.size() && isAsciiDigit(text.at(n)))
        ++n;
    return n;
}

// One dot-separated component: its leading digits as a number (none counts
// as 0), then the rest as text. Every component thus maps to a key
// (number, rest), which keeps the ordering a strict weak one.
int compareComponents(const QString& a, const QString& b)
{
    const int da = leadingDigits(a);
    const int db = leadingDigits(b);
    const QString numberA = da > 0 ? a.left(da) : QStringLiteral("0");
    const QString numberB = db > 0 ? b.left(db) : QStringLiteral("0");
    const int byNumber = compareDigitRuns(numberA, numberB);
    if (byNumber != 0)
        return byNumber;
    return sign(a.midRef(da).compare(b.midRef(db)));
}

bool isAllDigits(const QString& text)
{
    return !text.isEmpty() && leadingDigits(text) == text.size();
}

// Build texts are usually commit ids, sometimes build numbers. Empty first,
// then build numbers by value, then everything else as text. Mixing numeric
// and textual comparison pair by pair would not be transitive
// ("2" < "10" < "1a" < "2"), so each kind keeps its own range.
int buildRank(const QString& build)
{
    if (build.isEmpty())
        return 0;
    return isAllDigits(build) ? 1 : 2;
}

int compareBuilds(const QString& a, const QString& b)
{
    const int rankA = buildRank(a);
    const int rankB = buildRank(b);
    if (rankA != rankB)
        return rankA < rankB ? -1 : 1;
    if (rankA == 1)
        return compareDigitRuns(a, b);
    return sign(a.compare(b));
}

} // namespace

AppVersion::AppVersion(const QString& version, const QString& build)
    : m_version(version)
    , m_build(build)
{
}

bool AppVersion::operator<(const AppVersion& other) const
{
    const int byVersion = compareVersions(m_version, other.m_version);
    if (byVersion != 0)
        return byVersion < 0;
    return compareBuilds(m_build, other.m_build) < 0;
}

int AppVersion::compareVersions(const QString& a, const QString& b)
{
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    const int count = qMax(partsA.size(), partsB.size());
    for (int i = 0; i < count; ++i) {
        const QString partA = i < partsA.size() ? partsA.at(i) : QString();
        const QString partB = i < partsB.size() ? partsB.at(i) : QString();
        const int result = compareComponents(partA, partB);
        if (result != 0)
            return result;
    }
    return 0;
}
