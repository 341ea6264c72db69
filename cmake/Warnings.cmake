# Warnings every target of ours is built with. TSL_WARNINGS_AS_ERRORS (on in
# CI) turns them into errors.
option(TSL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
add_library(tsl_warnings INTERFACE)
target_compile_options(tsl_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wmissing-declarations -Wimplicit-fallthrough
  # (C's compiler warns that these are for C++ only)
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
  $<$<BOOL:${TSL_WARNINGS_AS_ERRORS}>:-Werror>)
