# The part every cross toolchain file shares: Debian's cross compilers, the
# foreign architecture's libraries from its multiarch directories, and the
# build machine's own programs. The including file sets
# TENDWELL_DEBIAN_ARCH, TENDWELL_GNU_TRIPLET and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TENDWELL_GNU_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TENDWELL_GNU_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TENDWELL_GNU_TRIPLET})

# Multiarch puts both architectures under one root: libraries and headers
# of the device's architecture come from its triplet's directories, programs
# run here (moc, rcc, lrelease, git) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's package configuration is found in the triplet's directory and, for
# the translation tools, in the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# lrelease runs here: its CMake package is the build machine's (the foreign
# architecture's qttools5-dev is not needed).
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
    OUTPUT_VARIABLE _tendwellBuildMultiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_tendwellBuildMultiarch AND NOT Qt5LinguistTools_DIR)
    set(Qt5LinguistTools_DIR "/usr/lib/${_tendwellBuildMultiarch}/cmake/Qt5LinguistTools"
        CACHE PATH "The build machine's Qt translation tools")
endif()

# pkg-config reads the foreign architecture's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TENDWELL_GNU_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The package's Architecture field.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TENDWELL_DEBIAN_ARCH})

# Libraries in Debian's multiarch directory, as a native build on Debian
# puts them (GNUInstallDirs does so only when not cross compiling).
set(CMAKE_INSTALL_LIBDIR "lib/${TENDWELL_GNU_TRIPLET}" CACHE PATH "Object code libraries (lib/<triplet>)")
