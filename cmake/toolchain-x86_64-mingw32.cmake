# The same sources for 64-bit Windows: runs under Wine on machines that cannot
# run 32-bit programs (a kernel without 32-bit emulation), so that the
# Windows backends are tested there too.
set(TSL_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
