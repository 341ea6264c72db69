# TSL_SANITIZE=address,undefined or thread instruments every target.
# TSL_SANITIZE_FLAGS: the flags, for programs built apart against the install.
set(TSL_SANITIZE_FLAGS)
if(TSL_SANITIZE)
  set(_tsl_sanitize_flags -fsanitize=${TSL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # "undefined" leaves out a float converted to an integer that cannot hold
  # it (a NaN, an infinity, a value out of range), which is undefined too.
  string(REPLACE "," ";" _tsl_sanitizers "${TSL_SANITIZE}")
  if("undefined" IN_LIST _tsl_sanitizers)
    list(APPEND _tsl_sanitize_flags -fsanitize=float-cast-overflow)
  endif()
  set(TSL_SANITIZE_FLAGS ${_tsl_sanitize_flags})
  add_compile_options(${_tsl_sanitize_flags})
  add_link_options(${_tsl_sanitize_flags})
  # Optimised as the sanitizers' authors advise, with line tables only for
  # their reports: a sanitized build compiles in half the time it takes at
  # -O2 with full debug information, and runs about as fast.
  add_compile_options(-O1 -g1)
  # GCC's flow analysis sees the sanitizers' instrumentation and then warns
  # of "maybe uninitialized" values that are not (in libstdc++'s <regex> and
  # <functional>); the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
# The sanitizers' suppressions for the libraries below us, for the programs
# that link them (see the file).
set(TSL_SANITIZER_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/SanitizerSuppressions.cpp)
