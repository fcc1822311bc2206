# The same cross-build with the posix thread model (winpthreads), for the
# unit tests only: GoogleTest needs std::mutex. See mingw-w64-i686.cmake.
set(VORN_MINGW_THREAD_MODEL posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
