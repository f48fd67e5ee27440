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
# one). Without a regex it runs the whole suite but the fleet test, which
# brings forty processes of its own and runs alone in the test command.
# LOAD_REPEAT (default 1) runs each test that many times, stopping at its
# first failure.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$top/build}"
regex="${1:-}"
repeat="${LOAD_REPEAT:-1}"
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
if [ -n "$regex" ]; then
    set -- -R "$regex"
else
    set -- -LE fleet
fi
echo "load-test: ctest $*, each test up to $repeat times"
status=0
(cd "$build" && ctest --output-on-failure -j"$cpus" --repeat until-fail:"$repeat" "$@" 3>/dev/null 4</dev/null) || status=$?
echo "load-test: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
