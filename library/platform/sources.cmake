target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FileReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OfflinePlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextConversion.cpp)
foreach(backend time midiout synth)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${backend}/sources.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${backend}/sources.cmake)
  endif()
endforeach()
