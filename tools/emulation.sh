#!/bin/sh
# Running programs built for another CPU on this machine: qemu-user-static
# through binfmt_misc. Sourced by tools/package.sh, tools/arch-test.sh and
# tools/device-test.sh.
#
# Never run an emulated program outside tendwell_emulated: under the
# emulator QProcess can report a child's PID as -1, and a later kill() of
# it signals every process the caller may reach (as root: all of them).
# In a PID namespace of its own, "every process" is the namespace.

# The emulator's name for a Debian architecture.
tendwell_qemu_cpu() {
    case $1 in
        arm64) echo aarch64 ;;
        armhf|armel) echo arm ;;
        *) echo "$1" ;;
    esac
}

# Mounts binfmt_misc when needed and registers the emulator for the Debian
# architecture $1 from qemu-user-static's own entry, which carries the F
# flag: the kernel opens the emulator at registration, so that it works in
# containers and chroots whose files do not hold it.
tendwell_enable_emulation() {
    cpu=$(tendwell_qemu_cpu "$1")
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" || {
        echo "Cannot mount binfmt_misc" >&2
        return 1
    }
    entry="/usr/lib/binfmt.d/qemu-$cpu.conf"
    # C as well: set-user-ID programs (sudo in the device box) take their
    # credentials from the program, not from the emulator.
    if [ -e "$binfmt/qemu-$cpu" ] && ! grep -q '^flags:.*C' "$binfmt/qemu-$cpu"; then
        echo -1 > "$binfmt/qemu-$cpu" || return 1
    fi
    if [ ! -e "$binfmt/qemu-$cpu" ]; then
        [ -s "$entry" ] || { echo "No $entry: install qemu-user-static" >&2; return 1; }
        sed 's/:\([A-Z]*\)$/:\1C/' "$entry" > "$binfmt/register" || { echo "Cannot register qemu-$cpu" >&2; return 1; }
    fi
    grep -q '^flags:.*F' "$binfmt/qemu-$cpu" || {
        echo "qemu-$cpu is registered without the F flag: it cannot work in a container" >&2
        return 1
    }
    grep -qx enabled "$binfmt/qemu-$cpu" || echo 1 > "$binfmt/qemu-$cpu"
}

# Runs a command in a PID namespace of its own, with its own /proc: the only
# way an emulated program is ever started here. Needs root.
tendwell_emulated() {
    unshare --pid --fork --mount-proc --kill-child -- "$@"
}

# What file(1) says of an ELF of the Debian architecture $1.
tendwell_file_signature() {
    case $1 in
        arm64) echo 'ELF 64-bit LSB .*ARM aarch64' ;;
        armhf) echo 'ELF 32-bit LSB .*ARM, EABI5' ;;
        amd64) echo 'ELF 64-bit LSB .*x86-64' ;;
        *) echo "ELF" ;;
    esac
}

# The checks of a package built for another architecture ($1) without a
# device: every ELF file in the package ($2) is of that architecture, and
# the unpacked tendwellctl answers --version with the package's version,
# run under emulation in a PID namespace of its own.
tendwell_check_foreign_binaries() {
    farch=$1
    fdeb=$2
    unpacked=$(mktemp -d)
    dpkg-deb -x "$fdeb" "$unpacked" || { rm -rf "$unpacked"; return 1; }
    signature=$(tendwell_file_signature "$farch")
    elves=0
    bad=0
    for f in $(find "$unpacked" -type f | sort); do
        kind=$(file -b "$f")
        case $kind in ELF*) ;; *) continue ;; esac
        elves=$((elves + 1))
        echo "${f#"$unpacked"}: $kind"
        printf '%s\n' "$kind" | grep -q "$signature" || { echo "  not $farch" >&2; bad=$((bad + 1)); }
    done
    version=$(dpkg-deb -f "$fdeb" Version)
    answer=""
    if tendwell_enable_emulation "$farch"; then
        answer=$(tendwell_emulated "$unpacked/usr/bin/tendwellctl" --version 2>&1) || true
    fi
    rm -rf "$unpacked"
    echo "tendwellctl --version under emulation: $answer"
    [ "$elves" -ge 3 ] || { echo "Only $elves ELF files in $fdeb" >&2; return 1; }
    [ "$bad" -eq 0 ] || return 1
    printf '%s\n' "$answer" | grep -qF "${version%%-*}" || {
        echo "tendwellctl --version does not name $version" >&2
        return 1
    }
}
