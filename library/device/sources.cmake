target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DirectMusicContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DirectMusicPortDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoaderSearchDirectory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PerformanceContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowsMultimediaDevice.cpp)
if(WIN32)
  target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WindowsMidiOutDevices.cpp)
else()
  target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SystemMidiOutDevices.cpp)
endif()
