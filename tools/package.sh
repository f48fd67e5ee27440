#!/bin/sh
# Builds the Debian package: a Release build in BUILD_DIR, then
# "cpack -G DEB", then lintian on the result. Installs the Debian 12
# packages it needs when missing.
#
#   tools/package.sh                -> BUILD_DIR/tendwell_<version>_<arch>.deb
#   tools/package.sh --arch arm64   cross build for 64-bit ARM
#   tools/package.sh --arch armhf   cross build for 32-bit ARM
#   NO_LINTIAN=1 tools/package.sh   skips the lintian run
#   NO_VERIFY=1 tools/package.sh    skips the installation check
#
# BUILD_DIR defaults to ../build-pkg next to the source tree, or
# ../build-pkg-<arch> for a cross build.
#
# Two builds of one commit give the same .deb: SOURCE_DATE_EPOCH (the
# commit's time unless already set) dates the changelog and every file.
#
# As root, the package of this machine's architecture is then installed, run
# and purged in a disposable overlay of this machine
# (packaging/verify-install.sh); this machine itself is left unchanged.
# A cross-built package is checked instead with its binaries' architecture
# (file) and, run under emulation in a PID namespace of its own,
# "tendwellctl --version"; tools/device-test.sh installs it in a booted box.
#
# A cross build adds the architecture to dpkg (dpkg --add-architecture) and
# installs Debian's cross compiler and the foreign Qt and systemd
# development packages; it refuses to go on when apt would remove a package.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs="${JOBS:-2}"

arch=""
while [ $# -gt 0 ]; do
    case $1 in
        --arch) [ $# -ge 2 ] || { echo "package.sh: --arch needs an architecture" >&2; exit 2; }
                arch=$2; shift 2 ;;
        --arch=*) arch=${1#--arch=}; shift ;;
        *) echo "package.sh: unknown argument $1 (use --arch arm64|armhf)" >&2; exit 2 ;;
    esac
done

. "$top/tools/deps.sh"
tendwell_install_deps
# dpkg-shlibdeps (dpkg-dev), file and lintian for the package itself; acl,
# a dependency of the package, for the installation check's dpkg -i.
TENDWELL_PACKAGES="dpkg-dev file lintian acl"
tendwell_install_deps

native=$(dpkg --print-architecture)
[ -n "$arch" ] || arch=$native
cross=""
if [ "$arch" != "$native" ]; then
    [ -f "$top/cmake/toolchain-$arch.cmake" ] || {
        echo "package.sh: no toolchain for $arch (cmake/toolchain-<arch>.cmake)" >&2
        exit 2
    }
    cross="-DCMAKE_TOOLCHAIN_FILE=$top/cmake/toolchain-$arch.cmake"
    # ccache makes the next cross build of a commit minutes shorter; its
    # objects are the compiler's own, so the package stays the same.
    command -v ccache >/dev/null && cross="$cross -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    tendwell_install_foreign_deps "$arch"
    # dpkg-buildflags and dpkg-shlibdeps (through cpack) for the device's
    # architecture.
    export DEB_HOST_ARCH="$arch"
    build="${BUILD_DIR:-$(dirname "$top")/build-pkg-$arch}"
else
    build="${BUILD_DIR:-$(dirname "$top")/build-pkg}"
fi

# Debian's hardening flags, as a debhelper build would use them (from the
# source tree, so that its paths are mapped to ".").
cd "$top"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || true)
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    export SOURCE_DATE_EPOCH
else
    echo "No commit and no SOURCE_DATE_EPOCH: the package carries today's dates" >&2
fi
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
# The build directory's generated sources (moc's among them) are named in the
# objects too: mapped as well, so that where one builds changes no byte.
mkdir -p "$build"
build=$(cd "$build" && pwd)
cxxflags="$cxxflags -ffile-prefix-map=$build=build"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Linked with the installed RUNPATH at once: the build ID is a hash of the
# linked file, and the build tree's RUNPATH, rewritten only at install, would
# leave the build directory's name in it.
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" $cross -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$jobs" --target tendwell keltoextlib tendwell_translations tendwell_packaging_docs \
    tendwellctl tendwellctl_packaging_docs
(cd "$build" && cpack -G DEB)

deb=$(ls -t "$build"/tendwell_*_"$arch".deb | head -n 1)
echo "Package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
if [ -z "${NO_LINTIAN:-}" ]; then
    # Errors fail the script; warnings are printed and accepted. lintian
    # leaves its ELF cache (mldbm-elf-*) in TMPDIR: a directory of the
    # build's own, removed afterwards.
    lintian_tmp=$(mktemp -d "$build/lintian.XXXXXX")
    lintian_status=0
    TMPDIR=$lintian_tmp lintian --fail-on error --info "$deb" || lintian_status=$?
    rm -rf "$lintian_tmp"
    [ "$lintian_status" -eq 0 ] || exit "$lintian_status"
fi
if [ -n "$cross" ]; then
    . "$top/tools/emulation.sh"
    tendwell_check_foreign_binaries "$arch" "$deb"
elif [ -z "${NO_VERIFY:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        "$top/packaging/verify-install.sh" "$deb"
    else
        echo "Installation check skipped: needs root (packaging/verify-install.sh)"
    fi
fi
