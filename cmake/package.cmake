# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The Debian package: `cpack -G DEB` in the build folder (or `cpack`, DEB
# being the default) writes quenmark_<version>_<arch>.deb from the install
# rules, with the files under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Halvoren")
set(QUENMARK_MAINTAINER "Halvoren quenmark maintainers <quenmark@halvoren.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${QUENMARK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "boot header tool for SPL bootloader images")
set(CPACK_PACKAGE_DESCRIPTION
"quenmark prepares first-stage bootloader (SPL) images for booting. It puts
a 1024-byte boot header, carrying the payload's length and CRC-32, a backup
SPL address and a version, in front of an SPL file, and patches the header
of an existing image in place for eMMC boot. quenmark-info reads such
headers back, checks the payload's CRC-32 and flags what is out of line.
quenmark-write writes an image at its places on a card, a disk image or a
block device, clear of the partition table, the partitions and any file
system, and reads each copy back to check it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C library dependency, with its minimum version, comes from
# dpkg-shlibdeps run on the stripped binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships manual pages compressed; source installs keep them plain.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_docs.cmake)
# The .deb's own members get the same mode whatever the builder's umask.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_modes.cmake)

# cpack runs with SOURCE_DATE_EPOCH set; when the build has none, cpack
# warns that the package carries the time of its build, unless it is set
# in cpack's environment.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
if(NOT QUENMARK_SOURCE_DATE_EPOCH STREQUAL "")
  set(epoch_config "set(ENV{SOURCE_DATE_EPOCH} ${QUENMARK_SOURCE_DATE_EPOCH})")
else()
  set(epoch_config "message(WARNING \"${QUENMARK_SOURCE_DATE_EPOCH_MISSING}.\")")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT
"if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  @epoch_config@
endif()
" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
