# Usage: cmake -DRELEASE_DIR=... -DEXE=... -P release_check.cmake
# The release directory must hold Gatewright.exe, the same bytes as the
# built exe, and nothing else: never a library built for the tests.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${RELEASE_DIR} ${RELEASE_DIR}/* ${RELEASE_DIR}/.*)
list(SORT entries)
message(STATUS "release output: ${entries}")
if(NOT entries STREQUAL "Gatewright.exe")
  message(FATAL_ERROR "the release output must hold Gatewright.exe alone; it holds: ${entries}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXE} ${RELEASE_DIR}/Gatewright.exe
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "release/Gatewright.exe differs from ${EXE}")
endif()
