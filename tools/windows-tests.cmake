# The unit tests of the Windows cross build, included by CMakeLists.txt: GoogleTest built from
# the sources that the Debian package googletest installs, and the test binaries, whose tests
# ctest runs one by one through wine. Each listing and file test runs against the real host calls
# in a directory of the build tree's scratch area.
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
# The host's start of a thread, stood in for by testing/refused_threads.cpp.
target_link_options(unit_tests PRIVATE -Wl,--wrap=threads_host_start)
spindrel_warnings(unit_tests)

# The host's own terminal, io/term_win32.cpp, on standard input from a file: the unit tests have
# the fake terminal in its place.
add_executable(term_tests ${spindrel_term_tests})
target_link_libraries(term_tests PRIVATE test_support core host_win32 core gtest_main)
spindrel_warnings(term_tests)

# Each test is one ctest entry under its own name, as on POSIX. The binaries cannot run while the
# build is made, so ctest lists their tests when it starts (again only after a binary changed),
# running each under wine in the sandbox (tools/wine-test) with the prefix that tools/wine-prefix
# prepared in SPINDREL_WINE_DIR, and then runs each test so, in a wine of its own.
set(SPINDREL_WINE_DIR ${CMAKE_CURRENT_BINARY_DIR}/wine CACHE PATH "The wine prefix's directory")
file(MAKE_DIRECTORY ${SPINDREL_SCRATCH})
include(GoogleTest)
foreach(binary unit_tests term_tests)
  set_property(TARGET ${binary} PROPERTY CROSSCOMPILING_EMULATOR
               ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-test ${SPINDREL_WINE_DIR}
               ${CMAKE_CURRENT_SOURCE_DIR} ${SPINDREL_SCRATCH})
  gtest_discover_tests(${binary} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                       PROPERTIES ENVIRONMENT "TZ=UTC")
endforeach()
