#!/bin/sh
# Installs a tendwell .deb into a disposable copy of this machine and checks
# the result: an overlay of / with its writes going to a tmpfs, inside a
# private mount namespace, so that nothing of this machine changes (no user,
# no /etc/sudoers.d entry, no unit). Needs root (unshare, mount, chroot).
# Never starts anything through sudo or service: sudo is only asked to list.
#
#   packaging/verify-install.sh path/to/tendwell_<version>_<arch>.deb
set -eu

if [ "${TENDWELL_IN_NAMESPACE:-}" != 1 ]; then
    [ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 package.deb" >&2; exit 2; }
    [ "$(id -u)" -eq 0 ] || { echo "verify-install: needs root, skipped" >&2; exit 77; }
    deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    TENDWELL_IN_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$deb"
fi

deb=$1
base=$(mktemp -d)
# The mounts end with the namespace; the directory they sit on would stay.
trap 'umount --recursive --lazy "$base" 2>/dev/null || true; rmdir "$base"' EXIT
mount -t tmpfs tmpfs "$base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root"
mount --bind /proc "$base/root/proc"
mount --bind /dev "$base/root/dev"
# No systemd runs in the copy: the maintainer scripts enable the units but
# start nothing.
mount -t tmpfs tmpfs "$base/root/run"
mkdir -p "$base/root/tmp/verify"
cp "$deb" "$base/root/tmp/verify/tendwell.deb"

# Everything below runs inside the copy.
chroot "$base/root" /bin/sh -eu <<'CHECKS'
failures=0
check() {
    # check "what" command...: prints PASS/FAIL with the command's output.
    what=$1; shift
    if out=$("$@" 2>&1); then
        echo "PASS  $what"
    else
        echo "FAIL  $what"
        failures=$((failures + 1))
    fi
    [ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/      /'
}

echo "== dpkg -i"
dpkg -i /tmp/verify/tendwell.deb
echo "== checks after installation"
check "system user tendwell, home /nonexistent, no login shell" \
    sh -c 'getent passwd tendwell | grep -q "^tendwell:x:[0-9]*:[0-9]*:[^:]*:/nonexistent:/usr/sbin/nologin$" && id tendwell'
check "unit enabled by postinst" test -L /etc/systemd/system/multi-user.target.wants/tendwell.service
check "metrics timer enabled by postinst" test -L /etc/systemd/system/timers.target.wants/tendwell-metrics.timer
check "systemd-analyze verify accepts the unit" systemd-analyze verify tendwell.service
check "systemd-analyze verify accepts the metrics units" \
    systemd-analyze verify tendwell-metrics.service tendwell-metrics.timer
check "sudoers drop-in is root:root 0440" sh -c 'test "$(stat -c %U:%G:%a /etc/sudoers.d/tendwell)" = root:root:440'
check "sudoers drop-in is a conffile" sh -c 'dpkg-query -W -f="\${Conffiles}" tendwell | grep -q "/etc/sudoers.d/tendwell"'
check "visudo accepts the whole sudoers with the drop-in" visudo -c
check "sudo lists the service's rules for tendwell" sudo -n -l -U tendwell
check "service and hwclock exist where the rules name them" test -x /usr/sbin/service -a -x /usr/sbin/hwclock
check "library resolved from the private directory" \
    sh -c 'lib=$(ldd /usr/sbin/tendwell | sed -n "s/^[[:space:]]*libkeltoextlib.so.4 => \([^ ]*\) .*/\1/p"); echo "$lib"; readlink -f "$lib" | grep -q "^/usr/lib/[^/]*/tendwell/libkeltoextlib.so.4.0.0$"'
check "library not in the dynamic linker cache" sh -c '! ldconfig -p | grep -q libkeltoextlib'
check "device configuration not shipped" sh -c '! dpkg -L tendwell | grep -q "^/etc/kelto"'
check "device tree made by tmpfiles.d with the service's owners" \
    sh -c 'for d in /var/lib/kelto/run /var/lib/kelto/versions /var/log/kelto /var/log/kelto/old; do
               test "$(stat -c %U:%G "$d")" = tendwell:tendwell || { echo "$d"; exit 1; }; done
           test "$(stat -c %U:%G /var/lib/kelto/run/daemons)" = root:root'

echo "== the service as its user, ended by SIGTERM"
tree=$(mktemp -d)
mkdir -p "$tree/work/run/daemons" "$tree/log" "$tree/versions"
printf 'workDir=%s/work\nloggerPath=%s/log\nversionsPath=%s/versions\n' "$tree" "$tree" "$tree" > "$tree/orvaneV4.conf"
chown -R tendwell:tendwell "$tree"
chmod 755 "$tree"
check "runs as tendwell and exits 0 on SIGTERM after 3 s" \
    runuser -u tendwell -- env KELTO_CONFIG="$tree/orvaneV4.conf" timeout --preserve-status -s TERM 3 /usr/sbin/tendwell
# At start the service archives every log, its own included, into old/.
check "it wrote its log and version record" \
    sh -c "find $tree/log -name 'tendwell_*.log' | grep -q . && test -s $tree/versions/tendwell.ver"

echo "== reinstall (postinst configure with a previous version)"
check "dpkg -i again" dpkg -i /tmp/verify/tendwell.deb
echo "== dpkg --purge"
check "purge" dpkg --purge tendwell
check "files gone" sh -c '! test -e /usr/sbin/tendwell && ! test -e /etc/sudoers.d/tendwell && ! test -e /lib/systemd/system/tendwell.service && ! test -e /usr/lib/x86_64-linux-gnu/tendwell'
check "enablement link gone" sh -c '! test -e /etc/systemd/system/multi-user.target.wants/tendwell.service'
check "timer's enablement link gone" sh -c '! test -e /etc/systemd/system/timers.target.wants/tendwell-metrics.timer'
check "metrics units gone" sh -c '! test -e /lib/systemd/system/tendwell-metrics.service && ! test -e /lib/systemd/system/tendwell-metrics.timer'
check "tmpfiles.d entry gone" sh -c '! test -e /usr/lib/tmpfiles.d/tendwell.conf'
check "system user kept" id tendwell

echo "== $failures failed"
[ "$failures" -eq 0 ]
CHECKS
