// Options every executable of the AddressSanitizer build starts with (the
// environment's ASAN_OPTIONS are read after these and may add to them).
//
// intercept_tls_get_addr=0: the runtime of GCC 12 tracks each thread's
// dynamic TLS blocks (those of dlopen'ed libraries: Mesa's LLVM) so that
// the exit-time leak check scans them. It guesses a block's bounds from a
// header that glibc 2.19 put before blocks starting 16 bytes into a page;
// today's glibc allocates them with malloc, so whenever one lands there the
// guess reads the allocator's own chunk header as an address and size, and
// the leak check's tracer faults on it ("Tracer caught signal 11",
// "LeakSanitizer has encountered a fatal error"). None of our code lives in
// a dlopen'ed library, so no block of ours is left unscanned.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
