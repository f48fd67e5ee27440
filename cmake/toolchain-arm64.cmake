# Cross build for 64-bit ARM devices with Debian 12's multiarch packages:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake ...
# tools/package.sh --arch arm64 installs what it needs and uses it.
set(TENDWELL_DEBIAN_ARCH arm64)
set(TENDWELL_GNU_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debianmultiarch.cmake")
