// Feeds arbitrary bytes, as any program may leave them in a .ver file of the
// version registry, through VersionManager::parse(), and checks that the
// versions read from valid entries are ordered consistently: the registry
// sorts them to find the newest, and std::sort needs a strict weak ordering.
// Any sanitizer report or a broken property below is a finding; abort()
// makes libFuzzer keep the input.

#include <appversion.h>
#include <versionmanager.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition, const char* what, const AppVersion& a, const AppVersion& b)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_versionfile: %s\n  a = \"%s\" build \"%s\"\n  b = \"%s\" build \"%s\"\n", what,
                 a.version().toUtf8().constData(), a.build().toUtf8().constData(),
                 b.version().toUtf8().constData(), b.build().toUtf8().constData());
    std::abort();
}

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_versionfile: %s\n", what);
    std::abort();
}

// Near the boundaries of the ordering: missing and empty components, leading
// zeros, numbers beyond 64 bits, text after digits, and every kind of build.
const std::vector<AppVersion>& fixedVersions()
{
    static const std::vector<AppVersion> versions = [] {
        std::vector<AppVersion> list;
        const char* const texts[] = {
            "", "0", "4", "4.2", "4.2.5", "4.2.5.0", "04.02.05", "4.10.0", "4.9.2",
            "4.2.5a", "4.2.5-rc1", "4..5", ".", "a", "4.a", "18446744073709551616.1",
        };
        const char* const builds[] = {"", "7", "10", "007", "abc123", "1a"};
        for (const char* text : texts) {
            for (const char* build : builds)
                list.emplace_back(QString::fromLatin1(text), QString::fromLatin1(build));
        }
        return list;
    }();
    return versions;
}

bool equivalent(const AppVersion& a, const AppVersion& b)
{
    return !(a < b) && !(b < a);
}

// a and b against each other and against every fixed version: irreflexive,
// asymmetric, transitive, and equivalence transitive.
void checkOrdering(const AppVersion& a, const AppVersion& b)
{
    require(!(a < a), "a < a", a, a);
    require(!(a < b && b < a), "a < b and b < a", a, b);
    for (const AppVersion& v : fixedVersions()) {
        require(!(a < v && v < a), "a < v and v < a", a, v);
        if (a < v && v < b)
            require(a < b, "a < v < b but not a < b", a, b);
        if (b < v && v < a)
            require(b < a, "b < v < a but not b < a", a, b);
        if (a < b && b < v)
            require(a < v, "a < b < v but not a < v", a, v);
        if (v < a && a < b)
            require(v < b, "v < a < b but not v < b", v, b);
        if (equivalent(a, v) && equivalent(v, b))
            require(equivalent(a, b), "a ~ v ~ b but not a ~ b", a, b);
    }
}

QString member(const QMap<QString, QVariant>& values, const char* key)
{
    return values.value(QString::fromLatin1(key)).toString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), int(size));
    QMap<QString, QVariant> values;
    if (!VersionManager::parse(content, values))
        return 0;
    require(values.contains(QStringLiteral("application")) && values.contains(QStringLiteral("build"))
                    && values.contains(QStringLiteral("version")),
            "parse() accepted an entry without application, build or version");

    const QString application = member(values, "application");
    const QString version = member(values, "version");
    const QString build = member(values, "build");
    const QString exePath = member(values, "exepath");

    // The entry's version, and a second version made of its other two
    // members, so that two versions under the fuzzer's control meet.
    const AppVersion a(version, build);
    const AppVersion b(application, exePath);
    checkOrdering(a, b);

    // What the registry writes it must read back unchanged.
    QMap<QString, QVariant> reread;
    require(VersionManager::parse(VersionManager::serialize(application, version, build, exePath), reread),
            "parse() refused what serialize() wrote");
    require(member(reread, "application") == application && member(reread, "version") == version
                    && member(reread, "build") == build && member(reread, "exepath") == exePath,
            "serialize() then parse() changed a member");
    return 0;
}
