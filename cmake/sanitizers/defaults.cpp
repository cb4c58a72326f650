// Linked into every program of a sanitizer build, so that each one, wherever it is started (by
// CTest, by a test script, by the build itself), runs with the same settings without any
// environment variable. Settings given in ASAN_OPTIONS, LSAN_OPTIONS or UBSAN_OPTIONS still add
// to these or override them.

extern "C" {

// The first error ends the process with a failing status.
const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:check_initialization_order=1";
}

const char* __lsan_default_options() {
  return "suppressions=" QUIBEX_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

}  // extern "C"
