# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The source release: `cmake --build BUILD --target dist` writes
# BUILD/quenmark-<version>.tar.gz, the files of the last commit (git
# archive: nothing untracked, no build folder) under quenmark-<version>/,
# with that commit's time written into cmake/source-date-epoch. Only in a
# git tree.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(QUENMARK_DIST ${PROJECT_NAME}-${PROJECT_VERSION})
  add_custom_target(dist
    COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz
            --prefix=${QUENMARK_DIST}/
            -o ${PROJECT_BINARY_DIR}/${QUENMARK_DIST}.tar.gz HEAD
    COMMENT "Writing ${QUENMARK_DIST}.tar.gz from the last commit"
    VERBATIM)
endif()
