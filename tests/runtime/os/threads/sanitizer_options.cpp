// Scenario children end with _Exit, which skips ThreadSanitizer's exit-time
// verdict; stopping at the first report makes a race fail the child instead.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "halt_on_error=1"; }
#endif
