# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# CPack pre-build script for the Debian package: compresses the staged
# manual pages with gzip -9n (no name or time stamp inside, so the package
# is reproducible), as Debian ships them, and replaces the staged NEWS.md
# by changelog.gz, the same changes written as a Debian changelog, to
# which the staged README's links to NEWS.md then go.
file(GLOB_RECURSE pages LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
file(GLOB_RECURSE news LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/${CPACK_PACKAGE_NAME}/NEWS.md")
list(LENGTH news n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "not one NEWS.md staged under ${CPACK_TEMPORARY_DIRECTORY}: ${news}")
endif()
get_filename_component(docdir "${news}" DIRECTORY)
execute_process(
  COMMAND awk -v package=${CPACK_PACKAGE_NAME}
              -v maintainer=${CPACK_PACKAGE_CONTACT}
              -f ${CMAKE_CURRENT_LIST_DIR}/news_to_changelog.awk ${news}
  OUTPUT_FILE "${docdir}/changelog"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "NEWS.md could not be written as a Debian changelog")
endif()
file(REMOVE "${news}")
# The README's links to NEWS.md go to the changelog that replaces it.
set(readme "${docdir}/README.md")
file(READ "${readme}" text)
string(REPLACE "[NEWS.md](NEWS.md)" "[changelog.gz](changelog.gz)" text "${text}")
file(WRITE "${readme}" "${text}")

foreach(f IN LISTS pages ITEMS "${docdir}/changelog")
  execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${f} failed: ${rc}")
  endif()
endforeach()
# The changelog was made under the builder's umask (0664 under umask 002),
# and gzip keeps a file's mode: every file written here gets 0644, as the
# install rules give the others, so that the package's bytes do not depend
# on who builds it.
set(written ${pages})
list(TRANSFORM written APPEND .gz)
execute_process(COMMAND chmod 0644 ${written} "${docdir}/changelog.gz" "${readme}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "chmod of the compressed files failed: ${rc}")
endif()
