target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FrameLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RealClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualClock.cpp)
find_package(Threads REQUIRED)
target_link_libraries(tessaloop3_objects PUBLIC Threads::Threads)
