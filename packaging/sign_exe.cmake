# Usage: cmake -DIN=... -DOUT=... -DCERT=... -DSIGNER=... -P sign_exe.cmake
# Signs IN with the PKCS#12 certificate CERT (Authenticode, SHA-256) into OUT.
# The certificate's password comes from the environment variable
# GATEWRIGHT_SIGNING_PASSWORD, so it never stands in the build files; it
# reaches osslsigncode through a file only this user can read, not through
# its command line, which other users of the machine can see.
if(NOT DEFINED ENV{GATEWRIGHT_SIGNING_PASSWORD})
  message(FATAL_ERROR "set GATEWRIGHT_SIGNING_PASSWORD to the password of ${CERT}")
endif()
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
# A folder made for the password alone, mode 0700 from its creation (mktemp
# -d): the file written in it can be opened by no one else at any moment,
# whatever the umask. Removed with the password, whether signing worked or not.
# A signing of the same file ended by Ctrl-C left its folder behind: removed
# before anything else. Its name says which file it signed, so a signing of
# another file into the same folder at the same time keeps its own.
get_filename_component(out_name ${OUT} NAME)
file(GLOB interrupted LIST_DIRECTORIES true ${out_dir}/.signing-${out_name}-*)
if(interrupted)
  file(REMOVE_RECURSE ${interrupted})
endif()
file(REMOVE ${OUT} ${out_dir}/.signing-password)
execute_process(COMMAND mktemp -d ${out_dir}/.signing-${out_name}-XXXXXXXX
  RESULT_VARIABLE failed OUTPUT_VARIABLE pass_dir ERROR_VARIABLE output
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  message(FATAL_ERROR "cannot make a private folder for the signing password:\n${output}")
endif()
set(pass_file ${pass_dir}/password)
file(TOUCH ${pass_file})
file(CHMOD ${pass_file} PERMISSIONS OWNER_READ OWNER_WRITE)
file(WRITE ${pass_file} "$ENV{GATEWRIGHT_SIGNING_PASSWORD}")
execute_process(
  COMMAND ${SIGNER} sign -pkcs12 ${CERT} -readpass ${pass_file} -h sha256
          -n Gatewright -in ${IN} -out ${OUT}
  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${pass_dir})
if(failed)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "signing ${IN} failed:\n${output}")
endif()
message(STATUS "signed: ${OUT}")
