# Cross build for 32-bit ARM devices (hard float) with Debian 12's multiarch
# packages:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake ...
# tools/package.sh --arch armhf installs what it needs and uses it.
set(TENDWELL_DEBIAN_ARCH armhf)
set(TENDWELL_GNU_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include("${CMAKE_CURRENT_LIST_DIR}/debianmultiarch.cmake")
