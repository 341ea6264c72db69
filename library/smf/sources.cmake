target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CompiledStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmfDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmfImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmfInterpreter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmfTrack.cpp)
