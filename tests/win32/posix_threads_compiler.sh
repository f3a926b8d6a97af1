#!/bin/sh
# Compiles or links with the posix-threads variant of the mingw-w64 compiler
# that CMake names first: GoogleTest needs std::mutex, which the product's
# compiler (win32 threads) lacks. Only the window test program goes through here.
compiler=$1
shift
exec "$compiler-posix" "$@"
