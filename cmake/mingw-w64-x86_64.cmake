# Cross-compiling RELMRKW.EXE, the 64-bit Win32 console build, with Debian's mingw-w64:
#   cmake -S . -B build-win32 --toolchain cmake/mingw-w64-x86_64.cmake
# The compiler's posix thread model: the program's lock is a pthread mutex, which
# winpthreads (linked in statically) gives it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RELMARK_MINGW_PREFIX x86_64-w64-mingw32)
# googletest's project also enables C.
set(CMAKE_C_COMPILER ${RELMARK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RELMARK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RELMARK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RELMARK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything of the compiler's runtime linked in: the .exe needs no DLL of mingw's
# (libstdc++, libgcc, winpthreads), only those of Windows itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

