#!/bin/bash
# The device in a box: boots Debian 12 with systemd as PID 1 in a container
# and proves the package there, installed as a device installs it, with the
# real sudo, service, systemd and node exporter. One line per check, then
# "N passed, N failed"; the exit status is non-zero when any check failed.
#
#   tools/device-test.sh [--real-clock] [path/to/tendwell_<version>_<arch>.deb]
#
# Without a path it takes the newest .deb in BUILD_DIR (default ../build-pkg,
# as tools/package.sh builds it). Needs root, write access to the cgroup
# hierarchy, systemd-container and mmdebstrap, and on the first run the
# Debian mirror that apt on this machine uses. The root file system is cached
# as a tarball in TENDWELL_DEVICE_CACHE (default /var/cache/tendwell-device-test).
#
# A package of another architecture (arm64 from tools/package.sh --arch
# arm64) boots a root file system of that architecture, every program in it
# run by qemu-user-static through binfmt_misc (also needs arch-test); the
# box's PID namespace is the only place where its emulated programs run.
#
# The service's first daemon pass comes 6 minutes after its start. A drop-in
# for the box only runs the service (not the commands it runs through sudo,
# which drops LD_PRELOAD) on a clock ten times as fast; --real-clock keeps the
# real one (the run then takes about 25 minutes).
#
# Nothing stays behind on this machine: no container, mount, cgroup or
# process, whether the checks pass or fail or the run is interrupted.
set -u

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${TENDWELL_DEVICE_CACHE:-/var/cache/tendwell-device-test}
suite=bookworm
rate=10
deb=""

usage() {
    sed -n '2,/^set -u/p' "$0" | sed -e '/^set -u/d' -e 's/^# \{0,1\}//'
    exit 2
}

for arg in "$@"; do
    case $arg in
        --real-clock) rate=1 ;;
        -h|--help) usage ;;
        -*) echo "device-test: unknown option $arg" >&2; usage ;;
        *) deb=$arg ;;
    esac
done

if [ -z "$deb" ]; then
    deb=$(ls -t "${BUILD_DIR:-$(dirname "$top")/build-pkg}"/tendwell_*.deb 2>/dev/null | head -n 1)
fi
[ -n "$deb" ] && [ -f "$deb" ] || { echo "device-test: no package; build it with tools/package.sh" >&2; exit 2; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
[ "$(id -u)" -eq 0 ] || { echo "device-test: needs root" >&2; exit 2; }
for tool in mmdebstrap systemd-nspawn nsenter dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "device-test: $tool missing (apt-get install systemd-container mmdebstrap)" >&2; exit 2; }
done
arch=$(dpkg-deb -f "$deb" Architecture)
emulated=""
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    emulated=1
    command -v arch-test >/dev/null || { echo "device-test: arch-test missing (apt-get install arch-test qemu-user-static)" >&2; exit 2; }
    . "$top/tools/emulation.sh"
    tendwell_enable_emulation "$arch" || exit 2
fi

log() { printf '%s\n' "$*" >&2; }

# ---------------------------------------------------------------- clean-up

work=""
building=""
builder=""
nspawn_pid=""
cgroups=()
box_name="tendwell-box-$$"

# Removes a cgroup and whatever nspawn or the container left beneath it,
# deepest first; only once no process is left in it.
remove_cgroup() {
    local dir=$1 tries
    [ -d "$dir" ] || return 0
    for tries in $(seq 1 50); do
        find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null
        [ -d "$dir" ] || return 0
        sleep 0.2
    done
    log "device-test: could not remove cgroup $dir"
}

