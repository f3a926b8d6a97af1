# Usage: cmake -DSOURCE_DIR=... -DSECOND_DIR=... -DFIRST_EXE=... -DTOOLCHAIN=...
#              -DBUILD_TYPE=... -DGENERATOR=... [-DEXTRA_ARGS=...] -P second_build.cmake
# Builds the exe again from scratch in SECOND_DIR and compares it byte for
# byte with FIRST_EXE. A link timestamp, a build path or a date that slipped
# into the exe shows up here as a difference.
file(REMOVE_RECURSE ${SECOND_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SECOND_DIR} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${EXTRA_ARGS}
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "configuring the second build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SECOND_DIR} --target Gatewright --parallel 2
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the second build failed")
endif()

set(second_exe ${SECOND_DIR}/shell/Gatewright.exe)
file(SHA256 ${FIRST_EXE} first_hash)
file(SHA256 ${second_exe} second_hash)
message(STATUS "first build:  ${first_hash}  ${FIRST_EXE}")
message(STATUS "second build: ${second_hash}  ${second_exe}")
if(NOT first_hash STREQUAL second_hash)
  message(FATAL_ERROR "the two builds differ; compare them with: cmp -l ${FIRST_EXE} ${second_exe}")
endif()
file(REMOVE_RECURSE ${SECOND_DIR})
