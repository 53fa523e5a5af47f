// Child processes of these tests end with _exit, which skips ThreadSanitizer's
// exit-time verdict; stopping at the first report fails the child instead.
// Guest threads that ended are joined by the thread cleaner, which these tests
// do not run, so ended threads are not reported as leaks.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:report_thread_leaks=0"; }
#endif
