target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FrameLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualClock.cpp)
if(WIN32)
  # The performance counter, the multimedia timer and time-critical threads.
  target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RealClockWin32.cpp)
  target_link_libraries(tessaloop3_objects PUBLIC winmm)
else()
  target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RealClock.cpp)
endif()
find_package(Threads REQUIRED)
target_link_libraries(tessaloop3_objects PUBLIC Threads::Threads)
