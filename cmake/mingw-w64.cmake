# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
# Programs are linked statically: they need no DLL that Windows itself does not ship.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ODI_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ODI_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ODI_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${ODI_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ODI_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
