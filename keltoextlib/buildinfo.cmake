# Writes buildinfo.h from the commit checked out now. Run at every build, so
# that the build id follows the sources; configure_file() leaves the header
# (and its time stamp) alone when nothing changed, so a build at the same
# commit recompiles and relinks nothing.
#   cmake -DSOURCE_DIR=... -DGIT_EXECUTABLE=... -DPROJECT_VERSION=... -DINPUT=... -DOUTPUT=... -P buildinfo.cmake
set(TENDWELL_BUILD "")
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE TENDWELL_BUILD
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
