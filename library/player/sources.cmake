target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DirectMusicPerformancePlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DirectMusicPortPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerClockBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerExecutors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowsMultimediaPlayer.cpp)
