// Hook on the throw point (linked with --wrap=__cxa_throw). The capture of the stack comes with
// the recovery handler; until then the hook only forwards.
extern "C" [[noreturn]] void __real___cxa_throw(void*, void*, void (*)(void*));
extern "C" [[noreturn]] void __wrap___cxa_throw(void* obj, void* tinfo, void (*dest)(void*)) {
  __real___cxa_throw(obj, tinfo, dest);
}
