# DirectMusic itself behind the seam on Windows; elsewhere the built-in
# synthesizer stands behind it (synth/port/).
if(WIN32 AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/com/sources.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/com/sources.cmake)
endif()
