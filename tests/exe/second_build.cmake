# Usage: cmake -DSOURCE_DIR=... -DSECOND_DIR=... -DFIRST_EXE=... [-DFIRST_PACKAGE=...]
#              [-DFIRST_KIT=...] -DTOOLCHAIN=... -DBUILD_TYPE=... -DGENERATOR=...
#              [-DEXTRA_ARGS=...] -P second_build.cmake
# Builds the package and the support kit again from scratch in SECOND_DIR and
# compares its exe, and its zips when FIRST_PACKAGE and FIRST_KIT are given,
# byte for byte with the first build's. A link timestamp, a build path, a file
# date or an entry order that slipped into any shows up here as a difference.
file(REMOVE_RECURSE ${SECOND_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SECOND_DIR} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${EXTRA_ARGS}
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "configuring the second build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SECOND_DIR} --target package support_kit_zip --parallel 2
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the second build failed")
endif()

function(compare what first second)
  file(SHA256 ${first} first_hash)
  file(SHA256 ${second} second_hash)
  message(STATUS "${what}, first build:  ${first_hash}  ${first}")
  message(STATUS "${what}, second build: ${second_hash}  ${second}")
  if(NOT first_hash STREQUAL second_hash)
    message(FATAL_ERROR "the two builds' ${what} differ; compare them with: cmp -l ${first} ${second}")
  endif()
endfunction()

compare("exe" ${FIRST_EXE} ${SECOND_DIR}/shell/Gatewright.exe)
if(FIRST_PACKAGE)
  get_filename_component(package_name ${FIRST_PACKAGE} NAME)
  compare("package" ${FIRST_PACKAGE} ${SECOND_DIR}/${package_name})
endif()
if(FIRST_KIT)
  get_filename_component(kit_name ${FIRST_KIT} NAME)
  compare("support kit" ${FIRST_KIT} ${SECOND_DIR}/${kit_name})
endif()
file(REMOVE_RECURSE ${SECOND_DIR})
