# The product: the 32-bit Windows DLL, stdcall exports.
set(TSL_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
