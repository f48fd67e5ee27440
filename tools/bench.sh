#!/bin/sh
# Builds the benchmarks (Release, in BUILD_DIR, default ../build-bench next
# to the source tree) and runs them; never part of the test suite.
#
#   tools/bench.sh                 all of them
#   tools/bench.sh pass idle       only those (machine pass startup idle soak ctl)
#
# pass runs twice when /dev/shm exists: with the device tree on the default
# temporary directory (TMPDIR, a disk here) and on tmpfs, as the daemon pass
# syncs its state file to disk for each daemon. soak runs on tmpfs when it
# can, since it measures memory, not the disk; BENCH_SOAK_CHECKS (default
# 10000) sets its length. The whole run takes about ten minutes.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$(dirname "$top")/build-bench}"
jobs="${JOBS:-2}"

. "$top/tools/deps.sh"
tendwell_install_deps

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target tendwell_bench bench_bareqt tendwell tendwellctl >/dev/null

bench="$build/bench/tendwell_bench"
modes="${*:-machine pass startup idle soak ctl}"
tmpfs=""
[ -d /dev/shm ] && [ -w /dev/shm ] && tmpfs=/dev/shm

for mode in $modes; do
    case "$mode" in
        pass)
            "$bench" pass
            if [ -n "$tmpfs" ]; then
                echo "    the same with the device tree on tmpfs:"
                TMPDIR="$tmpfs" "$bench" pass
            fi
            ;;
        soak)
            if [ -n "$tmpfs" ]; then
                TMPDIR="$tmpfs" "$bench" soak
            else
                "$bench" soak
            fi
            ;;
        machine|startup|idle|ctl)
            "$bench" "$mode"
            ;;
        *)
            echo "unknown benchmark: $mode (machine pass startup idle soak ctl)" >&2
            exit 2
            ;;
    esac
    echo
done
