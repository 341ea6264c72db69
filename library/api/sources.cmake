target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ControllerInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputKinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SlotList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tsl3Controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TslController.cpp)
if(WIN32)
  target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WindowsPlatform.cpp)
else()
  # The built-in synthesizer's platform, and the offline one it renders on.
  target_sources(tessaloop3_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/OfflinePlatform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SegmentSongReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemPlatform.cpp)
endif()
