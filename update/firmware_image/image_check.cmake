# The one check an image must pass before it is embedded: its size. The
# program has no run-time check, so a wrong image must stop the build here.
# Used at configure time (update/CMakeLists.txt) and by embed_image.cmake.
set(GATEWRIGHT_IMAGE_BYTES 126976)  # 248 blocks x 32 pages x 16 bytes

# Stops with an error unless `image` is a file of exactly the image size;
# sets `hash_var` in the caller to the file's SHA-256.
function(gatewright_check_firmware_image image hash_var)
  if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
    message(FATAL_ERROR
      "Firmware image not found: ${image}\n"
      "Set GATEWRIGHT_FIRMWARE_IMAGE to a file of exactly ${GATEWRIGHT_IMAGE_BYTES} bytes.")
  endif()
  file(SIZE "${image}" found)
  if(NOT found EQUAL GATEWRIGHT_IMAGE_BYTES)
    message(FATAL_ERROR
      "Firmware image ${image} is ${found} bytes; an image must be exactly "
      "${GATEWRIGHT_IMAGE_BYTES} bytes (248 blocks of 32 pages of 16 bytes).\n"
      "Set GATEWRIGHT_FIRMWARE_IMAGE to an image of that size.")
  endif()
  file(SHA256 "${image}" hash)
  set(${hash_var} "${hash}" PARENT_SCOPE)
endfunction()
