# The operating system's seams: one source per system where they differ.
target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileContents.cpp)
if(WIN32)
  target_sources(tessaloop3_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FileReaderWin32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextConversionWin32.cpp)
else()
  target_sources(tessaloop3_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FileReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextConversion.cpp)
endif()
foreach(backend time midiout directmusic)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${backend}/sources.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${backend}/sources.cmake)
  endif()
endforeach()
