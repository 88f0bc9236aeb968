# RELMRKW.EXE, the Win32 console build, cross-compiled with mingw-w64
# (cmake/mingw-w64-x86_64.cmake): the same sources as the Linux build with the Win32
# files of each layer. Included by the top-level CMakeLists.txt in place of the Linux
# targets; install rules and the Debian package are the Linux build's alone.

if(RELMARK_SANITIZE)
  message(FATAL_ERROR "mingw-w64 has no AddressSanitizer: the Win32 build is made without RELMARK_SANITIZE")
endif()

# Windows' headers without the parts the program never uses, and without min/max macros.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

add_library(relmark_text STATIC text/short_text.cpp)
target_include_directories(relmark_text PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_library(relmark_console STATIC
  console/screen.cpp
  console/cp437.cpp
  console/console.cpp
  console/piped_text.cpp
  console/start_screen.cpp
  console/platform_words_win32.cpp
  # STUB until the console's Win32 binding lands: console.cpp still renders through
  # the terminal seam, so the renderer and key decoder are linked, and the stub runs
  # the console headless.
  console/terminal_render.cpp
  console/key_decoder.cpp
  console/console_platform_win32_stub.cpp)
target_link_libraries(relmark_console PUBLIC relmark_text user32)

add_library(relmark_net STATIC net/net_win32.cpp)
target_link_libraries(relmark_net PUBLIC relmark_text wsock32)
target_compile_definitions(relmark_net PUBLIC RELMARK_NET_TYPES_HEADER="net/net_types_win32.h")

add_library(relmark_server STATIC
  server/peer_names.cpp
  server/peer_lookup_win32.cpp
  server/files_win32.cpp
  server/reply_file.cpp
  server/answer.cpp
  server/request_server.cpp
  server/run_program.cpp
  server/process_win32.cpp
  server/platform_words_win32.cpp)
target_link_libraries(relmark_server PUBLIC relmark_console relmark_net Threads::Threads)

add_executable(RELMRKW server/main.cpp)
target_link_libraries(RELMRKW PRIVATE relmark_server)
set_target_properties(RELMRKW PROPERTIES OUTPUT_NAME RELMRKW SUFFIX .EXE)

# The reply file is looked for beside the program.
add_custom_command(TARGET RELMRKW POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${CMAKE_CURRENT_SOURCE_DIR}/msgfile.txt $<TARGET_FILE_DIR:RELMRKW>/msgfile.txt)

option(RELMARK_CONVERSION_WARNINGS "Warn about implicit narrowing conversions in the program's own code" ON)
if(RELMARK_CONVERSION_WARNINGS)
  foreach(target relmark_text relmark_console relmark_net relmark_server RELMRKW)
    target_compile_options(${target} PRIVATE -Wconversion)
  endforeach()
endif()

if(RELMARK_TESTS)
  include(cmake/win32_tests.cmake)
endif()
