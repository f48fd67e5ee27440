#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time. Fails when a
# target finds a crash, a hang or a sanitizer report; the input that did it is
# left in <build>/fuzz-artifacts/<target>/ and belongs in a unit test.
#
#   FUZZ_SECONDS  time per target (default 60)
#   BUILD_DIR     build directory (default ./build-fuzz)
#   FUZZ_CC, FUZZ_CXX  compilers (default clang-14, clang++-14)
#
# libFuzzer (-fsanitize=fuzzer) and the sanitizer runtimes for clang 14 come
# from Debian's libclang-rt-14-dev (libclang_rt.fuzzer-x86_64.a). clang-14
# only recommends it, so it is missing where Recommends are not installed.
#
# Each target works on a copy of its seed corpus fuzz/corpus/<name>/ in
# <build>/fuzz-corpus/<name>/; what libFuzzer adds stays there for the next
# run, and the seeds in the repository are never changed.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/deps.sh"
TENDWELL_PACKAGES="$TENDWELL_PACKAGES clang-14 libclang-rt-14-dev"
tendwell_install_deps

build="${BUILD_DIR:-$top/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets="pidfile versionfile logname checkstate runtimestate"

CC="${FUZZ_CC:-clang-14}" CXX="${FUZZ_CXX:-clang++-14}" \
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTENDWELL_FUZZ=ON -DBUILD_TESTING=OFF
set --
for name in $targets; do
    set -- "$@" "fuzz_$name"
done
cmake --build "$build" -j"$(nproc)" --target "$@"

# Options given by the caller come last and so take precedence.
callerAsanOptions="${ASAN_OPTIONS:-}"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export UBSAN_OPTIONS

failed=""
for name in $targets; do
    corpus="$build/fuzz-corpus/$name"
    artifacts="$build/fuzz-artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    cp "$top/fuzz/corpus/$name/"* "$corpus/"
    # Qt 5.15's JSON parser (Debian 12, qtbase 5.15.8) leaks the first value
    # of a member named twice when it is an object or an array:
    # QJsonDocument::fromJson("{\"a\":{\"b\":1},\"a\":1}") loses ~110 bytes.
    # Qt has no frame pointers, so the leak's stack ends inside Qt and no
    # suppression can name it; full unwinding makes the fuzzer hundreds of
    # times slower. Leaks are therefore not checked for the version file and
    # the runtime state (read against Qt's reader), neither per input
    # (-detect_leaks) nor at exit (ASAN_OPTIONS); the test suite under
    # tools/sanitize.sh still checks both readers for them.
    case "$name" in
        versionfile|runtimestate) leaks=0 ;;
        *) leaks=1 ;;
    esac
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=$leaks${callerAsanOptions:+:$callerAsanOptions}"
    export ASAN_OPTIONS
    echo "== fuzz_$name for ${seconds} s on $corpus"
    # max_len: the service reads at most 4096 bytes of a PID file, and a
    # version file is as small; a file name is shorter still. timeout: an
    # input that takes seconds is a hang.
    if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
            -detect_leaks="$leaks" -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"; then
        failed="$failed fuzz_$name"
    fi
done

if [ -n "$failed" ]; then
    echo "Findings from:$failed; the inputs are in $build/fuzz-artifacts/" >&2
    exit 1
fi
echo "No findings."
