# wine for the Win32 build's tests: the 64-bit loader directly, since Debian's `wine`
# wrapper warns about a missing 32-bit wine on every start. Looked up here alone.
find_program(RELMARK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(RELMARK_WINE64 NAMES wine64 wine)

# A throwaway wine prefix in `directory` for the tests that require `fixture`: made
# before the first of them, and removed, every wine process with it, after the last.
function(relmark_wine_prefix_fixture fixture directory)
  set(script ${PROJECT_SOURCE_DIR}/tests/wine/wine_prefix.sh)
  add_test(NAME ${fixture}_make COMMAND sh ${script} make ${directory})
  add_test(NAME ${fixture}_remove COMMAND sh ${script} remove ${directory})
  set_tests_properties(${fixture}_make PROPERTIES FIXTURES_SETUP ${fixture} LABELS e2e RUN_SERIAL TRUE TIMEOUT 120)
  set_tests_properties(${fixture}_remove PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS e2e RUN_SERIAL TRUE)
endfunction()
