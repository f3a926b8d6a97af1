# An import library made from a .def that names a DLL's functions by ordinal
# alone, as an INTERFACE target to link: the importer's table then carries
# ordinals and no function names. Used for the vendor's library by the
# program and, under its renamed file, by the recording library.
#   gatewright_ordinal_import(<target> <file.def>)
function(gatewright_ordinal_import target def)
  get_filename_component(def_name ${def} NAME_WE)
  set(library ${CMAKE_CURRENT_BINARY_DIR}/lib${def_name}.a)
  add_custom_command(
    OUTPUT ${library}
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -l ${library}
    DEPENDS ${def}
    COMMENT "Import library by ordinal from ${def_name}.def")
  add_custom_target(${target}_import DEPENDS ${library})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_import)
  target_link_libraries(${target} INTERFACE ${library})
endfunction()
