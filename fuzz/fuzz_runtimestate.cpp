// Feeds arbitrary bytes through tendwellctl's reading of the service's
// published state. The state is read straight from its text, with Qt's
// JSON reader only for what the direct reader does not take: whatever the
// bytes, both must mean the same. Any sanitizer report or a broken property
// below is a finding; abort() makes libFuzzer keep the input.

#include "runtimestate.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_runtimestate: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    RuntimeState read;
    QString error;
    const bool ok = RuntimeState::parse(text, read, &error);
    require(ok || !error.isEmpty(), "a refusal without a reason");
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject()) {
        require(!ok, "a text Qt's reader refuses was read as a state");
        return 0;
    }
    // Qt's own compact text of what it read: the same state, or the same
    // refusal.
    RuntimeState canonical;
    const bool canonicalOk = RuntimeState::parse(document.toJson(QJsonDocument::Compact), canonical, nullptr);
    require(ok == canonicalOk, "read differently from Qt's reading of it");
    if (ok)
        require(read.serialize() == canonical.serialize(), "another state than Qt's reading of it");
    return 0;
}
