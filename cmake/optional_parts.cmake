# The tests and the benchmarks need libraries that the program does not. Each part has a switch:
# AUTO builds it when every library it needs is found and otherwise leaves it out with one
# message naming the missing libraries and the Debian packages that bring them; ON builds it and
# stops the configure when a library is missing; OFF leaves it out. Included from the top-level
# CMakeLists.txt.

# kalmo_part_mode(<part>): sets <part>_MODE to the switch <part> read as AUTO, ON or OFF.
function(kalmo_part_mode part)
  string(TOUPPER "${${part}}" value)
  if(value STREQUAL "AUTO")
    set(${part}_MODE AUTO PARENT_SCOPE)
  elseif(value MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(${part}_MODE ON PARENT_SCOPE)
  elseif(value MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(${part}_MODE OFF PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${part} is \"${${part}}\": give AUTO, ON or OFF")
  endif()
endfunction()

# kalmo_part_needs(<part> <shown name> <Debian package> <find_package arguments>...)
# Looks for one library the part needs (a macro, so that what find_package sets stays in the
# caller's scope). Under AUTO a library not found is noted for kalmo_part_decide; under ON it is
# reported with its package, and find_package, required, then stops the configure with its own
# account of what is missing.
macro(kalmo_part_needs part shown package name)
  if(NOT ${part}_MODE STREQUAL "OFF")
    find_package(${name} QUIET ${ARGN})
    if(NOT ${name}_FOUND)
      if(${part}_MODE STREQUAL "ON")
        message(SEND_ERROR "${part}=ON, but ${shown} was not found (Debian: ${package})")
        find_package(${name} REQUIRED ${ARGN})
      endif()
      list(APPEND ${part}_MISSING_NAMES "${shown}")
      list(APPEND ${part}_MISSING_PACKAGES "${package}")
    endif()
  endif()
endmacro()

# kalmo_part_needs_sources(<part> <shown name> <Debian package> <variable> <default>)
# The same for a library built from its sources with the project's own: <variable>, a cache path
# that defaults to <default>, must hold its top-level CMakeLists.txt.
macro(kalmo_part_needs_sources part shown package variable default)
  set(${variable} ${default} CACHE PATH "The sources of ${shown}, built with the project")
  if(NOT ${part}_MODE STREQUAL "OFF" AND NOT EXISTS ${${variable}}/CMakeLists.txt)
    if(${part}_MODE STREQUAL "ON")
      message(SEND_ERROR "${part}=ON, but ${shown}'s sources are not in ${${variable}} "
                         "(Debian: ${package})")
    endif()
    list(APPEND ${part}_MISSING_NAMES "${shown}'s sources")
    list(APPEND ${part}_MISSING_PACKAGES "${package}")
  endif()
endmacro()

# kalmo_part_decide(<part> <label>): sets <part>_BUILT to whether the part is built, after its
# kalmo_part_needs calls, and says why when AUTO leaves it out.
macro(kalmo_part_decide part label)
  if(${part}_MODE STREQUAL "OFF" OR ${part}_MISSING_NAMES)
    set(${part}_BUILT OFF)
  else()
    set(${part}_BUILT ON)
  endif()
  if(${part}_MISSING_NAMES)
    list(JOIN ${part}_MISSING_NAMES " and " missing_names)
    list(JOIN ${part}_MISSING_PACKAGES " " missing_packages)
    message(STATUS "${label} left out: ${missing_names} not found (Debian: ${missing_packages})")
  endif()
endmacro()
