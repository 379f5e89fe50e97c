# Hardening as Debian builds its packages: position-independent executables, fortified libc calls,
# stack protector and stack clash protection, control-flow protection on x86-64, and a read-only
# relocation table bound at start. Each flag is tried on the compiler in use, so that a cross
# compiler, or one that lacks a flag, builds without it. Included from the top-level
# CMakeLists.txt before any target.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# _FORTIFY_SOURCE needs the optimiser, and the sanitizers and fuzzers take the same calls over in
# their own way: optimised builds without them only. Level 3 where the C library and the compiler
# have it; glibc takes a level it does not know as its highest, 2 before glibc 2.34. A level the
# compiler sets by itself is replaced, not redefined.
if(NOT KALMO_SANITIZE AND NOT KALMO_FUZZ)
  set(optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
  add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=3>)
endif()

# Windows probes every stack allocation of a page or more by itself, and mingw-w64's GCC 12 fails
# on -fstack-clash-protection with its stack unwinding (an internal compiler error).
set(hardening_flags -fstack-protector-strong)
if(NOT WIN32)
  list(APPEND hardening_flags -fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND hardening_flags -fcf-protection)
endif()
foreach(flag IN LISTS hardening_flags)
  string(MAKE_C_IDENTIFIER "KALMO_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  endif()
endforeach()
# mingw-w64 keeps the stack protector's and the fortified calls' checks in libssp, which the
# compiler links in when the link is given the flag too.
if(WIN32 AND KALMO_HAS_fstack_protector_strong)
  add_link_options(-fstack-protector-strong)
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" KALMO_HAS_RELRO_NOW)
if(KALMO_HAS_RELRO_NOW)
  add_link_options(LINKER:-z,relro,-z,now)
endif()
