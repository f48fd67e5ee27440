// Feeds arbitrary file names through the archive's name test and through
// the wildcard patterns it stands for, as QDir matched them when it listed
// the log directory: the two must agree on every name. abort() makes
// libFuzzer keep a name on which they differ.

#include "logarchive.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTextCodec>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// As QDir's name filters match (wildcards made regular expressions,
// caseless by Unicode case folding), compiled once: QDir::match() would
// build all 52 again for every name.
const std::vector<QRegularExpression>& patterns()
{
    static const std::vector<QRegularExpression> compiled = [] {
        std::vector<QRegularExpression> list;
        for (const QString& pattern : LogArchive::namePatterns())
            list.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                              QRegularExpression::CaseInsensitiveOption);
        return list;
    }();
    return compiled;
}

bool matchedByPatterns(const QString& name)
{
    for (const QRegularExpression& pattern : patterns()) {
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As the service sets it: names are decoded as UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray name(reinterpret_cast<const char*>(data), int(size));
    // No directory lists such a name.
    if (name.isEmpty() || name.contains('/') || name.contains('\0') || name.size() > 255)
        return 0;
    const bool fast = LogArchive::isLogName(name.constData(), size_t(name.size()));
    const QString decoded = QFile::decodeName(name);
    const bool wildcard = matchedByPatterns(decoded);
    if (fast != wildcard) {
        std::fprintf(stderr, "fuzz_logname: name test says %d, the patterns say %d\n  bytes:", int(fast),
                     int(wildcard));
        for (const char c : name)
            std::fprintf(stderr, " %02x", unsigned(uchar(c)));
        std::fprintf(stderr, "\n");
        std::abort();
    }
    return 0;
}
