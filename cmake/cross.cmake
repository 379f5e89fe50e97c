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
#
# LD_LIBRARY_PATH names the cross compiler's C library so that the loader takes it before any
# other. Under -L the loader still reads the build machine's /etc/ld.so.cache (the prefix has
# none), and what the cache names is taken from the build machine when the prefix lacks it: an
# i386 program on x86-64 with libc6-i386 installed got that package's libc.so.6, another build of
# glibc than the loader's, and the child of every fork() spun. An empty ld.so.cache under a
# prefix of our own would take away only the cache: the loader would still search the machine's
# multiarch directories (/lib/i386-linux-gnu) first when the machine has them. A directory
# searched first depends on nothing installed on the machine. The machine's own programs that the
# target's programs start inherit the variable and pass over its libraries, of another class.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALMO_QEMU} -L ${KALMO_TARGET_LIBC} -E
    LD_LIBRARY_PATH=${KALMO_TARGET_LIBC}/lib -E LOCPATH=${KALMO_SYSROOT}/usr/lib/locale)
