#!/bin/sh
# Builds the benchmarks (Release, in BUILD_DIR, default ../build-bench next
# to the source tree) and runs them; never part of the test suite.
#
#   tools/bench.sh                 all of them
#   tools/bench.sh pass idle       only those (pass startup idle soak ctl)
#
# The machine's description comes first in every run. pass and startup run
# twice when /dev/shm exists: with the device tree on the default temporary
# directory (TMPDIR, a disk here) and on tmpfs, as the daemon pass syncs its
# state file to disk and the archive renames thousands of files. soak runs on tmpfs when it can, since it measures memory,
# not the disk.
#
# pass, startup and the machine's description run in a PID namespace of
# their own when unshare allows it (as root), so that ps, which reads every
# process of /proc, sees only the benchmark's; otherwise they run as they
# are, with a note, and the ps figures then depend on the rest of the
# machine.
#
# Knobs: BENCH_PASS_N (default "10 100 1000"), BENCH_PASS_RUNS (default 15,
# 7 and 3 by N), BENCH_STARTUP_RUNS (default 11), BENCH_SOAK_CHECKS (default
# 10000), JOBS for the build (default 2). The whole run takes about half an
# hour.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$(dirname "$top")/build-bench}"
jobs="${JOBS:-2}"

. "$top/tools/deps.sh"
TENDWELL_PACKAGES="$TENDWELL_PACKAGES $TENDWELL_BENCH_PACKAGES"
tendwell_install_deps

# The build shares the machine; the benchmarks themselves run at normal
# priority.
nice cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTENDWELL_BUILD_BENCH=ON >/dev/null
nice cmake --build "$build" -j"$jobs" --target tendwell_bench bench_bareqt tendwell tendwellctl >/dev/null

bench="$build/bench/tendwell_bench"
modes="${*:-pass startup idle soak ctl}"
tmpfs=""
[ -d /dev/shm ] && [ -w /dev/shm ] && tmpfs=/dev/shm

own_pids=""
if unshare --pid --fork --mount-proc true 2>/dev/null; then
    own_pids="unshare --pid --fork --mount-proc"
fi

# isolated [NAME=value...] PROGRAM MODE: the benchmark in its own PID namespace
# when there is one; env carries the variables into it.
isolated() {
    $own_pids env "$@"
}

if [ -z "$own_pids" ]; then
    echo "note: no PID namespace of its own (unshare --pid needs root here);" \
         "ps sees every process of the machine, so its floor and the pass are slower than on a device"
fi
isolated "$bench" machine
echo

for mode in $modes; do
    case "$mode" in
        pass)
            isolated "$bench" pass
            if [ -n "$tmpfs" ]; then
                echo
                isolated TMPDIR="$tmpfs" "$bench" pass
            fi
            ;;
        startup)
            isolated "$bench" startup
            if [ -n "$tmpfs" ]; then
                echo
                isolated TMPDIR="$tmpfs" "$bench" startup
            fi
            ;;
        soak)
            if [ -n "$tmpfs" ]; then
                TMPDIR="$tmpfs" "$bench" soak
            else
                "$bench" soak
            fi
            ;;
        idle|ctl)
            "$bench" "$mode"
            ;;
        machine)
            ;;
        *)
            echo "unknown benchmark: $mode (pass startup idle soak ctl)" >&2
            exit 2
            ;;
    esac
    echo
done
