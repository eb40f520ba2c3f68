# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Install rules: each program named in QUENMARK_PROGRAMS with its manual
# and its bash, zsh and fish completions; the README, the changes (NEWS.md)
# and the licence, as a machine-readable Debian copyright file. Every destination is relative,
# so the prefix (CMAKE_INSTALL_PREFIX, or --prefix at install time) and
# DESTDIR both apply. A plain uninstall is removing the files listed in
# install_manifest.txt.

# Directories made by the install get the usual mode whatever the umask,
# so the package's file list does not depend on who builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# Where each shell looks for completions that come with a package:
# bash-completion under each of XDG_DATA_DIRS, or /usr/local/share and
# /usr/share when it is unset; fish under each of XDG_DATA_DIRS, or only
# /usr/share when it is unset. Debian's zsh has
# /usr/share/zsh/vendor-completions and /usr/local/share/zsh/site-functions
# in its default fpath, and not /usr/share/zsh/site-functions: the zsh
# folder follows the prefix given at install time (cmake --install
# --prefix, or the package's /usr), vendor-completions under /usr and
# site-functions elsewhere, unless QUENMARK_ZSH_COMPLETIONSDIR names one.
set(QUENMARK_BASH_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(QUENMARK_ZSH_COMPLETIONSDIR ""
    CACHE STRING "Folder for zsh completions, under the prefix (empty: vendor-completions under /usr, site-functions elsewhere)")
set(QUENMARK_FISH_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
    CACHE STRING "Folder for fish completions, under the prefix or absolute")
# A build folder configured by an earlier release holds its default,
# vendor-completions whatever the prefix: that follows the prefix now.
if(QUENMARK_ZSH_COMPLETIONSDIR STREQUAL "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
  set_property(CACHE QUENMARK_ZSH_COMPLETIONSDIR PROPERTY VALUE "")
endif()
if(QUENMARK_ZSH_COMPLETIONSDIR STREQUAL "")
  # Chosen when the install runs, as the prefix is known only then; the
  # install rule below reads the variable set here.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(quenmark_zsh_dir vendor-completions)
    else()
      set(quenmark_zsh_dir site-functions)
    endif()")
  set(zsh_destination "${CMAKE_INSTALL_DATADIR}/zsh/\${quenmark_zsh_dir}")
else()
  set(zsh_destination ${QUENMARK_ZSH_COMPLETIONSDIR})
endif()

foreach(prog IN LISTS QUENMARK_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/man/${prog}.1)
  set(bash ${PROJECT_SOURCE_DIR}/completions/bash/${prog})
  set(zsh ${PROJECT_SOURCE_DIR}/completions/zsh/_${prog})
  set(fish ${PROJECT_SOURCE_DIR}/completions/fish/${prog}.fish)
  foreach(f IN ITEMS ${page} ${bash} ${zsh} ${fish})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${prog} has no ${f}")
    endif()
  endforeach()
  # The page's footer names the release; keep it in step with the project.
  file(STRINGS ${page} th REGEX "^\\.TH ")
  if(NOT th MATCHES "\"${PROJECT_NAME} ${PROJECT_VERSION}\"")
    message(FATAL_ERROR
      "${page}: the .TH line must name \"${PROJECT_NAME} ${PROJECT_VERSION}\"")
  endif()

  install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${bash} DESTINATION ${QUENMARK_BASH_COMPLETIONSDIR})
  install(FILES ${zsh} DESTINATION ${zsh_destination})
  install(FILES ${fish} DESTINATION ${QUENMARK_FISH_COMPLETIONSDIR})
endforeach()

# The licence as a Debian machine-readable copyright file, made from
# LICENSE: its permission text becomes the body of the MIT licence
# paragraph (each line indented by one space, an empty line written " .").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line followed by the licence text")
endif()
set(holder ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" licence_body "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " licence_body " ${licence_body}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: @holder@
License: MIT
@licence_body@
" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE)

# The README as installed beside NEWS.md and the copyright file: a link to
# LICENSE goes to the copyright file, which holds its text, and any other
# link to a file that is not installed there (HACKING.md, bench/README.md)
# becomes its text and "in the source tree", so that no reader of the
# installed copy is sent to a file that is not there.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REPLACE "[LICENSE](LICENSE)" "[copyright](copyright)" readme "${readme}")
string(REGEX MATCHALL "\\[[^]\n]*\\]\\([^)\n]*\\)" links "${readme}")
foreach(link IN LISTS links)
  if(NOT link MATCHES "^\\[([^]]*)\\]\\(([^)#]*)")
    continue()
  endif()
  set(text ${CMAKE_MATCH_1})
  set(target ${CMAKE_MATCH_2})
  if(target MATCHES "^(NEWS\\.md|copyright|README\\.md|)$" OR target MATCHES "^[a-z]+:")
    continue()
  endif()
  string(REPLACE "${link}" "${text} in the source tree" readme "${readme}")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/README.md.new "${readme}")
configure_file(${PROJECT_BINARY_DIR}/README.md.new
  ${PROJECT_BINARY_DIR}/doc/README.md COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/README.md)

install(FILES ${PROJECT_BINARY_DIR}/doc/README.md NEWS.md
  ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
