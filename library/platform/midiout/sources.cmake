# One folder per backend.
if(WIN32)
  # Windows Multimedia's MIDI-out devices.
  target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/winmm/WinMmPorts.cpp)
  target_link_libraries(tessaloop3_objects PUBLIC winmm)
  return()
endif()
# PortBackends.cpp lists the Linux backends.
target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PortBackends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alsa/AlsaPorts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jack/JackClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jack/JackOutPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jack/JackPorts.cpp)

# rtmidi reaches the ALSA sequencer; JACK outputs of our own use libjack
# directly (rtmidi's JACK output blocks forever once its queue is full and the
# server has stopped processing it).
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(tessaloop3_objects PUBLIC PkgConfig::RTMIDI PkgConfig::JACK)
