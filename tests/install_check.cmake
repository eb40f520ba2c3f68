# Installs the build into a scratch DESTDIR under a non-default prefix and
# checks that the program and its manual land where they belong.
#   cmake -DBUILD=<build dir> -DDEST=<scratch dir> -P install_check.cmake
file(REMOVE_RECURSE "${DEST}")
set(ENV{DESTDIR} "${DEST}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /opt/quenmark
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(f bin/quenmark share/man/man1/quenmark.1)
  if(NOT EXISTS "${DEST}/opt/quenmark/${f}")
    message(FATAL_ERROR "not installed: /opt/quenmark/${f}")
  endif()
endforeach()
execute_process(COMMAND "${DEST}/opt/quenmark/bin/quenmark" -h
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Halvoren quenmark")
  message(FATAL_ERROR "installed program does not run: ${rc}")
endif()
file(REMOVE_RECURSE "${DEST}")
