target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FileReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextConversion.cpp)
foreach(backend time midiout)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${backend}/sources.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${backend}/sources.cmake)
  endif()
endforeach()
