# DirectMusic's COM objects behind the synthesizer-port services (Windows).
# dxguid defines the DirectMusic class, interface and parameter GUIDs; uuid
# defines GUID_NULL; ole32 is COM itself.
target_sources(tessaloop3_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ComDirectMusic.cpp)
target_link_libraries(tessaloop3_objects PUBLIC ole32 uuid dxguid)
