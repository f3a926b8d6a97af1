# An import library of the vendor library's operations by ordinal alone, as
# an INTERFACE target to link: the importer's table then carries ordinals
# and no function names. Its .def is written from the one list of the
# operations (library_operations.cmake). Used for the vendor's library by the
# program and, under its renamed file and names of the recording library's
# own, by the recording library.
#   gatewright_ordinal_import(<target> <dll> [<name prefix>])
include(${CMAKE_CURRENT_LIST_DIR}/library_operations.cmake)

function(gatewright_ordinal_import target dll)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  gatewright_library_def(${def} ${dll} ${ARGN})
  set(library ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  add_custom_command(
    OUTPUT ${library}
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -l ${library}
    DEPENDS ${def}
    COMMENT "Import library by ordinal of ${dll}")
  add_custom_target(${target}_import DEPENDS ${library})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_import)
  target_link_libraries(${target} INTERFACE ${library})
endfunction()
