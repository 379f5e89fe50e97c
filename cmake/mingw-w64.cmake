# A toolchain file for a Windows build with Debian's mingw-w64 cross compiler (x86-64, the
# compiler with POSIX threads), the tests run under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The C and C++ run-time libraries and the threads library are linked in statically, so that
# each .exe runs alone, with no DLL from the compiler's tree beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KALMO_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KALMO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALMO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KALMO_MINGW_TRIPLET}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The compiler's own headers and libraries under /usr/TRIPLET; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KALMO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine runs 64-bit programs through its `wine` command (the package wine, with wine64);
# wine64 is the loader itself, where a system installs it on the path.
find_program(KALMO_WINE NAMES wine wine64 wine-stable PATHS /usr/lib/wine)
if(KALMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KALMO_WINE})
endif()
