# Installation (the program, its manual page, its changelog and copyright file) and the Debian
# package built from it with `cpack -G DEB`; for Windows, the ZIP archive of
# cmake/packaging_windows.cmake instead. Included from the top-level CMakeLists.txt after the
# driver's target, where there is one.
include(GNUInstallDirs)

set(KALMO_MAINTAINER "kalmo developers <kalmo@example.org>")

# The copyright holder, from LICENSE: `kalmo --version` names it, and the copyright file below.
set(KALMO_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KALMO_LICENSE})
file(READ ${KALMO_LICENSE} licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
endif()
set(KALMO_COPYRIGHT ${CMAKE_MATCH_1})
if(TARGET kalmo_driver)
  target_compile_definitions(kalmo_driver PRIVATE KALMO_COPYRIGHT="${KALMO_COPYRIGHT}")
endif()

set(CPACK_PACKAGE_NAME kalmo)
set(CPACK_PACKAGE_VENDOR "kalmo developers")
set(CPACK_PACKAGE_CONTACT ${KALMO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt or decrypt files in place with DES under a password")
# Each line of the extended description becomes a line of the control file, indented by one space;
# lintian wants them at most 80 columns wide.
set(CPACK_PACKAGE_DESCRIPTION
    "kalmo asks, for each file named on its command line, whether to encrypt or
decrypt it, takes a password typed twice, and replaces the file in place
through a temporary file. Single DES in electronic-codebook mode under a key
of at most 8 password bytes, with no integrity check: not strong encryption by
today's standards.")

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
  return()
endif()

# Debian installs manual pages and changelogs compressed; -n keeps the name and time out of the
# archive, so that its bytes depend on the text alone. SOURCE is copied to OUTPUT less its .gz and compressed there.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(kalmo_gzip source output what)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${GZIP_PROGRAM} -9nf ${plain}
    DEPENDS ${source}
    COMMENT "Compressing ${what}"
    VERBATIM)
endfunction()

set(KALMO_MANPAGE_GZ ${PROJECT_BINARY_DIR}/kalmo.1.gz)
kalmo_gzip(${PROJECT_SOURCE_DIR}/kalmo.1 ${KALMO_MANPAGE_GZ} "the manual page")
add_custom_target(kalmo_manpage ALL DEPENDS ${KALMO_MANPAGE_GZ})

set(KALMO_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
kalmo_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${KALMO_CHANGELOG_GZ} "the changelog")
add_custom_target(kalmo_changelog ALL DEPENDS ${KALMO_CHANGELOG_GZ})

# The copyright file, in Debian's machine-readable form, takes its holder and its licence text
# from LICENSE, so that the two cannot drift apart: in a field's continuation lines each line is
# indented by one space and an empty line is written as a lone ".".
string(FIND "${licence}" "Permission is hereby granted" licence_start)
if(licence_start EQUAL -1)
  message(FATAL_ERROR "LICENSE does not hold the MIT permission notice")
endif()
string(SUBSTRING "${licence}" ${licence_start} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " KALMO_LICENCE_TEXT " ${licence}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright
               @ONLY)

install(TARGETS kalmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KALMO_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KALMO_CHANGELOG_GZ} ${PROJECT_BINARY_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package is for the architecture the program was built for: the machine's own, or a cross
# compiler's target, named from the compiler's triplet as Debian names it. (Without dpkg there is
# no Debian package to make, and nothing is set.)
find_program(DPKG_PROGRAM dpkg)
find_program(DPKG_ARCHITECTURE_PROGRAM dpkg-architecture)
if(CMAKE_CROSSCOMPILING AND DPKG_ARCHITECTURE_PROGRAM)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target_triplet
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_ARCHITECTURE_PROGRAM} -t ${target_triplet} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
elseif(NOT CMAKE_CROSSCOMPILING AND DPKG_PROGRAM)
  execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies (the C and C++ libraries) are read from the binary by dpkg-shlibdeps
# (dpkg-dev), which CPack finds the binary for with `file`.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# In a cross build the libraries are the target's, which dpkg-shlibdeps finds in their packages
# unpacked under KALMO_SYSROOT/packages (see .ci/cross), through a wrapper that CPack runs in
# its place.
if(CMAKE_CROSSCOMPILING AND KALMO_SYSROOT)
  file(GLOB library_packages LIST_DIRECTORIES true ${KALMO_SYSROOT}/packages/*)
  set(KALMO_SHLIBDEPS_TREES "")
  foreach(tree IN LISTS library_packages)
    string(APPEND KALMO_SHLIBDEPS_TREES " -S${tree}")
  endforeach()
  set(KALMO_CROSS_SHLIBDEPS ${PROJECT_BINARY_DIR}/packaging/cross_shlibdeps.sh)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/cross_shlibdeps.sh.in ${KALMO_CROSS_SHLIBDEPS}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(KALMO_CPACK_PROJECT_CONFIG ${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake)
  file(WRITE ${KALMO_CPACK_PROJECT_CONFIG} "set(SHLIBDEPS_EXECUTABLE \"${KALMO_CROSS_SHLIBDEPS}\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${KALMO_CPACK_PROJECT_CONFIG})
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
