# Cross build for Windows with Debian's mingw-w64 (POSIX threads, for
# std::thread and std::mutex), run and tested under Wine. Included by the
# toolchain file of each processor, which sets TSL_MINGW_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TSL_MINGW_PROCESSOR})
set(TSL_MINGW_TRIPLET ${TSL_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${TSL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TSL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TSL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TSL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's pkg-config would hand the cross build Linux libraries.
set(PKG_CONFIG_EXECUTABLE /bin/false CACHE FILEPATH "No pkg-config in the cross build" FORCE)
set(ENV{PKG_CONFIG_LIBDIR} "")
# Test programs run through Wine's loader for their processor (the prefix is
# made by scripts/test-windows.sh).
if(TSL_MINGW_PROCESSOR STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
endif()
