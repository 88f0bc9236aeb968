# The release ZIP as a user gets it, made afresh in WORK and unpacked there:
#   cmake -DCPACK=... -DCONFIG=<build>/CPackConfig.cmake -DWORK=... -DNAME=relmark-<version>-win64
#         -DOBJDUMP=... -DSOURCE_DIR=... -DBINARY_DIR=... -P check_win32_package.cmake
# One folder with RELMRKW.EXE, msgfile.txt and README.TXT; the .EXE without debugging
# information or a path of the build machine, declaring Vista, with its version resource
# and manifest; the texts in CR LF; the ZIP's SHA-256 checksum beside it.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${WORK} OUTPUT_QUIET RESULT_VARIABLE result)
set(zip ${WORK}/${NAME}.zip)
if(NOT result EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack gave no ${zip} (${result})")
endif()
# The checksum file as sha256sum -c reads it: the digest, then the file's name.
file(SHA256 ${zip} digest)
file(READ ${zip}.sha256 checksum)
if(NOT checksum MATCHES "^${digest}  ${NAME}\\.zip\n?$")
  message(FATAL_ERROR "${NAME}.zip.sha256 holds \"${checksum}\", not the digest ${digest} and the name")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")  # folders
list(SORT entries)
set(expected ${NAME}/README.TXT ${NAME}/RELMRKW.EXE ${NAME}/msgfile.txt)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the ZIP holds ${entries}, not ${expected}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK}/unpacked COMMAND_ERROR_IS_FATAL ANY)
set(folder ${WORK}/unpacked/${NAME})

execute_process(COMMAND ${OBJDUMP} -h ${folder}/RELMRKW.EXE OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(sections MATCHES "\\.debug")
  message(FATAL_ERROR "RELMRKW.EXE keeps debugging information")
endif()
foreach(path ${SOURCE_DIR} ${BINARY_DIR})
  file(STRINGS ${folder}/RELMRKW.EXE named REGEX "${path}")
  if(named)
    list(LENGTH named count)
    message(FATAL_ERROR "RELMRKW.EXE names ${path} in ${count} strings")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DPROGRAM=${folder}/RELMRKW.EXE -DVERSION=6.0
                        -P ${CMAKE_CURRENT_LIST_DIR}/check_pe_header.cmake COMMAND_ERROR_IS_FATAL ANY)

# Explorer's Details: the version resource's strings are UTF-16; the manifest is text.
file(STRINGS ${folder}/RELMRKW.EXE versions ENCODING UTF-16LE REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
file(STRINGS ${folder}/RELMRKW.EXE manifest REGEX "requestedExecutionLevel level=\"asInvoker\"")
if(NOT "${VERSION}" IN_LIST versions OR NOT manifest)
  message(FATAL_ERROR "RELMRKW.EXE lacks its version resource (${versions}) or its manifest")
endif()

# The numbers Windows compares versions by: VS_FIXEDFILEINFO, found by its signature, holds
# after its structure version the file version as two little-endian words, major and
# minor, then patch and build; each part is 16 bits.
file(READ ${folder}/RELMRKW.EXE program HEX)
string(FIND "${program}" "bd04effe00000100" fixed)
math(EXPR odd "${fixed} % 2")
if(fixed LESS 0 OR odd)
  message(FATAL_ERROR "RELMRKW.EXE has no fixed version information")
endif()
math(EXPR words "${fixed} + 16")
string(SUBSTRING "${program}" ${words} 16 words)
set(fields "")
foreach(at 4 0 12 8)  # major, minor, patch, build: the high half of each word first
  string(SUBSTRING "${words}" ${at} 4 half)
  string(SUBSTRING "${half}" 2 2 high)
  string(SUBSTRING "${half}" 0 2 low)
  math(EXPR field "0x${high}${low}")
  list(APPEND fields ${field})
endforeach()
list(JOIN fields "." fixed_version)
if(NOT fixed_version STREQUAL VERSION)
  message(FATAL_ERROR "RELMRKW.EXE's fixed file version is ${fixed_version}, not ${VERSION}")
endif()

foreach(text README.TXT msgfile.txt)
  file(READ ${folder}/${text} content HEX)
  # Every LF (0a) after a CR (0d), and the last line ended too.
  string(REGEX MATCHALL ".." bytes "${content}")
  set(previous "")
  foreach(byte ${bytes})
    if(byte STREQUAL "0a" AND NOT previous STREQUAL "0d")
      message(FATAL_ERROR "${text} has a line ended by LF alone")
    endif()
    set(previous ${byte})
  endforeach()
  if(NOT previous STREQUAL "0a")
    message(FATAL_ERROR "${text} does not end with a line end")
  endif()
endforeach()
file(SIZE ${folder}/RELMRKW.EXE size)
message(STATUS "${NAME}.zip checked; RELMRKW.EXE is ${size} bytes")
