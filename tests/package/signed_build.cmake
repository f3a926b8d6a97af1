# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DTOOLCHAIN=... -DBUILD_TYPE=...
#              -DGENERATOR=... -DPYTHON=... -DPE_PYTHON=... -DIMAGE=... -DVERSION=...
#              -DORDINALS=1,2,... [-DEXTRA_ARGS=...] -P signed_build.cmake
# The signing path end to end: a throw-away self-signed certificate, a build
# that is given it, the package and the support kit that build makes. The
# signatures must verify, the signed exe must still pass the exe checks, and
# the package and the kit must carry the signed programs with checksums that
# match. WORK_DIR/build/release/Gatewright.exe is left
# for the full update under wine that follows.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(build ${WORK_DIR}/build)

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The password reaches the build as a user's would: in the environment.
string(RANDOM LENGTH 24 password)
set(ENV{GATEWRIGHT_SIGNING_PASSWORD} "${password}")
run("making the certificate"
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes
          -subj "/CN=Gatewright test signer" -keyout key.pem -out cert.pem)
run("packing it as PKCS#12"
  openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12
          -passout env:GATEWRIGHT_SIGNING_PASSWORD)

run("configuring the signed build"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
          -DGATEWRIGHT_SIGNING_CERT=${WORK_DIR}/signer.p12 ${EXTRA_ARGS})
run("the signed build"
  ${CMAKE_COMMAND} --build ${build} --target package support_kit_zip --parallel 2)

set(signed ${build}/release/Gatewright.exe)
set(unsigned ${build}/shell/Gatewright.exe)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${signed} ${unsigned}
                RESULT_VARIABLE differs)
if(NOT differs)
  message(FATAL_ERROR "the release exe is the unsigned one: nothing was signed")
endif()

run("verifying the signature"
  osslsigncode verify -in ${signed} -CAfile ${WORK_DIR}/cert.pem)
message(STATUS "osslsigncode verify:\n${output}")
if(NOT output MATCHES "Signature verification: ok")
  message(FATAL_ERROR "the signature did not verify")
endif()

run("the exe checks on the signed exe"
  ${PE_PYTHON} ${SOURCE_DIR}/tests/exe/check_exe.py ${signed}
          ${SOURCE_DIR}/resources/gatewright.manifest ${ORDINALS})
message(STATUS "check_exe.py on the signed exe:\n${output}")
run("the package checks on the signed package"
  ${PYTHON} ${SOURCE_DIR}/tests/package/check_package.py
          ${build}/Gatewright-${VERSION}-win32.zip ${signed} ${VERSION} ${IMAGE})
message(STATUS "check_package.py on the signed package:\n${output}")

# The support kit's launcher and recording library, signed as the exe is.
set(kit ${build}/Gatewright-support-kit-${VERSION}.zip)
foreach(signed_file Gatewright-support-kit.exe Gatewright-recording-library.dll)
  run("verifying the signature of the kit's ${signed_file}"
    osslsigncode verify -in ${build}/packaging/support-kit/${signed_file}
            -CAfile ${WORK_DIR}/cert.pem)
  if(NOT output MATCHES "Signature verification: ok")
    message(FATAL_ERROR "the signature of the kit's ${signed_file} did not verify:\n${output}")
  endif()
endforeach()
run("the kit checks on the signed kit"
  ${PYTHON} ${SOURCE_DIR}/tests/kit/check_kit_zip.py ${kit} ${VERSION}
          ${build}/tools/support/kit/Gatewright-support-kit.exe
          ${build}/tools/support/recorder/SiUSBXp.dll --signed)
message(STATUS "check_kit_zip.py on the signed kit:\n${output}")
