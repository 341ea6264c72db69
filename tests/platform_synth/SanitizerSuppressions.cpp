// Reports about the libraries below us that the sanitizers should not make;
// each sanitizer asks for its function when it starts.
//
// Leaks: reading a DLS collection, FluidSynth's loader and libinstpatch's
// reader keep copies of the collection's text fields that nobody frees (they
// come from ipatch_dls2_info_get_property). GLib is built without frame
// pointers, so with the fast unwinder the recorded stack ends at g_malloc;
// only FluidSynth and libinstpatch reach GLib in this program.
//
// Races: FluidSynth loads samples on an OpenMP team, and libgomp synchronises
// its threads in ways the thread sanitizer cannot see. The JACK capture of the
// audio output test reads a port buffer in JACK's shared memory that another
// client (FluidSynth's) has written, ordered by the JACK server.

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:g_malloc\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libgomp.so.1\n"
           "race:libgomp.so.1\n"
           "race:PeakOfJackPortBuffer\n";
}
