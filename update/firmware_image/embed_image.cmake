# Turns the firmware image into a C++ source that defines FirmwareImage as a
# const array, so the bytes live in the program's read-only data. Runs at
# build time, whenever the image or this script changes:
#   cmake -DIMAGE=<image file> -DOUTPUT=<source to write> -P embed_image.cmake
include("${CMAKE_CURRENT_LIST_DIR}/image_check.cmake")

gatewright_check_firmware_image("${IMAGE}" hash)

file(READ "${IMAGE}" hex HEX)
# One page, 16 bytes or 32 hex digits, to a line.
string(REPEAT "[0-9a-f]" 32 page_digits)
string(REGEX REPLACE "(${page_digits})" "    \\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from the firmware image; do not edit.\n"
  "// SHA-256 ${hash}\n"
  "#include \"update/firmware_image.h\"\n"
  "\n"
  "// The size the build checked, held against the size the code expects.\n"
  "static_assert(${GATEWRIGHT_IMAGE_BYTES} == kImageBytes, \"image size and kImageBytes differ\");\n"
  "\n"
  "const uint8_t FirmwareImage[kImageBytes] = {\n"
  "${bytes}"
  "};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

message(STATUS "Embedded firmware image ${IMAGE}")
message(STATUS "Firmware image SHA-256: ${hash}")
