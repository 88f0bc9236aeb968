# The Linux tests: GoogleTest and libvterm found, or the tests left out (AUTO) or the
# configuration stopped (ON) with the Debian packages that bring them.
find_package(GTest QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
endif()
set(relmark_tests_missing)
set(relmark_tests_packages)
if(NOT GTest_FOUND)
  list(APPEND relmark_tests_missing GoogleTest)
  list(APPEND relmark_tests_packages libgtest-dev)
endif()
if(NOT PkgConfig_FOUND)
  # libvterm is found through pkg-config.
  list(APPEND relmark_tests_missing pkg-config)
  list(APPEND relmark_tests_packages pkg-config libvterm-dev)
elseif(NOT VTERM_FOUND)
  list(APPEND relmark_tests_missing libvterm)
  list(APPEND relmark_tests_packages libvterm-dev)
endif()
list(JOIN relmark_tests_missing ", " relmark_tests_missing_text)
list(JOIN relmark_tests_packages " " relmark_tests_packages_text)
enable_testing()
if(NOT relmark_tests_missing)
  add_subdirectory(tests)
elseif(relmark_tests_mode STREQUAL "AUTO")
  message(STATUS "Tests skipped: ${relmark_tests_missing_text} not found "
                 "(apt-get install ${relmark_tests_packages_text}); the program and the "
                 "benchmarks are built, and -DRELMARK_TESTS=ON makes this an error")
else()
  message(FATAL_ERROR "RELMARK_TESTS is ON, but ${relmark_tests_missing_text} not found "
                      "(apt-get install ${relmark_tests_packages_text})")
endif()