cleanup() {
    local status=$? i
    trap - EXIT INT TERM
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        if [ -n "$emulated" ] && [ -n "$leader" ]; then
            # An emulated systemd does not halt on nspawn's SIGTERM; asked
            # from inside, it does.
            timeout 30 nsenter -t "$leader" -a -- systemctl poweroff --no-block >/dev/null 2>&1
        else
            # SIGTERM asks nspawn for a clean halt of the container.
            kill -TERM "$nspawn_pid" 2>/dev/null
        fi
        for i in $(seq 1 100); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 0.2
        done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            log "device-test: container did not halt in 20 s, killed"
            kill -KILL "$nspawn_pid" 2>/dev/null
        fi
        wait "$nspawn_pid" 2>/dev/null
    fi
    for dir in "${cgroups[@]}"; do
        # Anything still inside (only after a kill) goes first.
        if [ -d "$dir" ]; then
            while read -r pid; do kill -KILL "$pid" 2>/dev/null; done < <(find "$dir" -name cgroup.procs -exec cat {} + 2>/dev/null)
        fi
        remove_cgroup "$dir"
    done
    if [ -n "$builder" ]; then
        kill -TERM "$builder" 2>/dev/null
        wait "$builder" 2>/dev/null
    fi
    [ -z "$building" ] || rm -f "$building"
    if [ -n "$work" ] && [ -d "$work" ]; then
        # nspawn mounts in a namespace of its own; a mount seen here would be
        # a fault, and rm must not reach through it.
        if findmnt -rn -o TARGET | grep -q "^$work"; then
            log "device-test: mounts left under $work, not removed"
        else
            rm -rf "$work"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ------------------------------------------------------------- root file system

# The mirror apt on this machine uses for the suite, read from apt itself.
mirror_lines() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(TARGET_OF)' 2>/dev/null |
        awk -v suite="$suite" '$4 == "deb" && ($2 == suite || $2 == suite "-updates" || $2 == suite "-security") { print "deb " $1 " " $2 " " $3 }' |
        sort -u
}

# The package's own run-time dependencies (first alternative, no versions).
package_depends() {
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' -e '/^$/d'
}

# Sets tarball to the cached root file system, building it when missing.
tarball=""
rootfs_tarball() {
    local sources packages key tmp include
    sources=$(mirror_lines)
    [ -n "$sources" ] || { log "device-test: apt has no source for $suite"; return 1; }
    packages=$( (printf '%s\n' systemd systemd-sysv dbus sudo procps libfaketime prometheus-node-exporter curl \
        init-system-helpers; package_depends) | sort -u)
    key=$(printf '%s\n%s\n%s\n' "$suite" "$sources" "$packages" | sha256sum | cut -c1-16)
    # One tarball per architecture; this machine's keeps its former name.
    local name=$suite
    [ -z "$emulated" ] || name="$suite-$arch"
    tarball="$cache/$name-$key.tar"
    if [ ! -s "$tarball" ]; then
        mkdir -p "$cache"
        log "device-test: building the root file system (once per machine, 1 to 3 minutes): $tarball"
        include=$(printf '%s' "$packages" | tr '\n' ',')
        tmp="$cache/.building-$$.tar"
        building=$tmp
        # Every maintainer script of a foreign root file system runs
        # emulated: slower, and only in a PID namespace of its own.
        local limit=900 fence=""
        [ -z "$emulated" ] || { limit=2700; fence="unshare --pid --fork --mount-proc --kill-child --"; }
        # Only the finished tarball counts: dpkg's sync of every file it
        # unpacks would only slow the build, most of all under emulation.
        # In the background, so that a signal to this script ends it too.
        # shellcheck disable=SC2086
        timeout "$limit" $fence mmdebstrap --quiet --arch="$arch" --format=tar --variant=minbase --include="$include" \
            --dpkgopt=force-unsafe-io \
            "$suite" "$tmp" "$sources" >&2 &
        builder=$!
        if ! wait "$builder"; then
            rm -f "$tmp"
            log "device-test: mmdebstrap failed"
            return 1
        fi
        builder=""
        mv "$tmp" "$tarball"
        building=""
        # Older tarballs of other package sets are of no further use; those of
        # the other architectures are.
        find "$cache" -maxdepth 1 -regextype posix-extended -regex ".*/$name-[0-9a-f]{16}\.tar" \
            ! -name "$(basename "$tarball")" -delete
    fi
}

# --------------------------------------------------------------- inside the box

