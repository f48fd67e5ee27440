#!/bin/sh
# Builds the Debian package: a Release build in BUILD_DIR (default
# ../build-pkg next to the source tree), then "cpack -G DEB", then lintian on
# the result. Installs the Debian 12 packages it needs when missing.
#
#   tools/package.sh            -> BUILD_DIR/tendwell_<version>_<arch>.deb
#   NO_LINTIAN=1 tools/package.sh   skips the lintian run
#   NO_VERIFY=1 tools/package.sh    skips the installation check
#
# Two builds of one commit give the same .deb: SOURCE_DATE_EPOCH (the
# commit's time unless already set) dates the changelog and every file.
#
# As root, the package is then installed, run and purged in a disposable
# overlay of this machine (packaging/verify-install.sh); this machine itself
# is left unchanged.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$(dirname "$top")/build-pkg}"
jobs="${JOBS:-2}"

. "$top/tools/deps.sh"
tendwell_install_deps
# dpkg-shlibdeps (dpkg-dev), file and lintian for the package itself; acl,
# a dependency of the package, for the installation check's dpkg -i.
TENDWELL_PACKAGES="dpkg-dev file lintian acl"
tendwell_install_deps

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
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$jobs" --target tendwell keltoextlib tendwell_translations tendwell_packaging_docs \
    tendwellctl tendwellctl_packaging_docs
(cd "$build" && cpack -G DEB)

deb=$(ls -t "$build"/tendwell_*.deb | head -n 1)
echo "Package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
if [ -z "${NO_LINTIAN:-}" ]; then
    # Errors fail the script; warnings are printed and accepted.
    lintian --fail-on error --info "$deb"
fi
if [ -z "${NO_VERIFY:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        "$top/packaging/verify-install.sh" "$deb"
    else
        echo "Installation check skipped: needs root (packaging/verify-install.sh)"
    fi
fi
