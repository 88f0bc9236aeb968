# RELMRKW.EXE, the Win32 console build, cross-compiled with mingw-w64
# (cmake/mingw-w64-x86_64.cmake): the targets of the Linux build with the Win32 files of
# each layer, linked against Windows Sockets 2. Install rules and the
# Debian package are the Linux build's alone.

if(RELMARK_SANITIZE)
  message(FATAL_ERROR "mingw-w64 has no AddressSanitizer: the Win32 build is made without RELMARK_SANITIZE")
endif()

# Windows' headers without the parts the program never uses, and without min/max macros.
foreach(target ${RELMARK_PROGRAM_TARGETS})
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
endforeach()
# Windows Vista (6.0) is the oldest the program runs on: the clock and the statically
# linked winpthreads import GetTickCount64. The headers offer nothing newer, and the PE
# header says so, instead of the linker's default 5.2 (XP x64).
foreach(target ${RELMARK_PROGRAM_TARGETS})
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x0600 WINVER=0x0600)
endforeach()
target_link_options(relmark PRIVATE -Wl,--major-subsystem-version,6,--minor-subsystem-version,0
                    -Wl,--major-os-version,6,--minor-os-version,0)
# user32 is loaded when the console window first needs it (console/win32/user32_win32.cpp).
target_link_libraries(relmark_net PUBLIC ws2_32)
# The service manager's calls, the Event Log and the log folder's security
# (system/*service*_win32.cpp), all of advapi32.
target_sources(relmark_system PRIVATE system/windows_service_win32.cpp system/service_install_win32.cpp
               system/service_log_win32.cpp system/service_setup_win32.cpp)
target_link_libraries(relmark_system PUBLIC advapi32)
# The events' texts: a message table made by windmc (binutils-mingw-w64), linked with
# the version resource; its header gives the service the events' numbers.
get_filename_component(relmark_rc_name "${CMAKE_RC_COMPILER}" NAME)
string(REPLACE "windres" "windmc" relmark_windmc_guess "${relmark_rc_name}")
find_program(RELMARK_WINDMC NAMES ${relmark_windmc_guess} windmc)
if(NOT RELMARK_WINDMC)
  message(FATAL_ERROR "no windmc beside ${CMAKE_RC_COMPILER} (apt-get install binutils-mingw-w64-x86-64)")
endif()
set(relmark_messages_dir ${CMAKE_BINARY_DIR}/messages)
set(relmark_messages_mc ${PROJECT_SOURCE_DIR}/packaging/win32/relmrkw_messages.mc)
add_custom_command(OUTPUT ${relmark_messages_dir}/relmrkw_messages.h ${relmark_messages_dir}/relmrkw_messages.rc
                          ${relmark_messages_dir}/MSG00409.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${relmark_messages_dir}
  COMMAND ${RELMARK_WINDMC} -U -h ${relmark_messages_dir} -r ${relmark_messages_dir} ${relmark_messages_mc}
  DEPENDS ${relmark_messages_mc} VERBATIM)
add_custom_target(relmark_messages DEPENDS ${relmark_messages_dir}/relmrkw_messages.h)
add_dependencies(relmark_system relmark_messages)
target_include_directories(relmark_system PRIVATE ${relmark_messages_dir})
set_target_properties(relmark PROPERTIES OUTPUT_NAME RELMRKW SUFFIX .EXE)
# The version resource and the application manifest, through windres.
enable_language(RC)
set(RELMARK_MANIFEST ${CMAKE_BINARY_DIR}/relmrkw.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/win32/relmrkw.manifest ${RELMARK_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/win32/relmrkw.rc.in ${CMAKE_BINARY_DIR}/relmrkw.rc @ONLY)
target_sources(relmark PRIVATE ${CMAKE_BINARY_DIR}/relmrkw.rc)
set_property(SOURCE ${CMAKE_BINARY_DIR}/relmrkw.rc APPEND PROPERTY OBJECT_DEPENDS ${RELMARK_MANIFEST}
             ${relmark_messages_dir}/relmrkw_messages.rc ${relmark_messages_dir}/MSG00409.bin)
set_property(SOURCE ${CMAKE_BINARY_DIR}/relmrkw.rc APPEND PROPERTY INCLUDE_DIRECTORIES ${relmark_messages_dir})
include(cmake/win32_packaging.cmake)
