# Installation (the program and its manual page) and the Debian package built from it with
# `cpack -G DEB`. Included from the top-level CMakeLists.txt after the driver's target exists.
include(GNUInstallDirs)

# Debian installs manual pages compressed; -n keeps the name and time out of the archive, so that
# its bytes depend on the page alone. SOURCE is copied to OUTPUT less its .gz and compressed there.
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
