# Installation (the program and its manual page) and the Debian package built from it with
# `cpack -G DEB`. Included from the top-level CMakeLists.txt after the driver's target exists.
include(GNUInstallDirs)

# Debian installs manual pages compressed; -n keeps the name and time out of the archive, so that
# its bytes depend on the page alone.
set(KALMO_MANPAGE ${PROJECT_SOURCE_DIR}/kalmo.1)
set(KALMO_MANPAGE_GZ ${PROJECT_BINARY_DIR}/kalmo.1.gz)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${KALMO_MANPAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${KALMO_MANPAGE} ${PROJECT_BINARY_DIR}/kalmo.1
  COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/kalmo.1
  DEPENDS ${KALMO_MANPAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(kalmo_manpage ALL DEPENDS ${KALMO_MANPAGE_GZ})

install(TARGETS kalmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KALMO_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME kalmo)
set(CPACK_PACKAGE_VENDOR "kalmo developers")
set(CPACK_PACKAGE_CONTACT "kalmo developers <kalmo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt or decrypt files in place with DES under a password")
set(CPACK_PACKAGE_DESCRIPTION
    "kalmo asks, for each file named on its command line, whether to encrypt or decrypt it,\
 takes a password typed twice, and replaces the file in place through a temporary file.\
 Single DES in electronic-codebook mode under a key of at most 8 password bytes, with no\
 integrity check: not strong encryption by today's standards.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies (the C and C++ libraries) are read from the binary by dpkg-shlibdeps
# (dpkg-dev), which CPack finds the binary for with `file`.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
