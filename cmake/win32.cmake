# RELMRKW.EXE, the Win32 console build, cross-compiled with mingw-w64
# (cmake/mingw-w64-x86_64.cmake): the targets of the Linux build with the Win32 files of
# each layer, linked against Windows Sockets 1.1 and user32. Install rules and the
# Debian package are the Linux build's alone.

if(RELMARK_SANITIZE)
  message(FATAL_ERROR "mingw-w64 has no AddressSanitizer: the Win32 build is made without RELMARK_SANITIZE")
endif()

# Windows' headers without the parts the program never uses, and without min/max macros.
foreach(target ${RELMARK_PROGRAM_TARGETS})
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
endforeach()
target_link_libraries(relmark_console PUBLIC user32)
target_link_libraries(relmark_net PUBLIC wsock32)
set_target_properties(relmark PROPERTIES OUTPUT_NAME RELMRKW SUFFIX .EXE)
