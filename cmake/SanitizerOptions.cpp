// Runtime options of the sanitizer builds (QS_SANITIZE), linked into every
// executable of such a build: the service, the tools, the test binaries and
// their helper processes. They are compiled in rather than passed through the
// environment because the tests start children with environments of their
// own (the service's copies, the scripts' clean environments); an
// ASAN_OPTIONS, UBSAN_OPTIONS or TSAN_OPTIONS of the environment still adds to
// them and wins where both set an option.
// They are weak: a binary with options of its own (a fuzz target with its
// suppressions) keeps them.
//
// Every report ends the process at once with a failing status, so that a
// report in a child's stderr fails the test that started it: the tests check
// the service's exit status on stop, and a process that dies early fails the
// requests that follow.

extern "C" {

// AddressSanitizer. halt_on_error: stop at the first report (exit status 1).
// detect_leaks: on. The leak check runs at exit() and finds memory no longer
// reachable; the pooled buffers and connections live to the end in the pools
// and are reachable, so they are no reports, and the shutdown path that ends
// with _exit() skips the check altogether (nothing is reported there, rather
// than everything). A leak in a path that returns from main is a real one.
// check_initialization_order / strict_init_order: the service has
// namespace-scope tables (the message catalogue, the request table) whose
// order between files must not matter. detect_stack_use_after_return: the
// engine hands buffers between threads, and a frame's buffer read after the
// frame returned is the fault to find there.
__attribute__((visibility("default"), used, weak)) const char* __asan_default_options() {
    return "halt_on_error=1:abort_on_error=0:exitcode=1:detect_leaks=1"
           ":check_initialization_order=1:strict_init_order=1"
           ":detect_stack_use_after_return=1:print_summary=1";
}

// UndefinedBehaviorSanitizer: the build does not recover (-fno-sanitize-
// recover=all), so the first report ends the process; with the stack of the
// faulty call.
__attribute__((visibility("default"), used, weak)) const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:report_error_type=1:exitcode=1";
}

// ThreadSanitizer. halt_on_error: the first race ends the process with
// status 66 (without it a process would report and carry on, and the status
// would come only from a normal exit, which the _exit() shutdown path skips).
// second_deadlock_stack: both stacks of a lock-order inversion.
__attribute__((visibility("default"), used, weak)) const char* __tsan_default_options() {
    return "halt_on_error=1:exitcode=66:second_deadlock_stack=1:report_signal_unsafe=1";
}

}  // extern "C"
