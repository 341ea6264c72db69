# Warnings every target of ours is built with.
add_library(tsl_warnings INTERFACE)
target_compile_options(tsl_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wmissing-declarations -Wimplicit-fallthrough)
