# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# CPack post-build script for the Debian package: gives each member of the
# .deb's ar archive (debian-binary, control.tar.gz, data.tar.gz) the mode
# 0644. cpack writes those three files under the builder's umask and the
# archive keeps their modes, so that without this a build under umask 002
# gives other bytes than one under 022.
set(mode_field "100644  ")
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_file}" "${mode_field}")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" end)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb}: not an ar archive")
  endif()
  # Each member: a 60-byte header (name 16, time 12, owner 6, group 6,
  # mode 8, size 10, "`\n"), then its bytes, padded to an even length.
  set(at 8)
  while(at LESS end)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no member size at byte ${at}")
    endif()
    if(NOT mode STREQUAL mode_field)
      math(EXPR field "${at} + 40")
      execute_process(
        COMMAND dd of=${deb} bs=1 seek=${field} conv=notrunc status=none
        INPUT_FILE "${mode_file}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${deb}: the mode at byte ${field} could not be set")
      endif()
    endif()
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
file(REMOVE "${mode_file}")
