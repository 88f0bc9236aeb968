# The unit tests of the platform-neutral code, built for Win32 and run under wine
# (CMAKE_CROSSCOMPILING_EMULATOR), and the check of the program's DLL imports.
# Debian's googletest sources, built with the cross compiler.
set(RELMARK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources to build for Win32")
if(NOT EXISTS ${RELMARK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  if(relmark_tests_mode STREQUAL "AUTO")
    message(STATUS "Tests skipped: googletest sources not found in ${RELMARK_GOOGLETEST_SOURCE} "
                   "(apt-get install googletest); the program is built, and -DRELMARK_TESTS=ON makes this an error")
    return()
  endif()
  message(FATAL_ERROR "RELMARK_TESTS is ON, but no googletest sources in ${RELMARK_GOOGLETEST_SOURCE} (apt-get install googletest)")
endif()
enable_testing()
include(cmake/wine.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${RELMARK_WINE64})
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${RELMARK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Every unit test of a folder and of its win32/ subfolder runs under wine, one binary per
# folder. A test that needs POSIX (descriptors, fork, chmod, netdb.h, POSIX sockets) says
# so where it stands: its file ends in _posix_test.cpp, or it lies in
# a subfolder other than win32/, as the terminal binding's tests do (that binding is no
# part of RELMRKW.EXE): this build reads no other subfolder.
set(relmark_win32_unit_tests)
foreach(folder text console server system net)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*_test.cpp
       ${PROJECT_SOURCE_DIR}/tests/${folder}/win32/*_test.cpp)
  list(FILTER sources EXCLUDE REGEX "_posix_test\\.cpp$")
  if(sources)
    list(JOIN sources " " sources)
    list(APPEND relmark_win32_unit_tests "${folder}_tests:${sources}")
  endif()
endforeach()

set(relmark_wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
set(relmark_wine_environment "WINEPREFIX=${relmark_wine_prefix}" "WINEDEBUG=-all")
relmark_wine_prefix_fixture(wine_prefix ${relmark_wine_prefix})

foreach(entry ${relmark_win32_unit_tests})
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 sources)
  separate_arguments(sources)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE relmark_server GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE RELMARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # One wine start per binary: a start costs about half a second. Only googletest's own
  # summary counts as a pass, never the exit code alone (a program that wine cannot run
  # at all may still end with 0).
  add_test(NAME win32_${name} COMMAND ${name})
  set_tests_properties(win32_${name} PROPERTIES
    LABELS unit
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${relmark_wine_environment}"
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
    TIMEOUT 120)
endforeach()

# The service's tests read the events' numbers, and the message table in RELMRKW.EXE.
target_include_directories(system_tests PRIVATE ${relmark_messages_dir})
target_compile_definitions(system_tests PRIVATE RELMARK_PROGRAM_FILE="$<TARGET_FILE:relmark>")
add_dependencies(system_tests relmark)

# Windows' own DLLs only: a DLL of the compiler's runtime, or an API-set name such as
# api-ms-win-crt-*, would keep the .exe from starting on a plain Windows. Not user32,
# which the console window loads when it needs it: a process that loads it at start
# gets no log-off or shutdown event.
add_test(NAME win32_imports COMMAND ${CMAKE_COMMAND}
  -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:relmark>
  "-DALLOWED=KERNEL32;msvcrt;WS2_32;ADVAPI32" "-DREQUIRED=KERNEL32;msvcrt;WS2_32;ADVAPI32"
  -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake)
set_tests_properties(win32_imports PROPERTIES LABELS unit)

# The oldest Windows the program runs on, as its header declares it (see win32.cmake).
add_test(NAME win32_declared_version COMMAND ${CMAKE_COMMAND}
  -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:relmark> -DVERSION=6.0
  -P ${PROJECT_SOURCE_DIR}/cmake/check_pe_header.cmake)
set_tests_properties(win32_declared_version PROPERTIES LABELS unit)

# A hand check of the console binding on a real console (or wine's), built with the
# tests and run by hand: wine build-win32/console_demo_win32.exe
add_executable(console_demo_win32 ${PROJECT_SOURCE_DIR}/tests/console/win32/console_demo_win32.cpp)
target_link_libraries(console_demo_win32 PRIVATE relmark_console)

# The release ZIP (cmake/win32_packaging.cmake), made and unpacked in a folder of its own.
add_test(NAME win32_package COMMAND ${CMAKE_COMMAND}
  -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
  -DWORK=${CMAKE_BINARY_DIR}/package-check -DNAME=relmark-${RELMARK_VERSION}-win64 -DVERSION=${RELMARK_VERSION}
  -DOBJDUMP=${CMAKE_OBJDUMP} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${CMAKE_BINARY_DIR}
  -P ${PROJECT_SOURCE_DIR}/cmake/check_win32_package.cmake)
set_tests_properties(win32_package PROPERTIES LABELS unit TIMEOUT 120)
