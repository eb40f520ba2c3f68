# Install rules: each program named in QUENMARK_PROGRAMS with its manual
# and its bash completion, and the README. Every destination is relative,
# so the prefix (CMAKE_INSTALL_PREFIX, or --prefix at install time) and
# DESTDIR both apply. A plain uninstall is removing the files listed in
# install_manifest.txt.

# Directories made by the install get the usual mode whatever the umask,
# so the package's file list does not depend on who builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# bash-completion looks here, under each of XDG_DATA_DIRS.
set(QUENMARK_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

foreach(prog IN LISTS QUENMARK_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/man/${prog}.1)
  set(completion ${PROJECT_SOURCE_DIR}/completions/${prog})
  foreach(f IN ITEMS ${page} ${completion})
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
  install(FILES ${completion} DESTINATION ${QUENMARK_COMPLETIONSDIR})
endforeach()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
