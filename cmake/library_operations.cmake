# The vendor library's operations as device/library_operations.h states
# them, read when the build is configured and again whenever the header
# changes, so no other file of the build lists them:
#   GATEWRIGHT_LIBRARY_OPERATIONS      their names, in ordinal order
#   GATEWRIGHT_LIBRARY_ORDINALS        their ordinals, in the same order
#   GATEWRIGHT_LIBRARY_ARGUMENT_BYTES  the bytes of their stdcall arguments
#   GATEWRIGHT_LIBRARY_ORDINAL_LIST    the ordinals as "1,2,...", for checks
# and gatewright_library_def(), which writes them as a .def file.
include_guard(GLOBAL)

set(GATEWRIGHT_LIBRARY_OPERATIONS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../device/library_operations.h)
get_filename_component(GATEWRIGHT_LIBRARY_OPERATIONS_HEADER
                       ${GATEWRIGHT_LIBRARY_OPERATIONS_HEADER} ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${GATEWRIGHT_LIBRARY_OPERATIONS_HEADER})

function(gatewright_read_library_operations header)
  file(READ ${header} text)
  # The list's body: the lines after its #define, each ending in a backslash
  # but the last.
  if(NOT text MATCHES "#define GW_LIBRARY_OPERATIONS\\(X\\)[ \t]*\\\\\n(([^\n]*\\\\\n)*[^\n]*)")
    message(FATAL_ERROR "${header}: no #define GW_LIBRARY_OPERATIONS(X) list")
  endif()
  set(body "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "X\\([^)]*\\)" entries "${body}")
  string(REGEX REPLACE "[ \t\\\\\n]" "" rest "${body}")
  string(REGEX REPLACE "X\\([^)]*\\)" "" rest "${rest}")
  if(NOT entries OR NOT rest STREQUAL "")
    message(FATAL_ERROR "${header}: the list holds something other than X(...) entries: "
                        "'${rest}'")
  endif()
  set(names)
  set(ordinals)
  set(bytes)
  foreach(entry ${entries})
    if(NOT entry MATCHES "^X\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+), *([0-9]+)\\)$")
      message(FATAL_ERROR "${header}: ${entry} is not X(name, ordinal, argument bytes)")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
    list(APPEND ordinals ${CMAKE_MATCH_2})
    list(APPEND bytes ${CMAKE_MATCH_3})
  endforeach()
  string(JOIN "," ordinal_list ${ordinals})
  set(GATEWRIGHT_LIBRARY_OPERATIONS ${names} PARENT_SCOPE)
  set(GATEWRIGHT_LIBRARY_ORDINALS ${ordinals} PARENT_SCOPE)
  set(GATEWRIGHT_LIBRARY_ARGUMENT_BYTES ${bytes} PARENT_SCOPE)
  set(GATEWRIGHT_LIBRARY_ORDINAL_LIST ${ordinal_list} PARENT_SCOPE)
endfunction()

gatewright_read_library_operations(${GATEWRIGHT_LIBRARY_OPERATIONS_HEADER})

# gatewright_library_def(<file> <dll> [<name prefix>])
# Writes <file>: <dll>'s operations by ordinal alone (NONAME), each under its
# stdcall-decorated name after the prefix. The import library dlltool makes
# of it, or the export table the linker makes of it, then carries ordinals
# and no function names. Written only when it changes, so a configure alone
# relinks nothing.
function(gatewright_library_def file dll)
  set(prefix "${ARGN}")
  set(content "; Made by cmake/library_operations.cmake from device/library_operations.h.\n")
  string(APPEND content "LIBRARY ${dll}\nEXPORTS\n")
  foreach(operation IN ZIP_LISTS GATEWRIGHT_LIBRARY_OPERATIONS GATEWRIGHT_LIBRARY_ORDINALS
                                 GATEWRIGHT_LIBRARY_ARGUMENT_BYTES)
    string(APPEND content
           "${prefix}${operation_0}@${operation_2} @${operation_1} NONAME\n")
  endforeach()
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()
