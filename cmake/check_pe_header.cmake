# The Windows version a Win32 program's PE header declares, from `objdump -p`:
#   cmake -DOBJDUMP=... -DPROGRAM=... -DVERSION=6.0 -P check_pe_header.cmake
# Both the subsystem version (which the loader checks) and the OS version must be it.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed: ${result}")
endif()
foreach(field Subsystem OSystem)
  string(REGEX MATCH "Major${field}Version[ \t]+([0-9]+)" major "${dump}")
  set(major ${CMAKE_MATCH_1})
  string(REGEX MATCH "Minor${field}Version[ \t]+([0-9]+)" minor "${dump}")
  set(minor ${CMAKE_MATCH_1})
  message(STATUS "${field} version ${major}.${minor}")
  if(NOT "${major}.${minor}" STREQUAL "${VERSION}")
    message(FATAL_ERROR "declares ${field} version ${major}.${minor}, not ${VERSION}")
  endif()
endforeach()
