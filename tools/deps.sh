#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the demo need,
# when any is missing. Sourced by demo.sh and test.sh.
# strace cuts a pass at each system call in the crash test; FUSE and e2fsprogs
# let the power-cut test record an ext4's writes to its disk.
TENDWELL_PACKAGES="cmake make g++ git qtbase5-dev qttools5-dev qttools5-dev-tools faketime procps sudo util-linux libsystemd-dev pkg-config python3-prometheus-client librapidcheck-dev prometheus prometheus-alertmanager prometheus-node-exporter strace fuse3 libfuse3-dev e2fsprogs"
# On top for tools/bench.sh only.
TENDWELL_BENCH_PACKAGES="monit"
# On top for tools/device-test.sh only (the CI installs them): the container
# and the tool that builds its root file system.
TENDWELL_DEVICE_PACKAGES="systemd-container mmdebstrap"
# On top for the ARM packages, their emulated tests and the arm64 box: the
# emulator and mmdebstrap's check of the foreign architecture. The cross
# compilers and foreign libraries come with tools/package.sh --arch.
TENDWELL_EMULATION_PACKAGES="qemu-user-static arch-test"

tendwell_install_deps() {
    missing=""
    for p in $TENDWELL_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    else
        sudo apt-get update && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    fi
}

# The cross build for the Debian architecture $1 (tools/package.sh --arch):
# the cross compiler and the foreign architecture's development packages;
# moc, rcc and lrelease stay the build machine's. qemu-user-static runs
# the foreign binaries for the checks after the build.
tendwell_foreign_packages() {
    echo "crossbuild-essential-$1 qtbase5-dev:$1 libsystemd-dev:$1 qemu-user-static"
}

# Adds the architecture to dpkg and installs what tendwell_foreign_packages
# names, after apt's plan shows that nothing is removed (the multiarch
# packages may upgrade some of this machine's libraries to the versions of
# the foreign ones).
tendwell_install_foreign_deps() {
    sudo_=""
    [ "$(id -u)" -eq 0 ] || sudo_=sudo
    wanted=$(tendwell_foreign_packages "$1")
    missing=""
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing for $1:$missing"
    if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
        $sudo_ dpkg --add-architecture "$1" || return 1
    fi
    $sudo_ apt-get update || return 1
    # shellcheck disable=SC2086
    removals=$(apt-get install -s -y --no-install-recommends $missing | grep '^Remv') || true
    if [ -n "$removals" ]; then
        echo "The install for $1 would remove packages; refused:" >&2
        echo "$removals" >&2
        return 1
    fi
    # shellcheck disable=SC2086
    $sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
}
