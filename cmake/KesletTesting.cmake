# GoogleTest, compiled from Debian's sources for both targets, and the helper that
# declares one test executable.

if(KESLET_TESTS)
  enable_testing()
  set(KESLET_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${KESLET_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(KESLET_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  endif()
endif()

# keslet_add_test(NAME name SOURCES a.cpp b.cpp LIBRARIES lib... [LABELS ...])
# One executable, one CTest test: starting Wine once per executable keeps the
# Windows suite fast.
function(keslet_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} keslet_test_support GTest::gtest_main GTest::gmock keslet_warnings)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    # Every executable runs in the one Wine prefix of the build tree, whose
    # registry is shared: tests that arrange registry values must not overlap.
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK wine-registry)
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
