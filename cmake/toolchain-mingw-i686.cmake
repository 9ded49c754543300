# Cross build for 32-bit Windows with Debian's i686 mingw-w64 compilers.
# Usage: cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(varn_mingw_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${varn_mingw_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${varn_mingw_prefix}-g++)
set(CMAKE_RC_COMPILER ${varn_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${varn_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
