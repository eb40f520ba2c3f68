# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The unit tests that need nothing but GoogleTest and the code under test:
# part of unit_tests, and on their own the tests that the cross check runs
# on every host (QUENMARK_GTEST_SOURCE in CMakeLists.txt).
set(QUENMARK_PURE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/crc32_poly_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/crc32_prefix_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/boot_hdr_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/hdr_check_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/offset_arg_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/layout_parse_test.cc)
