// Feeds arbitrary bytes, as a power cut, another program or an attacker may
// leave them in the check-state file, through what the service does with
// that file: read it as QSettings would, write it back, append a section to
// it and write values in place. Any sanitizer report or a broken property
// below is a finding; abort() makes libFuzzer keep the input.

#include "checkstatefile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what, const QByteArray& text)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_checkstate: %s\n  text: %s\n", what, text.toPercentEncoding().constData());
    std::abort();
}

const QString group = QStringLiteral("alpha");
const QString key = QStringLiteral("lastCheckDt");
const QString time1 = QStringLiteral("2026-01-01T00:00:00");
const QString time2 = QStringLiteral("2026-01-01T00:02:00");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    CheckStateSections sections;
    QString error;
    sections.parse(input, error);

    // Whether the written text reads back and settles byte for byte is
    // QSettings' business: the table test against QSettings judges that.
    // Here: where the values stand, and what in-place and appended writes
    // make of the text.
    CheckStateSections::Spans spans;
    const QByteArray text = sections.toText(&spans);
    CheckStateSections reread;

    // Every value stands where the spans say: after its '=', before its line's end.
    for (auto span = spans.cbegin(); span != spans.cend(); ++span) {
        require(span->offset > 0 && span->offset + span->length < text.size(), "span outside the text", text);
        require(text.at(span->offset - 1) == '=' && text.at(span->offset + span->length) == '\n', "span misplaced",
                text);
    }

    // A value of the same width written in place reads as the new value.
    sections.setValue(group, key, time1);
    const QByteArray withTime = sections.toText(&spans);
    const auto at = spans.constFind(CheckStateSections::spanKey(group, key));
    require(at != spans.cend(), "no span for a value just set", withTime);
    sections.setValue(group, key, time2);
    QByteArray patched = withTime;
    patched.replace(at->offset, at->length, sections.valueText(group, key));
    require(patched == sections.toText(), "value in place differs from the whole text", patched);

    // An appended section reads as the section with its new value.
    sections.setValue(QStringLiteral("beta"), key, time1);
    const QByteArray appended = sections.appendText(QStringLiteral("beta"), {key}, nullptr);
    if (!appended.isEmpty()) {
        // Only a text that reads back can stay so (QSettings writes a key
        // ending in a slash as "k\\=", which it cannot read back itself).
        const bool patchedValid = reread.parse(patched, error);
        const QByteArray longer = patched + '\n' + appended;
        const bool longerValid = reread.parse(longer, error);
        require(longerValid || !patchedValid, "appended text is not valid", longer);
        require(reread.value(QStringLiteral("beta"), key).toString() == time1, "appended value lost", longer);
        require(reread.value(group, key).toString() == time2, "value beside the appended one lost", longer);
    }
    return 0;
}
