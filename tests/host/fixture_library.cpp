// A small library that exports two of the host's 57 names and one other, for
// binding tests.
#if defined(_WIN32)
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FIXTURE_EXPORT int fmp_getversion() { return 0x1234; }
FIXTURE_EXPORT int fmp_getworks() { return 0; }
FIXTURE_EXPORT int unrelated_function() { return 0; }
