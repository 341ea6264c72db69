target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Analyzer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Compiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExclusiveMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmfController.cpp)
