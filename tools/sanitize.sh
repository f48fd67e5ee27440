#!/bin/sh
# Builds everything with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer and runs the whole test suite once; the first
# fault stops the process that makes it, so its test fails.
#
# BUILD_DIR (default ./build-asan) names the build directory. The compiler is
# CMake's default (g++) unless CC/CXX say otherwise; with clang the sanitizer
# runtimes come from libclang-rt-14-dev.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/deps.sh"
case "${CXX:-}" in
    *clang*) TENDWELL_PACKAGES="$TENDWELL_PACKAGES clang libclang-rt-14-dev" ;;
esac
tendwell_install_deps
build="${BUILD_DIR:-$top/build-asan}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTENDWELL_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"

# verify_asan_link_order=0: the service tests start it under faketime, whose
# LD_PRELOAD puts libfaketime ahead of the sanitizer runtime; that order is
# harmless here, since libfaketime replaces no allocator.
# Options given by the caller come last and so take precedence.
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
cd "$build"
ctest --output-on-failure -j"$(nproc)"
