# Configures and builds the project in a fresh directory with GoogleTest and pkg-config
# hidden, as a newcomer's machine without them is. Without -DRELMARK_TESTS the program
# builds and runs and the configure step says in one line what it skips; with
# -DRELMARK_TESTS=ON the configure step fails and names what is missing.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P <this file>
cmake_minimum_required(VERSION 3.25)

set(hidden -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)
set(common -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${hidden})

function(configure directory)
  file(REMOVE_RECURSE "${directory}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${directory}" ${common} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  set(result "${result}" PARENT_SCOPE)
  set(output "${output}${errors}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(FATAL_ERROR "${what}\n----\n${output}")
endfunction()

# Asked for explicitly, the tests' packages are required.
configure("${BUILD_DIR}-required" -DRELMARK_TESTS=ON)
file(REMOVE_RECURSE "${BUILD_DIR}-required")
if(result EQUAL 0)
  fail("configure with -DRELMARK_TESTS=ON succeeded without GoogleTest")
endif()
if(NOT output MATCHES "RELMARK_TESTS is ON, but GoogleTest, pkg-config not found")
  fail("configure with -DRELMARK_TESTS=ON did not name the missing packages")
endif()

# The newcomer's command.
configure("${BUILD_DIR}")
if(NOT result EQUAL 0)
  fail("configure without the test packages failed")
endif()
string(REGEX MATCHALL "Tests skipped" mentions "${output}")
list(LENGTH mentions lines)
if(NOT lines EQUAL 1 OR NOT output MATCHES
   "Tests skipped: GoogleTest, pkg-config not found \\(apt-get install libgtest-dev pkg-config libvterm-dev\\)[^\n]*-DRELMARK_TESTS=ON")
  fail("configure did not say in one line which test packages are missing")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" -j 8
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
set(output "${output}${errors}")
if(NOT result EQUAL 0)
  fail("build without the test packages failed")
endif()
if(NOT EXISTS "${BUILD_DIR}/msgfile.txt")
  fail("the reply file was not placed beside the program")
endif()

# Without a port the program prints its usage and ends with exit code 1.
execute_process(COMMAND "${BUILD_DIR}/relmark" RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors TIMEOUT 60)
set(output "${output}${errors}")
if(NOT result EQUAL 1 OR NOT output MATCHES "Usage: relmark port")
  fail("the program built without the test packages did not print its usage (exit ${result})")
endif()
file(REMOVE_RECURSE "${BUILD_DIR}")
