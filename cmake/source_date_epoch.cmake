# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The time that the package's files carry, so that two builds of the same
# sources give the same package: SOURCE_DATE_EPOCH from the environment if
# it is set; else the time written into cmake/source-date-epoch when a
# source release was made; else the last commit's time, in a git tree.
# cpack is run with it set (CPACK_PROJECT_CONFIG_FILE), and so sets every
# file's time in the .deb to it.
set(QUENMARK_SOURCE_DATE_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QUENMARK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  set(from "the environment")
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/source-date-epoch released
       REGEX "^[0-9]+$")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/source-date-epoch)
  if(released)
    set(QUENMARK_SOURCE_DATE_EPOCH ${released})
    set(from "cmake/source-date-epoch")
  else()
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(
        COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rc ERROR_QUIET)
      if(rc EQUAL 0 AND committed MATCHES "^[0-9]+$")
        set(QUENMARK_SOURCE_DATE_EPOCH ${committed})
        set(from "the last commit")
      endif()
    endif()
  endif()
endif()

if(QUENMARK_SOURCE_DATE_EPOCH STREQUAL "")
  message(WARNING "No SOURCE_DATE_EPOCH: not a source release nor a git "
    "tree, and not set in the environment; the package's files will carry "
    "the time of the build.")
elseif(NOT QUENMARK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: "
    "${QUENMARK_SOURCE_DATE_EPOCH}")
else()
  message(STATUS "SOURCE_DATE_EPOCH ${QUENMARK_SOURCE_DATE_EPOCH}, from ${from}")
endif()
