target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GsMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopPoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SongTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TempoCursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TempoFactor.cpp)
