// Reports about the libraries below us that the sanitizers should not make,
// linked into every test program, and into the programs the tests run when
// they are built with sanitizers; each sanitizer asks for its function when
// it starts.
//
// Leaks: reading a DLS collection, FluidSynth's loader and libinstpatch's
// reader keep copies of the collection's text fields that nobody frees (they
// come from ipatch_dls2_info_get_property). GLib is built without frame
// pointers, so with the fast unwinder the recorded stack ends at g_malloc;
// only FluidSynth and libinstpatch reach GLib in these programs. On an X
// display Qt's connection to D-Bus keeps a buffer until the process ends.
// libjack keeps its metadata in a Berkeley DB (libdb) environment that it
// does not always free when a program that loaded and unloaded it exits
// (seen once in several runs of the library reload test with JACK).
//
// Races: FluidSynth loads samples on an OpenMP team, and libgomp synchronises
// its threads in ways the thread sanitizer cannot see. The tests' JACK audio
// capture reads a port buffer in JACK's shared memory that another client
// (FluidSynth's) has written, ordered by the JACK server.

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:g_malloc\n"
           "leak:libdbus-1.so\n"
           "leak:libdb-5.3.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libgomp.so.1\n"
           "race:libgomp.so.1\n"
           "race:TslTest::JackAudioCapture::Process\n";
}
