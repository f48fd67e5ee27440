#!/bin/sh
# Builds the benchmarks (Release, in BUILD_DIR, default ../build-bench next
# to the source tree) and runs them; never part of the test suite.
#
#   tools/bench.sh                 all of them
#   tools/bench.sh pass idle       only those (pass startup idle soak ctl
#                                  monit metrics; fleet, Prometheus for a
#                                  simulated fleet, about 4 minutes, only
#                                  when named; day, a day on the fast clock, and
#                                  outside, the real binary's passes timed
#                                  from outside, only when named: each takes
#                                  a quarter of an hour or more; churn, names
#                                  piling up in the check-state file, also
#                                  only when named)
#
# The machine's description comes first in every run. pass and startup run
# twice when /dev/shm exists: with the device tree on ext4 and on tmpfs, as
# the daemon pass syncs its state file to disk and the archive renames
# thousands of files. soak runs on tmpfs when it can, since it measures
# memory, not the disk.
#
# ext4 is a file system of the benchmark's own when it can make one (root,
# loop devices): a sparse image on a loop device, its inode tables and
# journal written out at creation so that nothing but the benchmark writes to
# it later. Then the device's own counters (/sys/block/loopN/stat) count the
# benchmark's writes and nothing else's. Otherwise ext4 is TMPDIR, whose
# device other programs share; a note says so.
#
# pass, startup and the machine's description run in a PID namespace of
# their own when unshare allows it (as root), so that ps, which reads every
# process of /proc, sees only the benchmark's; otherwise they run as they
# are, with a note, and the ps figures then depend on the rest of the
# machine.
#
# Knobs: BENCH_PASS_N (default "10 100 1000"), BENCH_PASS_DEAD (none: every
# daemon alive; default every second one dead), BENCH_TMPFS (none: no tmpfs
# runs), BENCH_PASS_RUNS (default 9, 5 and 2 by N), BENCH_STARTUP_RUNS
# (default 7), BENCH_SOAK_CHECKS (default 3000), BENCH_MONIT_N (default
# "10 100 1000"), BENCH_DAY_HOURS (default 24) and BENCH_DAY_SPEED (default
# 100), BENCH_OUTSIDE_N (default "10 100") and BENCH_OUTSIDE_PASSES (default
# 2 for each N), BENCH_CHURN_NAMES (default 10000), BENCH_FLEET_DEVICES
# (default 20), BENCH_FLEET_DAEMONS (default 10), BENCH_FLEET_SPEED (default
# 5) and BENCH_FLEET_SECONDS (default 120), JOBS for the build (default 2).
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
modes="${*:-pass startup idle soak ctl monit metrics}"
tmpfs=""
# BENCH_TMPFS=none keeps pass and startup on ext4 alone (N = 1000 takes long).
[ "${BENCH_TMPFS:-}" != none ] && [ -d /dev/shm ] && [ -w /dev/shm ] && tmpfs=/dev/shm
export BENCH_STARTUP_RUNS="${BENCH_STARTUP_RUNS:-7}"
export BENCH_SOAK_CHECKS="${BENCH_SOAK_CHECKS:-3000}"

# An ext4 file system on a loop device of the run's own, removed at the end.
ext4_work=""
ext4_mount=""
ext4_loop=""
cleanup() {
    if [ -n "$ext4_mount" ]; then umount "$ext4_mount" || echo "note: $ext4_mount stays mounted" >&2; fi
    if [ -n "$ext4_loop" ]; then losetup -d "$ext4_loop" || echo "note: $ext4_loop stays attached" >&2; fi
    if [ -n "$ext4_work" ]; then rm -rf "$ext4_work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

make_ext4() {
    [ "$(id -u)" -eq 0 ] || return 1
    command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null || return 1
    ext4_work=$(mktemp -d "${TMPDIR:-/tmp}/tendwell-bench-ext4.XXXXXX") || return 1
    truncate -s 4G "$ext4_work/image" || return 1
    mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$ext4_work/image" || return 1
    ext4_loop=$(losetup --find --show "$ext4_work/image") || { ext4_loop=""; return 1; }
    mkdir "$ext4_work/mnt" || return 1
    mount -t ext4 "$ext4_loop" "$ext4_work/mnt" || return 1
    ext4_mount="$ext4_work/mnt"
    chmod 1777 "$ext4_mount"
}

ext4_dir="${TMPDIR:-/tmp}"
case " $modes " in
    *" pass "*|*" startup "*|*" monit "*|*" day "*|*" outside "*|*" churn "*)
        if make_ext4; then
            ext4_dir="$ext4_mount"
            echo "ext4: an image of the run's own on $ext4_loop, mounted at $ext4_mount"
        else
            echo "note: no ext4 of the run's own (it needs root and loop devices);" \
                 "the device of $ext4_dir is shared, so its counters count other writers too"
        fi
        ;;
esac

own_pids=""
# The benchmark is the namespace's first process, which no signal but
# SIGKILL reaches unless it handles it, and unshare waits for it ignoring
# TERM: --kill-child ends it when unshare itself ends (a hangup, a kill), so
# that the cleanup can unmount.
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    own_pids="unshare --pid --fork --mount-proc --kill-child"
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
isolated TMPDIR="$ext4_dir" "$bench" machine
echo

for mode in $modes; do
    case "$mode" in
        pass)
            isolated TMPDIR="$ext4_dir" "$bench" pass
            if [ -n "$tmpfs" ]; then
                echo
                isolated TMPDIR="$tmpfs" "$bench" pass
            fi
            ;;
        startup)
            isolated TMPDIR="$ext4_dir" "$bench" startup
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
        idle|ctl|metrics)
            "$bench" "$mode"
            ;;
        fleet)
            # Prometheus' memory and storage for a simulated fleet, scaled
            # to 1,000 devices (tests/prometheus/fleet.py --bench): the GUI
            # and ten daemons per device, as a device has, on a clock five
            # times faster, so that 220 programs' checks leave the machine
            # room for Prometheus.
            python3 "$top/tests/prometheus/fleet.py" --build "$build" \
                --rules "$top/packaging/prometheus/tendwell-rules.yml" \
                --devices "${BENCH_FLEET_DEVICES:-20}" --daemons "${BENCH_FLEET_DAEMONS:-10}" \
                --speed "${BENCH_FLEET_SPEED:-5}" --bench --bench-seconds "${BENCH_FLEET_SECONDS:-120}"
            ;;
        monit)
            isolated TMPDIR="$ext4_dir" "$bench" monit
            ;;
        day)
            isolated TMPDIR="$ext4_dir" "$bench" day
            ;;
        churn)
            TMPDIR="$ext4_dir" "$bench" churn
            ;;
        outside)
            isolated TMPDIR="$ext4_dir" "$bench" outside
            if [ -n "$tmpfs" ]; then
                echo
                isolated TMPDIR="$tmpfs" "$bench" outside
            fi
            ;;
        machine)
            ;;
        *)
            echo "unknown benchmark: $mode (pass startup idle soak ctl monit day outside churn metrics fleet)" >&2
            exit 2
            ;;
    esac
    echo
done
