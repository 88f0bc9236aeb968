# Run after the program is linked: fails the build when the C++ runtime's exception
# support came in with it (a guarded function-local static, a throwing std:: call). It
# costs 80 kB of resident code pages that the program never needs.
#   cmake -DNM=<nm> -DPROGRAM=<path> -P no_cxx_runtime.cmake
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]*(__gxx_personality_v0|__cxa_guard_acquire|__cxa_throw|__cxa_demangle)[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "${PROGRAM} links the C++ runtime's exception support:\n  ${lines}\n"
                      "Find what pulls it in with -Wl,-Map (a static with a run-time initialiser is the usual one).")
endif()
