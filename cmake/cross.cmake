# A toolchain file for a cross build with Debian's cross compilers, the tests run under
# qemu-user. Set KALMO_TARGET_TRIPLET (the compiler's prefix: s390x-linux-gnu), KALMO_QEMU (the
# emulator: qemu-s390x-static) and KALMO_SYSROOT (a directory holding the target's -dev
# packages, unpacked) on the first configure; .ci/cross does.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KALMO_TARGET_TRIPLET KALMO_TARGET_MULTIARCH KALMO_QEMU KALMO_SYSROOT)
foreach(setting KALMO_TARGET_TRIPLET KALMO_TARGET_MULTIARCH KALMO_QEMU KALMO_SYSROOT)
  if(NOT ${setting})
    message(FATAL_ERROR "a cross build needs ${setting}")
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${KALMO_TARGET_TRIPLET})
set(CMAKE_CXX_COMPILER ${KALMO_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KALMO_TARGET_MULTIARCH})

# The cross compiler's own C library under /usr/TRIPLET, the unpacked packages in the sysroot;
# programs from the build machine.
set(KALMO_TARGET_LIBC /usr/${KALMO_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${KALMO_SYSROOT} ${KALMO_TARGET_LIBC})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The architecture's own headers of the unpacked packages (OpenSSL's configuration).
set(CMAKE_CXX_FLAGS_INIT "-isystem ${KALMO_SYSROOT}/usr/include/${KALMO_TARGET_MULTIARCH}")

# The target's programs run through the emulator, its dynamic loader and libraries found there,
# and the locales compiled for the target (in its byte order) in the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALMO_QEMU} -L ${KALMO_TARGET_LIBC} -E
    LOCPATH=${KALMO_SYSROOT}/usr/lib/locale)
