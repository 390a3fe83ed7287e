# The unit tests of the Windows cross build, included by CMakeLists.txt: GoogleTest built from
# the sources that the Debian package googletest installs, and one test binary that ctest runs
# through wine (the toolchain's emulator). Each listing and file test runs against the real
# host calls in a directory of the build tree's scratch area.
enable_testing()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(SPINDREL_SCRATCH ${CMAKE_CURRENT_BINARY_DIR}/scratch)

add_library(test_support STATIC
  testing/temp_spool_win32.cpp
  testing/capture_win32.cpp
  testing/screens.cpp
  testing/fetch_compare.cpp
)
target_link_libraries(test_support PUBLIC core gtest)
target_compile_definitions(test_support PUBLIC SPINDREL_SCRATCH="${SPINDREL_SCRATCH}")
spindrel_warnings(test_support)

add_executable(unit_tests
  testing/fake_term.cpp
  testing/fake_clock.cpp
  spool/dir_win32_test.cpp
  spool/fs_win32_test.cpp
  spool/batch_fetch_test.cpp
  commands/stats_test.cpp
  commands/msgid_test.cpp
  console/loop_test.cpp
  io/reply_test.cpp
  commands/viewer_test.cpp
  commands/create_test.cpp
)
target_link_libraries(unit_tests PRIVATE test_support core gtest_main)
spindrel_warnings(unit_tests)
# One wine start for the whole binary, which runs in the sandbox with the prefix that
# tools/wine-prefix prepared in SPINDREL_WINE_DIR: starting wine costs seconds, a test
# microseconds. One test stays out, as what it sets up cannot be had here: wine makes no
# symbolic links.
set(SPINDREL_WINE_DIR ${CMAKE_CURRENT_BINARY_DIR}/wine CACHE PATH "The wine prefix's directory")
file(MAKE_DIRECTORY ${SPINDREL_SCRATCH})
add_test(NAME unit_tests
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-sandbox ${SPINDREL_WINE_DIR}
                 --bind ${SPINDREL_SCRATCH} ${SPINDREL_SCRATCH} -- wine $<TARGET_FILE:unit_tests>
                 --gtest_brief=1
                 --gtest_filter=-CmdCreate.PlantedLinksAreReplacedNotFollowed)
set_tests_properties(unit_tests PROPERTIES ENVIRONMENT "TZ=UTC")
