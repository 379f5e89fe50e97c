# The Windows package, built with `cpack -G ZIP`: kalmo.exe, the README, the licence and the
# manual page as plain text, side by side in the archive's one directory. Included from
# cmake/packaging.cmake, which sets the package's name and description; kalmo.exe goes in once
# the driver builds for Windows.

# The manual page rendered as a terminal shows it, in plain ASCII (-P -cbou: no bold, underline
# or escape sequences), for a reader without man.
find_program(GROFF_PROGRAM groff REQUIRED)
set(KALMO_MANUAL_TEXT ${PROJECT_BINARY_DIR}/packaging/kalmo.txt)
add_custom_command(
  OUTPUT ${KALMO_MANUAL_TEXT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${GROFF_PROGRAM} -man -Tascii -P -cbou ${PROJECT_SOURCE_DIR}/kalmo.1 > ${KALMO_MANUAL_TEXT}
  DEPENDS ${PROJECT_SOURCE_DIR}/kalmo.1
  COMMENT "Rendering the manual page as text"
  VERBATIM)
add_custom_target(kalmo_manual_text ALL DEPENDS ${KALMO_MANUAL_TEXT})

if(TARGET kalmo)
  install(TARGETS kalmo RUNTIME DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${KALMO_MANUAL_TEXT}
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME kalmo-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
