# Cross-build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VORN_MINGW_PREFIX i686-w64-mingw32)
# The shipped program uses the win32 thread model: its runtime calls the
# Windows API directly. The posix model links in winpthreads, which imports
# GetTickCount64 (Windows Vista and later) and so keeps a program from starting
# on Windows XP. GoogleTest needs std::mutex, which only the posix model's
# libstdc++ has, so the unit tests are built in a tree of their own with
# mingw-w64-i686-posix.cmake, which sets VORN_MINGW_THREAD_MODEL to posix.
if(NOT VORN_MINGW_THREAD_MODEL)
    set(VORN_MINGW_THREAD_MODEL win32)
endif()
set(CMAKE_C_COMPILER ${VORN_MINGW_PREFIX}-gcc-${VORN_MINGW_THREAD_MODEL})
set(CMAKE_CXX_COMPILER ${VORN_MINGW_PREFIX}-g++-${VORN_MINGW_THREAD_MODEL})
set(CMAKE_RC_COMPILER ${VORN_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VORN_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VORN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
