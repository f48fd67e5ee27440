# Checked build flavours. Included by the top-level CMakeLists.txt before any
# target exists, so the flags reach every target, the shared keltoextlib and
# the static libraries linked into the tests included.
#
#   TENDWELL_SANITIZE  AddressSanitizer (with LeakSanitizer) and
#                      UndefinedBehaviorSanitizer; tools/sanitize.sh runs the
#                      test suite in this flavour.
#   TENDWELL_FUZZ      libFuzzer targets in fuzz/ (clang only); every target
#                      also gets the coverage instrumentation the fuzzer
#                      steers by. tools/fuzz.sh builds and runs them.

option(TENDWELL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TENDWELL_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

# The first fault stops the process: a report that scrolls by while a test
# goes on passing would be missed. The frame pointers keep the stacks whole.
set(TENDWELL_SANITIZER_COMMON_FLAGS -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(TENDWELL_SANITIZE AND TENDWELL_FUZZ)
    message(FATAL_ERROR "TENDWELL_SANITIZE and TENDWELL_FUZZ are separate builds; "
                        "the fuzz build already carries both sanitizers")
endif()

if(TENDWELL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined ${TENDWELL_SANITIZER_COMMON_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()

if(TENDWELL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TENDWELL_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}: "
                            "configure with CXX=clang++")
    endif()
    # fuzzer-no-link: coverage hooks everywhere, while only the fuzz targets
    # link libFuzzer and its main() (fuzz/CMakeLists.txt adds -fsanitize=fuzzer).
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined ${TENDWELL_SANITIZER_COMMON_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()
