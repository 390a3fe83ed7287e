# The unit tests of the Windows cross build, included by CMakeLists.txt: GoogleTest built from
# the sources that the Debian package googletest installs, and one test binary that ctest runs
# through wine (the toolchain's emulator). Each listing and file test runs against the real
# host calls in a directory of the build tree's scratch area.
enable_testing()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(SPINDREL_SCRATCH ${CMAKE_CURRENT_BINARY_DIR}/scratch)

add_library(test_support STATIC ${spindrel_test_support})
target_link_libraries(test_support PUBLIC core gtest)
target_compile_definitions(test_support PUBLIC SPINDREL_SCRATCH="${SPINDREL_SCRATCH}"
                           SPINDREL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
spindrel_warnings(test_support)

add_executable(unit_tests ${spindrel_unit_tests})
target_link_libraries(unit_tests PRIVATE test_support core gtest_main)
spindrel_warnings(unit_tests)
# One wine start for the whole binary, which runs in the sandbox with the prefix that
# tools/wine-prefix prepared in SPINDREL_WINE_DIR: starting wine costs seconds, a test
# microseconds.
set(SPINDREL_WINE_DIR ${CMAKE_CURRENT_BINARY_DIR}/wine CACHE PATH "The wine prefix's directory")
file(MAKE_DIRECTORY ${SPINDREL_SCRATCH})
# The sandbox's private /tmp would hide a checkout under /tmp: each test binary is bound at a
# fixed place, and the sources (the fuzz seeds) and the scratch area at their own paths, which
# the tests name.
add_test(NAME unit_tests
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-sandbox ${SPINDREL_WINE_DIR}
                 --ro-bind ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
                 --bind ${SPINDREL_SCRATCH} ${SPINDREL_SCRATCH}
                 --ro-bind $<TARGET_FILE:unit_tests> /sut/unit_tests.exe -- wine /sut/unit_tests.exe
                 --gtest_brief=1)
set_tests_properties(unit_tests PROPERTIES ENVIRONMENT "TZ=UTC")

# The host's own terminal, io/term_win32.cpp, on standard input from a file: the unit tests have
# the fake terminal in its place.
add_executable(term_tests ${spindrel_term_tests})
target_link_libraries(term_tests PRIVATE test_support core host_win32 core gtest_main)
spindrel_warnings(term_tests)
add_test(NAME term_tests
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-sandbox ${SPINDREL_WINE_DIR}
                 --ro-bind ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
                 --bind ${SPINDREL_SCRATCH} ${SPINDREL_SCRATCH}
                 --ro-bind $<TARGET_FILE:term_tests> /sut/term_tests.exe -- wine /sut/term_tests.exe
                 --gtest_brief=1)
set_tests_properties(term_tests PROPERTIES ENVIRONMENT "TZ=UTC")
