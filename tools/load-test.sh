#!/bin/sh
# Runs tests beside CPU and disk load, as a busy build machine runs them: two
# busy loops per core and a writer that keeps the disk busy with synced
# writes in a scratch directory of the build tree. Descriptors 3 and 4 are
# left open to the tests, as /usr/bin/time -o or a make job server leave
# them. Everything the load starts ends with the script, and each loader
# also ends by itself after LOAD_SECONDS (default 600) at most.
#
#   tools/load-test.sh [CTEST-REGEX]
#
# BUILD_DIR (default ./build) must hold a built tree (tools/test.sh builds
# one). The default set, LOAD_TESTS, is the suites that judge the whole
# service's timetable and start it under a tight descriptor limit: the
# schedule test and tst_service. The other end-to-end suites still judge
# times on a sped-up clock and fail at a load of 20 (tst_e2e_lifecycle,
# tst_e2e_notify); they join the set once they use the stepped clock.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$top/build}"
regex="${1:-${LOAD_TESTS:-^(tst_e2e_schedule|tst_service)\$}}"
seconds="${LOAD_SECONDS:-600}"
cpus=$(nproc)
[ -f "$build/CTestTestfile.cmake" ] || { echo "load-test: no built tree in $build (run tools/test.sh first)" >&2; exit 2; }

scratch=$(mktemp -d "$build/load-test.XXXXXX")
loaders=""
stop_load() {
    for pid in $loaders; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap stop_load EXIT
trap 'exit 130' INT TERM

n=0
while [ "$n" -lt $((cpus * 2)) ]; do
    timeout "$seconds" sh -c 'while :; do :; done' &
    loaders="$loaders $!"
    n=$((n + 1))
done
timeout "$seconds" sh -c 'while :; do
    dd if=/dev/zero of="$1/disk" bs=1M count=64 conv=fsync status=none; rm -f "$1/disk"
done' sh "$scratch" &
loaders="$loaders $!"
sleep 5

echo "load-test: $((cpus * 2)) busy loops and a disk writer; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "load-test: ctest -R '$regex'"
status=0
(cd "$build" && ctest --output-on-failure -j"$cpus" -R "$regex" 3>/dev/null 4</dev/null) || status=$?
echo "load-test: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
