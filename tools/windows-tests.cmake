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
  testing/temp_spool.cpp
  testing/temp_spool_win32.cpp
  testing/capture.cpp
  testing/capture_win32.cpp
  testing/zone.cpp
  testing/zone_win32.cpp
  testing/entries.cpp
  testing/entries_win32.cpp
  testing/screens.cpp
)
target_link_libraries(test_support PUBLIC core gtest)
target_compile_definitions(test_support PUBLIC SPINDREL_SCRATCH="${SPINDREL_SCRATCH}"
                           SPINDREL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
spindrel_warnings(test_support)

# Every test file beside its unit but those of the other host (*_posix_test.cpp), and the fuzz
# targets, whose seeds the fuzz test runs.
file(GLOB unit_test_files CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/console/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/commands/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/spool/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/io/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_test.cpp)
list(FILTER unit_test_files EXCLUDE REGEX "_posix_test\\.cpp$|/io/term(_win32)?_test\\.cpp$")
add_executable(unit_tests
  testing/fake_term.cpp
  testing/fake_clock.cpp
  testing/workers.cpp
  ${unit_test_files}
)
foreach(name ${spindrel_fuzz_targets})
  target_sources(unit_tests PRIVATE fuzz/${name}_target.cpp)
endforeach()
target_link_libraries(unit_tests PRIVATE test_support core gtest_main)
spindrel_warnings(unit_tests)
# One wine start for the whole binary, which runs in the sandbox with the prefix that
# tools/wine-prefix prepared in SPINDREL_WINE_DIR: starting wine costs seconds, a test
# microseconds.
set(SPINDREL_WINE_DIR ${CMAKE_CURRENT_BINARY_DIR}/wine CACHE PATH "The wine prefix's directory")
file(MAKE_DIRECTORY ${SPINDREL_SCRATCH})
add_test(NAME unit_tests
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-sandbox ${SPINDREL_WINE_DIR}
                 --bind ${SPINDREL_SCRATCH} ${SPINDREL_SCRATCH} -- wine $<TARGET_FILE:unit_tests>
                 --gtest_brief=1)
set_tests_properties(unit_tests PROPERTIES ENVIRONMENT "TZ=UTC")

# The host's own terminal, io/term_win32.cpp, on standard input from a file: the unit tests have
# the fake terminal in its place (io/term_test.cpp and io/term_win32_test.cpp).
add_executable(term_tests testing/stdin_file.cpp testing/stdin_file_win32.cpp io/term_test.cpp
               io/term_win32_test.cpp)
target_link_libraries(term_tests PRIVATE test_support core host_win32 core gtest_main)
spindrel_warnings(term_tests)
add_test(NAME term_tests
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-sandbox ${SPINDREL_WINE_DIR}
                 --bind ${SPINDREL_SCRATCH} ${SPINDREL_SCRATCH} -- wine $<TARGET_FILE:term_tests>
                 --gtest_brief=1)
set_tests_properties(term_tests PROPERTIES ENVIRONMENT "TZ=UTC")
