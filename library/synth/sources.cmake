target_sources(tessaloop3_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineOutputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FluidSynthHandles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FramePlacer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlibMessageFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstrumentRouting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OfflineRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Patches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundFonts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SynthEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/PerformanceClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/PlayLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/SegmentChase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/SegmentPlan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/SegmentPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/SegmentTimeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/SynthPerformance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/SynthSegment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance/TempoMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/CollectionCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/EngineCollection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/EngineLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/MusicEventBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/PortLatencyClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/SynthDirectMusic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/SynthPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port/SynthPortSystem.cpp)

# FluidSynth synthesizes and loads SoundFonts (DLS through libinstpatch, which
# we keep initialised and whose GLib messages we catch); libsndfile writes the
# WAV files. The audio output asks
# libjack whether a JACK server runs and ALSA whether there is a sound card
# before it lets FluidSynth open either. dlopen keeps FluidSynth and libinstpatch
# loaded.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TSL_FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
pkg_check_modules(TSL_INSTPATCH REQUIRED IMPORTED_TARGET libinstpatch-1.0 glib-2.0)
pkg_check_modules(TSL_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(TSL_SYNTH_JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(TSL_SYNTH_ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(tessaloop3_objects PUBLIC
  PkgConfig::TSL_FLUIDSYNTH PkgConfig::TSL_INSTPATCH PkgConfig::TSL_SNDFILE
  PkgConfig::TSL_SYNTH_JACK PkgConfig::TSL_SYNTH_ALSA ${CMAKE_DL_LIBS})
