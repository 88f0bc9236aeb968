# Cross-compiling RELMRKW.EXE, the 64-bit Win32 console build, with Debian's mingw-w64:
#   cmake -S . -B build-win32 --toolchain cmake/mingw-w64-x86_64.cmake
# The posix thread model of the compiler is the one whose libstdc++ has std::thread and
# std::mutex (over winpthreads, linked in statically).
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

# The tests run under wine on the build machine; the 64-bit loader directly, since
# Debian's `wine` wrapper warns about a missing 32-bit wine on every start.
find_program(RELMARK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(RELMARK_WINE64 NAMES wine64 wine)
if(RELMARK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RELMARK_WINE64})
endif()
