#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the demo need,
# when any is missing. Sourced by demo.sh and test.sh.
# strace cuts a pass at each system call in the crash test; FUSE and e2fsprogs
# let the power-cut test record an ext4's writes to its disk.
TENDWELL_PACKAGES="cmake make g++ git qtbase5-dev qttools5-dev qttools5-dev-tools faketime procps sudo util-linux libsystemd-dev pkg-config python3-prometheus-client prometheus prometheus-alertmanager prometheus-node-exporter strace fuse3 libfuse3-dev e2fsprogs"
# On top for tools/bench.sh only.
TENDWELL_BENCH_PACKAGES="monit"
# On top for tools/device-test.sh only (the CI installs them): the container
# and the tool that builds its root file system.
TENDWELL_DEVICE_PACKAGES="systemd-container mmdebstrap"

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
