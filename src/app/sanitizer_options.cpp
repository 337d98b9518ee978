// Sanitizer builds only. --inspect relies on a crash of the archive library in
// its child process ending that process by a signal, which the parent reports;
// AddressSanitizer would catch the signal and exit with a status instead. Our
// own code stays fully checked: a fault in it still gets a report.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
