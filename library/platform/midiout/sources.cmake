target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SystemMidiOutDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jack/JackClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jack/JackOutPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording/RecordingMidiOut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtmidi/RtMidiPorts.cpp)

# rtmidi reaches the ALSA sequencer and JACK; JACK outputs of our own use
# libjack directly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(tessaloop3_objects PUBLIC PkgConfig::RTMIDI PkgConfig::JACK)
