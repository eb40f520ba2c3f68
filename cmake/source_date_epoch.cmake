# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The time that the package's files carry, so that two builds of the same
# sources give the same package: SOURCE_DATE_EPOCH from the environment if
# it is set; else the time written into cmake/source-date-epoch when a
# source release was made; else the last commit's time, in a git tree.
# Without one, the configure step says which of these is missing.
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
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
    find_package(Git QUIET)
    if(NOT GIT_FOUND)
      set(missing "git is not installed, to read the last commit's time")
    else()
      execute_process(
        COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rc ERROR_QUIET)
      if(rc EQUAL 0 AND committed MATCHES "^[0-9]+$")
        set(QUENMARK_SOURCE_DATE_EPOCH ${committed})
        set(from "the last commit")
      else()
        set(missing "git cannot read the last commit's time here")
      endif()
    endif()
  else()
    set(missing "neither a git tree nor a source release")
  endif()
endif()

if(QUENMARK_SOURCE_DATE_EPOCH STREQUAL "")
  # Only a package needs the time: building and testing go on as usual,
  # and cpack says it again, as a warning, when it makes one.
  set(QUENMARK_SOURCE_DATE_EPOCH_MISSING
    "No SOURCE_DATE_EPOCH: ${missing}, and it is not set in the environment; a package made here carries the time of its build")
  message(STATUS "${QUENMARK_SOURCE_DATE_EPOCH_MISSING}")
elseif(NOT QUENMARK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: "
    "${QUENMARK_SOURCE_DATE_EPOCH}")
else()
  message(STATUS "SOURCE_DATE_EPOCH ${QUENMARK_SOURCE_DATE_EPOCH}, from ${from}")
endif()