leader=""
box() {
    nsenter -t "$leader" -a -r -w -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb "$@"
}
box_sh() { box /bin/sh -c "$1"; }

# wait_for SECONDS command...: true as soon as the command succeeds.
wait_for() {
    local limit=$1 end
    shift
    end=$((SECONDS + limit))
    while [ "$SECONDS" -lt "$end" ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.5
    done
    "$@" >/dev/null 2>&1
}

# Real seconds to wait for something the service does `service seconds`
# after a moment, on its clock, with room for the box's own pace.
# Emulated, the box takes longer over each step of the service.
slack=30
[ -z "$emulated" ] || slack=90
service_wait() { echo $(($1 / rate + slack)); }

journal_has() { box journalctl --no-pager -q -o cat "${@:2}" | grep -q -- "$1"; }
pid_in() { box_sh "head -n 1 '$1' 2>/dev/null" | tr -dc 0-9; }
alive() { [ -n "$1" ] && box kill -0 "$1" 2>/dev/null; }

# Files of the box, written before it boots.
write_fixtures() {
    local root=$1 faketime_lib
    echo "$box_name" > "$root/etc/hostname"
    # sudo resolves the host name.
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost\n' "$box_name" > "$root/etc/hosts"
    # The device's configuration: the built-in paths, in German, no
    # translationsPath key.
    mkdir -p "$root/etc/kelto"
    printf 'locale=de_DE\n' > "$root/etc/kelto/orvaneV4.conf"

    # A stand-in device program: records its PID where the device's
    # programs do and waits, showing the given name to ps.
    cat > "$root/usr/local/sbin/box-program" <<'EOF'
#!/bin/bash
echo $$ > "$2"
exec -a "$1" sleep infinity
EOF
    # A start that never ends while /run/box-hang exists.
    cat > "$root/usr/local/sbin/box-gate" <<'EOF'
#!/bin/sh
[ ! -e /run/box-hang ] || exec sleep infinity
EOF
    chmod 755 "$root/usr/local/sbin/box-program" "$root/usr/local/sbin/box-gate"
    local name
    # The service restarts "<PID file's name>d": alphad writes alpha.pid.
    for name in alpha beta hung; do
        cat > "$root/etc/systemd/system/${name}d.service" <<EOF
[Unit]
Description=Stand-in device daemon ${name}d
[Service]
ExecStartPre=/usr/local/sbin/box-gate
ExecStart=/usr/local/sbin/box-program ${name}d /var/lib/kelto/run/daemons/$name.pid
TimeoutStartSec=infinity
EOF
    done
    cat > "$root/etc/systemd/system/lightdm.service" <<'EOF'
[Unit]
Description=Stand-in display manager with the device's GUI program
[Service]
ExecStart=/usr/local/sbin/box-program zivudedav /var/lib/kelto/run/orvaneguiwrapper.pid
EOF
    if [ "$rate" -ne 1 ]; then
        faketime_lib=$(cd "$root" && ls usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
        # The service's timers run on the monotonic clock. Debian's arm64
        # libfaketime leaves that clock alone unless told to fake it (its
        # amd64 one fakes it by default): said, not left to the build.
        mkdir -p "$root/etc/systemd/system/tendwell.service.d"
        cat > "$root/etc/systemd/system/tendwell.service.d/box-clock.conf" <<EOF
[Service]
Environment=LD_PRELOAD=/$faketime_lib
Environment="FAKETIME=+0 x$rate"
Environment=DONT_FAKE_MONOTONIC=0
EOF
    fi
    if [ -n "$emulated" ]; then
        # Emulated, these units fail with 243/CREDENTIALS when systemd hands
        # them their (absent) credentials; they need none.
        for name in systemd-sysctl systemd-sysusers systemd-tmpfiles-setup systemd-tmpfiles-setup-dev; do
            mkdir -p "$root/etc/systemd/system/$name.service.d"
            printf '[Service]\nLoadCredential=\n' > "$root/etc/systemd/system/$name.service.d/box-credentials.conf"
        done
        # An emulated systemd fails to set up a unit's network namespace
        # ("Failed to set up network namespacing: Input/output error"): the
        # metrics run goes without PrivateNetwork= in this box only.
        mkdir -p "$root/etc/systemd/system/tendwell-metrics.service.d"
        printf '[Service]\nPrivateNetwork=no\n' > "$root/etc/systemd/system/tendwell-metrics.service.d/box-network.conf"
    fi
    mkdir -p "$root/root/box"
    cp "$deb" "$root/root/box/"
}

boot_box() {
    local root=$1 cg i
    # nspawn keeps the cgroup it starts in (--keep-unit): one of its own in
    # each hierarchy it uses, removed afterwards.
    for cg in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd /sys/fs/cgroup; do
        if [ -f "$cg/cgroup.procs" ] && [ -w "$cg/cgroup.procs" ]; then
            [ "$cg" = /sys/fs/cgroup ] && [ ${#cgroups[@]} -gt 0 ] && continue
            mkdir "$cg/$box_name" || return 1
            cgroups+=("$cg/$box_name")
        fi
    done
    [ ${#cgroups[@]} -gt 0 ] || { log "device-test: no writable cgroup hierarchy"; return 1; }
    # The subshell moves itself into the cgroups and becomes nspawn.
    (
        for cg in "${cgroups[@]}"; do echo "$BASHPID" > "$cg/cgroup.procs"; done
        export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1
        exec systemd-nspawn --quiet --boot --register=no --keep-unit --private-network \
            --machine="$box_name" --directory="$root" </dev/null >"$work/console.log" 2>&1
    ) &
    nspawn_pid=$!
    # The container's systemd: nspawn's child named systemd.
    for i in $(seq 1 100); do
        leader=$(ps -o pid= --ppid "$nspawn_pid" 2>/dev/null | tr -d ' ' | head -n 1)
        if [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ]; then
            break
        fi
        leader=""
        kill -0 "$nspawn_pid" 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$leader" ] || { log "device-test: the container did not start"; cat "$work/console.log" >&2; return 1; }
    # systemctl answers once systemd listens on its private socket.
    local state="" end=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$end" ] && kill -0 "$nspawn_pid" 2>/dev/null; do
        state=$(timeout 60 nsenter -t "$leader" -a -- systemctl is-system-running --wait 2>/dev/null)
        case $state in
            running|degraded) return 0 ;;
        esac
        sleep 0.5
    done
    log "device-test: the container's systemd is $state"
    cat "$work/console.log" >&2
    return 1
}

# ---------------------------------------------------------------- the checks

passed=0
failed=0
detail=""
reason=""

# need "what failed" command...: runs the command, keeping its output for
# the report; false, with the reason, when it fails.
need() {
    local what=$1
    shift
    printf '$ %s\n' "$*" >>"$detail"
    if "$@" >>"$detail" 2>&1; then
        return 0
    fi
    reason=$what
    return 1
}

run_check() {
    local title=$1 function=$2 began=$SECONDS
    detail=$(mktemp "$work/detail.XXXXXX")
    reason=""
    if "$function"; then
        echo "PASS  $title ($((SECONDS - began)) s)"
        passed=$((passed + 1))
    else
        echo "FAIL  $title${reason:+: $reason} ($((SECONDS - began)) s)"
        tail -n 40 "$detail" | sed 's/^/      /'
        echo "      -- journal of tendwell.service:"
        box journalctl --no-pager -q -u tendwell.service -n 60 2>&1 | sed 's/^/      /'
        failed=$((failed + 1))
    fi
}

daemons=/var/lib/kelto/run/daemons
gui_pid_file=/var/lib/kelto/run/orvaneguiwrapper.pid
textfile_dir=/var/lib/prometheus/node-exporter
service_start=0

owner_is() { [ "$(box stat -c %U:%G "$2")" = "$1" ]; }

check_install() {
    need "apt-get install without network" box_sh 'apt-get install -y /root/box/tendwell_*.deb' || return 1
    service_start=$SECONDS
    need "system user tendwell" box id tendwell || return 1
    need "unit not enabled" box systemctl is-enabled tendwell.service || return 1
    need "metrics timer not enabled" box systemctl is-enabled tendwell-metrics.timer || return 1
    need "unit not active" wait_for 20 box systemctl is-active tendwell.service || return 1
    need "no READY=1" wait_for 20 box_sh 'systemctl show -p SubState --value tendwell | grep -qx running' || return 1
    need "run directory not the service's" owner_is tendwell:tendwell /var/lib/kelto/run || return 1
    need "daemon PID directory missing" box test -d "$daemons" || return 1
    need "log directory not the service's" owner_is tendwell:tendwell /var/log/kelto || return 1
    need "versions directory not the service's" owner_is tendwell:tendwell /var/lib/kelto/versions || return 1
    need "no version record" wait_for 10 box test -s /var/lib/kelto/versions/tendwell.ver || return 1
    # At start the service archives every log, its own included.
    need "no log file" box_sh 'ls /var/log/kelto/ /var/log/kelto/old/ | grep -q "^tendwell_.*\.log"' || return 1
    need "textfile directory not writable for tendwell" box_sh "getfacl -p $textfile_dir | grep -qx 'user:tendwell:rwx'" || return 1
    need "warned about a directory it can use" box_sh '! journalctl -q -o cat -u tendwell | grep -q "Cannot use the directory"'
}

restart_through_sudo() {
    # sudo's own journal line: the command it ran for the service's user.
    journal_has "COMMAND=/usr/sbin/service $1 restart" _COMM=sudo
}
pid_changed() { local now; now=$(pid_in "$1"); [ -n "$now" ] && [ "$now" != "$2" ] && alive "$now"; }

alpha_before=""
status_snapshot=""

check_daemons() {
    local alpha beta gui limit
    need "stand-in programs did not start" box systemctl start alphad betad lightdm || return 1
    need "no PID files" wait_for 10 box test -s "$daemons/alpha.pid" -a -s "$daemons/beta.pid" -a -s "$gui_pid_file" || return 1
    alpha=$(pid_in "$daemons/alpha.pid")
    beta=$(pid_in "$daemons/beta.pid")
    gui=$(pid_in "$gui_pid_file")
    need "ps -fp does not show the daemon's name" box_sh "ps -fp $alpha | grep -q alpha" || return 1
    alpha_before=$alpha
    box kill -KILL "$alpha"
    # The first pass comes 360 s after the start, then one every 120 s.
    limit=$(service_wait $((360 + 120)))
    need "alphad not restarted" wait_for "$limit" pid_changed "$daemons/alpha.pid" "$alpha" || return 1
    # The status of the pass that restarted it, before the next pass
    # replaces it.
    wait_for "$(service_wait 60)" box_sh 'systemctl status --no-pager tendwell | grep "Status:" | grep -q alpha'
    status_snapshot=$(box systemctl status --no-pager tendwell 2>&1)
    need "restart not run through sudo and service" wait_for 10 restart_through_sudo alphad || return 1
    need "betad was touched" test "$(pid_in "$daemons/beta.pid")" = "$beta" || return 1
    need "betad not running" alive "$beta" || return 1
    box kill -KILL "$gui"
    limit=$(service_wait $((300 + 30)))
    need "GUI not restarted" wait_for "$limit" pid_changed "$gui_pid_file" "$gui" || return 1
    need "display manager not restarted through sudo and service" wait_for 10 restart_through_sudo lightdm || return 1
    need "betad was touched" test "$(pid_in "$daemons/beta.pid")" = "$beta"
}

as_service_user() { box runuser -u tendwell -- "$@"; }
refused() { ! as_service_user sudo -n "$@" 2>&1; }

check_sudo() {
    local command system_before
    system_before=$(system_pids)
    need "sudo -n service alphad restart refused" as_service_user sudo -n service alphad restart || return 1
    for command in "service sshd restart" "service systemd-journald restart" "service systemd-logind restart" \
            "service dbus restart" "service systemd-udevd restart" "service alphad stop" "service alphad start" \
            "service alphad restart now" "service lightdm stop" "hwclock --hctosys" "service --status-all"; do
        # shellcheck disable=SC2086
        need "sudo -n $command allowed" refused $command || return 1
    done
    need "a system service was restarted" test "$(system_pids)" = "$system_before"
}
system_pids() {
    box systemctl show -p MainPID --value systemd-journald systemd-logind dbus systemd-udevd | tr '\n' ' '
}

check_status() {
    printf '%s\n' "$status_snapshot" >>"$detail"
    need "no Status: line" grep -q "Status:" <<<"$status_snapshot" || return 1
    need "Status: does not name the restart of alpha" status_names_restart alpha
}
# "... 1 not running (alpha, restarted 10:02:03) ...", in the device's language.
status_names_restart() { grep "Status:" <<<"$status_snapshot" | grep -q "($1, [^)]*[0-9][0-9]:[0-9][0-9]:[0-9][0-9])"; }

# The German text the catalogue gives for the daemon warning.
german_warning() {
    sed -n '/<source>The %1 is not run with pid %2<\/source>/{n;s/.*<translation>\(.*\)<\/translation>.*/\1/p}' \
        "$top/translations/tendwell_de.ts" | sed "s/%1/$1/; s/ %2.*//"
}

check_translations() {
    local text
    text=$(german_warning alpha)
    need "no German text in the catalogue" test -n "$text" || return 1
    need "service not speaking German ($text)" journal_has "$text" -u tendwell.service || return 1
    need "the English text logged" box_sh '! journalctl -q -o cat -u tendwell | grep -q "The alpha is not run"'
}

scrape() { box curl -fsS --max-time 5 http://127.0.0.1:9100/metrics; }
scrape_has_tendwell() { scrape | grep -q '^tendwell_'; }

check_metrics() {
    need "node exporter not running" wait_for 30 box systemctl is-active prometheus-node-exporter || return 1
    # The timer's first run comes a minute after boot, then one a minute.
    need "no tendwell.prom" wait_for 150 box test -s "$textfile_dir/tendwell.prom" || return 1
    need "metrics unit failed" box_sh '! systemctl is-failed tendwell-metrics.service' || return 1
    need "node exporter does not serve tendwell_*" wait_for 30 scrape_has_tendwell || return 1
    scrape | grep '^tendwell_' >>"$detail"
}

journal_count() { box journalctl -q -o cat -u tendwell.service | grep -c -- "$1"; }

# "$@" runs a command in the box: tendwellctl status as printed there, with
# the restart counts (last column) of alpha and the GUI, against the
# markers the service logged to the journal.
ctl_agrees() {
    local out alpha gui
    out=$("$@" tendwellctl status 2>&1)
    printf '%s\n' "$out"
    # The restarts column is the count, then the last hour's in brackets
    # when there were any: "1 (1/h)" or "0".
    alpha=$(awk '$1 == "alpha" { print ($NF ~ /^\(.*\/h\)$/) ? $(NF - 1) : $NF }' <<<"$out")
    gui=$(awk '$1 == "GUI" { print ($NF ~ /^\(.*\/h\)$/) ? $(NF - 1) : $NF }' <<<"$out")
    echo "restarts: alpha $alpha (journal $(journal_count 'RESTART SERVICE: alpha')), GUI $gui (journal $(journal_count 'RESTART GUI'))"
    [ "$alpha" = "$(journal_count 'RESTART SERVICE: alpha')" ] && [ "$gui" = "$(journal_count 'RESTART GUI')" ]
}

check_ctl() {
    need "root: tendwellctl status disagrees with the journal" ctl_agrees box || return 1
    need "unprivileged user: tendwellctl status disagrees with the journal" ctl_agrees box runuser -u nobody -- || return 1
    # A second start by the service's user is refused and changes nothing.
    need "second start not refused with 255" box_sh 'runuser -u tendwell -- timeout 20 /usr/sbin/tendwell; test $? -eq 255' || return 1
    need "after a refused start: tendwellctl status disagrees with the journal" ctl_agrees box || return 1
    need "service gone after a refused second start" box systemctl is-active tendwell.service
}

main_pid() { box systemctl show -p MainPID --value tendwell.service; }
# The brackets keep the shell that asks from matching itself.
hung_restart_left() { box_sh 'pgrep -af "[s]ervice hungd restart|[s]ystemctl restart hungd"'; }
service_cgroup_procs() { box_sh 'cat "/sys/fs/cgroup$(systemctl show -p ControlGroup --value tendwell)/cgroup.procs"'; }
only_main_in_cgroup() { [ "$(service_cgroup_procs | tr '\n' ' ')" = "$(main_pid) " ]; }

check_watchdog() {
    local before limit beta
    mkdir -p "$work/root/etc/systemd/system/tendwell.service.d"
    printf '[Service]\nWatchdogSec=20s\nLimitCORE=0\n' > "$work/root/etc/systemd/system/tendwell.service.d/box-watchdog.conf"
    need "daemon-reload" box systemctl daemon-reload || return 1
    need "restart with the short watchdog" box systemctl restart tendwell.service || return 1
    need "hungd did not start" box systemctl start hungd || return 1
    need "no hungd PID file" wait_for 10 box test -s "$daemons/hung.pid" || return 1
    before=$(main_pid)
    box touch /run/box-hang
    box systemctl kill -s KILL hungd
    limit=$(service_wait $((360 + 120)))
    need "no watchdog abort" wait_for $((limit + 30)) journal_has "Watchdog timeout" -u tendwell.service || return 1
    need "service not started again" wait_for 60 box_sh "test \"\$(systemctl show -p MainPID --value tendwell)\" != $before && systemctl is-active -q tendwell" || return 1
    need "hung restart command left" wait_for 10 eval '! hung_restart_left' || return 1
    need "more than the service in its cgroup" only_main_in_cgroup || return 1
    # The daemon's own start job is systemd's, not the service's: end it.
    box rm -f /run/box-hang "$daemons/hung.pid"
    box systemctl stop hungd
    beta=$(pid_in "$daemons/beta.pid")
    box kill -KILL "$beta"
    limit=$(service_wait $((360 + 120)))
    need "no supervision after the watchdog restart" wait_for "$limit" pid_changed "$daemons/beta.pid" "$beta" || return 1
    rm -f "$work/root/etc/systemd/system/tendwell.service.d/box-watchdog.conf"
    box systemctl daemon-reload
}

# What the service and the device keep across reinstall and upgrade.
kept_state() {
    box_sh 'cd /var/log/kelto && ls . old | grep "^tendwell_.*\.log" | sort' 2>&1
    box_sh 'grep -c "^\[" /var/lib/kelto/run/watcher.dat; grep "^\[alpha\]" /var/lib/kelto/run/watcher.dat' 2>&1
    box cat /var/lib/kelto/versions/orvanegui.ver 2>&1
}
# Every line of the state before is still there.
state_kept() { [ -z "$(comm -23 <(printf '%s\n' "$1" | sort) <(kept_state | sort))" ]; }

check_lifecycle() {
    local higher before
    # A version record of another program of the device.
    need "cannot write a version record" box_sh 'echo "{\"application\": \"orvanegui\", \"version\": \"1.0\"}" > /var/lib/kelto/versions/orvanegui.ver' || return 1
    before=$(kept_state)
    printf '%s\n' "$before" >>"$detail"
    need "no watcher.dat with alpha" grep -q '^\[alpha\]' <<<"$before" || return 1
    need "disable" box systemctl disable tendwell.service || return 1
    need "reinstall" box_sh 'apt-get install -y --reinstall /root/box/tendwell_*.deb' || return 1
    need "administrator's disable lost on reinstall" box_sh '! systemctl is-enabled -q tendwell.service' || return 1
    need "state lost on reinstall" state_kept "$before" || return 1
    # A higher version of the same build.
    higher=$(build_higher_version) || { reason="could not build a higher version"; return 1; }
    need "upgrade" box_sh "apt-get install -y $(printf %s "$higher" | sed "s|^$work/root||")" || return 1
    need "not upgraded" box_sh "dpkg-query -W -f='\${Version}' tendwell | grep -q '+box1$'" || return 1
    need "administrator's disable lost on upgrade" box_sh '! systemctl is-enabled -q tendwell.service' || return 1
    need "state lost on upgrade" state_kept "$before" || return 1
    need "no version record of the service" box test -s /var/lib/kelto/versions/tendwell.ver || return 1
    need "enable again" box systemctl enable --now tendwell.service || return 1
    need "metrics written" box systemctl start tendwell-metrics.service || return 1
    need "no tendwell.prom before removal" box test -s "$textfile_dir/tendwell.prom" || return 1
    need "remove" box apt-get remove -y tendwell || return 1
    need "service still active after remove" box_sh '! systemctl is-active -q tendwell.service' || return 1
    need "timer still active after remove" box_sh '! systemctl is-active -q tendwell-metrics.timer' || return 1
    need "tendwell.prom left after remove" box test ! -e "$textfile_dir/tendwell.prom" || return 1
    need "purge" box apt-get purge -y tendwell || return 1
    need "package files left after purge" box_sh \
        '! { ls -d /etc/sudoers.d/tendwell /usr/lib/tmpfiles.d/tendwell.conf /run/tendwell /var/lib/kelto/run/watcher.dat \
             /etc/systemd/system/*.wants/tendwell* /var/lib/systemd/deb-systemd-helper-enabled/*tendwell* \
             /var/lib/systemd/deb-systemd-helper-masked/*tendwell* /lib/systemd/system/tendwell* \
             /var/lib/kelto/versions/tendwell.ver /var/log/kelto/tendwell_* /var/log/kelto/old/tendwell_* 2>/dev/null | grep .; }' || return 1
    need "the device's own version record removed by purge" box test -s /var/lib/kelto/versions/orvanegui.ver || return 1
    need "dpkg still knows the package" box_sh '! dpkg-query -W -f="\${Status}" tendwell 2>/dev/null | grep -q installed' || return 1
    need "ACL for tendwell left on the textfile directory" box_sh "! getfacl -p $textfile_dir 2>/dev/null | grep -q 'user:tendwell:'" || return 1
    need "system user removed" box id tendwell
}

# The same package with a higher version: only the control file changes.
build_higher_version() {
    local dir="$work/higher" version
    rm -rf "$dir"
    mkdir -p "$dir"
    dpkg-deb -R "$deb" "$dir/pkg" || return 1
    version=$(dpkg-deb -f "$deb" Version)
    sed -i "s/^Version: .*/Version: $version+box1/" "$dir/pkg/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$dir/pkg" "$work/root/root/box/tendwell-higher_${version}+box1.deb" >/dev/null || return 1
    echo "$work/root/root/box/tendwell-higher_${version}+box1.deb"
}

# ------------------------------------------------------------------- the run

started=$SECONDS
rootfs_tarball || exit 1
work=$(mktemp -d /var/tmp/tendwell-device-test.XXXXXX)
mkdir "$work/root"
tar -C "$work/root" -xf "$tarball" || { log "device-test: cannot unpack $tarball"; exit 1; }
write_fixtures "$work/root"
boot_box "$work/root" || exit 1
echo "Box booted in $((SECONDS - started)) s ($(basename "$deb"), clock x$rate${emulated:+, $arch emulated})"

run_check "1 install: user, units enabled and started, device tree" check_install
run_check "2 real daemons and GUI restarted through sudo and service" check_daemons
run_check "3 sudo admits only the service's commands" check_sudo
run_check "4 systemctl status shows the STATUS= line with the restart" check_status
run_check "9 German without a translationsPath key" check_translations
run_check "6 metrics timer and node exporter" check_metrics
run_check "7 tendwellctl status agrees with the journal" check_ctl
run_check "5 watchdog aborts a hung restart, service supervises again" check_watchdog
run_check "8 reinstall, upgrade, remove and purge" check_lifecycle

echo "$passed passed, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ]
