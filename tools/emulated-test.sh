#!/bin/sh
# The unit tests built for another architecture (default arm64) and run
# under qemu-user-static, inside a PID namespace of their own: those whose
# outcome does not depend on how the emulator starts, signals and shows
# processes. The others are listed with the reason they are left out; a
# test in neither list fails the run, so none is left out unnoticed.
#
#   tools/emulated-test.sh [--arch arm64|armhf]
#
# Builds in BUILD_DIR (default ../build-test-<arch>) with ccache when it is
# installed. Needs root: dpkg's foreign architecture, binfmt_misc and the
# PID namespace. Durations measured here say nothing of a device.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs="${JOBS:-2}"
arch=arm64
while [ $# -gt 0 ]; do
    case $1 in
        --arch) [ $# -ge 2 ] || { echo "emulated-test: --arch needs an architecture" >&2; exit 2; }
                arch=$2; shift 2 ;;
        --arch=*) arch=${1#--arch=}; shift ;;
        *) echo "emulated-test: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "emulated-test: needs root" >&2; exit 2; }
[ -f "$top/cmake/toolchain-$arch.cmake" ] || { echo "emulated-test: no toolchain for $arch" >&2; exit 2; }
build="${BUILD_DIR:-$(dirname "$top")/build-test-$arch}"

# Run under emulation.
run_tests="
tst_appversion tst_dircreator tst_initconfig tst_logutils
tst_checkstatefile tst_pidfile tst_piddirectory tst_psverdict tst_clockcheck tst_logarchive
tst_tendwellconfig tst_statusline tst_localclock tst_openfilelimit tst_tendwellroot
tst_versionreader tst_versionwriter tst_ctlreading tst_metricsalerting tst_systemdnotifier tst_systemdunit
tst_translations
"

# Left out under emulation: "name: reason" per line.
left_out="
tst_guardedprocess: QProcess under the emulator can report a started child without a PID, which is what this test rules out
tst_childprocess: posix_spawn, descriptor and signal state of children as the emulator gives them, not as the kernel does
tst_processprobe: runs ps and the restart commands as children and reads their /proc entries
tst_checkstatecrash: strace and ptrace of the pass process, which the emulator does not offer
tst_posixio: seccomp fault injection, which the emulator does not pass to the kernel
tst_basedaemonroot: starts the built service twice as QProcess children and signals them
tst_loggermanager: a QProcess child that must die of a signal
tst_service: the built service as a QProcess child, signalled and read through /proc
tst_servicelanguage: the built service as a QProcess child
tst_sudoers: visudo and sudo of this machine, run as children
tst_installlayout: cmake --install and readelf as children
tst_ctlcommand: tendwellctl and the node exporter as QProcess children
tst_ctlservice: the built service and tendwellctl as QProcess children under faketime
promtool_check_rules: this machine's promtool on the rules file; nothing built for the architecture runs
promtool_test_rules: this machine's promtool on the rules file; nothing built for the architecture runs
prometheus_fleet: forty tendwellctl and service processes started and stopped by a script, under faketime
tst_e2e_*: the built service under faketime as a QProcess child, signalled and watched through /proc
tst_supervisionproperty_*: the service's root object and tendwellctl as QProcess children; not even built, as RapidCheck is not installed for the architecture
"

. "$top/tools/deps.sh"
tendwell_install_deps
tendwell_install_foreign_deps "$arch"
. "$top/tools/emulation.sh"

launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON $launcher
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $run_tests

# Every test is run or left out with its reason.
unsorted=""
for t in $(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: *//p'); do
    case " $(echo $run_tests) " in *" $t "*) continue ;; esac
    printf '%s\n' "$left_out" | grep -q "^$t:" && continue
    case $t in
        tst_e2e_*) printf '%s\n' "$left_out" | grep -q '^tst_e2e_\*:' && continue ;;
        tst_supervisionproperty_*) printf '%s\n' "$left_out" | grep -q '^tst_supervisionproperty_\*:' && continue ;;
    esac
    unsorted="$unsorted $t"
done
if [ -n "$unsorted" ]; then
    echo "emulated-test: neither run nor left out under emulation:$unsorted" >&2
    echo "  add each to run_tests or left_out in $0" >&2
    exit 1
fi

tendwell_enable_emulation "$arch"
regex="^($(echo $run_tests | tr ' ' '|'))\$"
echo "Left out under emulation:"
printf '%s\n' "$left_out" | sed '/^$/d; s/^/  /'
echo "Running under $arch emulation in a PID namespace of its own:"
status=0
tendwell_emulated sh -c 'cd "$1" && ctest -R "$2" -j"$3" --output-on-failure' sh "$build" "$regex" "$jobs" || status=$?
exit "$status"
